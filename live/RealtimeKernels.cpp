#include "live/RealtimeKernels.h"

#include "live/RealtimeRuntime.h"
#include "live/WorkerPool.h"
#include "platform/cpu/CpuFeatures.h"

#include <algorithm>

namespace rvb::rtk
{
const KernelSet& kernelsFor (int isa)
{
    static const bool hasAvx2 = rev::platform::cpuHasAvx2AndFma();
    return isa == rev::rtIsaAvx2 && hasAvx2 ? avx2Kernels() : portableKernels();
}

namespace
{
// Runs of about 512 panel steps (two panels of 256 inputs, one of 1024), at least four per
// thread: short enough that a thread slower than the others takes fewer of them and the last
// one to finish keeps the rest waiting briefly, long enough that claiming stays a small share of
// the arithmetic. Where panels longer than a run leave fewer than eight a thread, each panel is
// two pieces, half its rows each (a row's value never depends on the rows beside it).
constexpr int stepsPerRun = 512;
constexpr int runsPerThread = 4;
constexpr int halvingBelowPanelsPerThread = 8;

/** How a packed layer is cut into the pieces that the threads claim. */
struct Split
{
    int panels = 0, pieces = 0;
    bool isHalved = false;

    Split (int panelCount, int inputs, int threads)
        : panels (panelCount)
    {
        if (threads == 1)
        {
            pieces = std::min (panels, 1);
            return;
        }
        isHalved = inputs > stepsPerRun && panels < halvingBelowPanelsPerThread * threads;
        const int panelsPerRun = std::max (1, stepsPerRun / std::max (inputs, 1));
        pieces = isHalved ? 2 * panels : std::min (panels, std::max ((panels + panelsPerRun - 1) / panelsPerRun, runsPerThread * threads));
    }

    /** Panels [first, end) and rows [firstRow, endRow) of piece p of a layer over `rows` rows. */
    struct Piece
    {
        int first, end, firstRow, endRow;
    };
    Piece piece (int p, int rows) const
    {
        if (isHalved)
            return { p / 2, p / 2 + 1, rows * (p % 2) / 2, rows * (p % 2 + 1) / 2 };
        return { panels * p / pieces, panels * (p + 1) / pieces, 0, rows };
    }
};

struct LinearTask
{
    const KernelSet* kernels;
    const DenseLayer* layer;
    const DenseLayer* following;
    int rows, threads, xStride, yStride;
    Split split;
    const float* X;
    float* Y;
    bool gelu;

    const float* panel (const DenseLayer& of, int index) const { return of.packed + static_cast<long> (index) * 16 * of.inputs; }
    void compute (const Split::Piece& p, int first, int end, const float* after, int afterLines) const
    {
        kernels->packedLinear (p.endRow - p.firstRow, first, end, layer->outputs, layer->inputs, X + static_cast<long> (p.firstRow) * xStride,
                               xStride, layer->packed, layer->bias, gelu, Y + static_cast<long> (p.firstRow) * yStride, yStride, after,
                               afterLines);
    }
};

/** A thread's pieces: each claims the next before its last panel, whose steps then fetch that
    piece's first panel; after the last piece they fetch the first panel of the piece of
    `following` this thread most likely claims first (its own number: the caller publishes the
    next job and claims at once, the workers follow). */
void packedShare (void* context, WorkerPool& pool, int thread)
{
    const auto& t = *static_cast<LinearTask*> (context);
    for (int index = pool.claim(); index < t.split.pieces;)
    {
        const auto piece = t.split.piece (index, t.rows);
        t.compute (piece, piece.first, piece.end - 1, t.panel (*t.layer, piece.end - 1), t.layer->inputs);
        const int next = pool.claim();
        const float* after = nullptr;
        int afterLines = 0;
        if (next < t.split.pieces)
        {
            after = t.panel (*t.layer, t.split.piece (next, t.rows).first);
            afterLines = t.layer->inputs;
        }
        else if (t.following != nullptr)
        {
            const Split split ((t.following->outputs + 15) / 16, t.following->inputs, t.threads);
            if (thread < split.pieces)
            {
                after = t.panel (*t.following, split.piece (thread, t.rows).first);
                afterLines = t.following->inputs;
            }
        }
        t.compute (piece, piece.end - 1, piece.end, after, afterLines);
        index = next;
    }
}

void plainTask (void* context, unsigned index)
{
    const auto& t = *static_cast<LinearTask*> (context);
    const int first = 32 * static_cast<int> (index), end = first + 32 < t.layer->outputs ? first + 32 : t.layer->outputs;
    t.kernels->linearRange (t.rows, first, end, t.layer->inputs, t.X, t.xStride, t.layer->weight, t.layer->inputs, t.layer->bias, t.Y,
                            t.yStride, t.gelu);
}
} // namespace

void parallelLinear (const KernelSet& kernels, WorkerPool& pool, const DenseLayer& layer, int rows, const float* X, int xStride,
                     float* Y, int yStride, bool gelu, const DenseLayer* following)
{
    const int threads = pool.threadCount();
    if (following != nullptr && following->packed == nullptr)
        following = nullptr;
    LinearTask task{ &kernels, &layer, following, rows, threads, xStride, yStride, Split ((layer.outputs + 15) / 16, layer.inputs, threads), X, Y, gelu };
    if (layer.packed != nullptr && kernels.packedLinear != nullptr)
        return pool.shareOut (task.split.pieces, packedShare, &task);
    if (threads == 1)
        return kernels.linearRange (rows, 0, layer.outputs, layer.inputs, X, xStride, layer.weight, layer.inputs, layer.bias, Y, yStride,
                                    gelu);
    pool.parallelFor ((layer.outputs + 31) / 32, plainTask, &task);
}
} // namespace rvb::rtk
