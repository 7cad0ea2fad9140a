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
// the arithmetic.
constexpr int stepsPerRun = 512;
constexpr int runsPerThread = 4;

int runCount (int panels, int inputs, int threads)
{
    if (threads == 1)
        return std::min (panels, 1);
    const int panelsPerRun = std::max (1, stepsPerRun / std::max (inputs, 1));
    return std::min (panels, std::max ((panels + panelsPerRun - 1) / panelsPerRun, runsPerThread * threads));
}

struct LinearTask
{
    const KernelSet* kernels;
    const DenseLayer* layer;
    const DenseLayer* following;
    int rows, panels, runs, threads, xStride, yStride;
    const float* X;
    float* Y;
    bool gelu;

    const float* runStart (int run) const { return layer->packed + static_cast<long> (panels * run / runs) * 16 * layer->inputs; }
    void compute (int first, int end, const float* after, int afterLines) const
    {
        kernels->packedLinear (rows, first, end, layer->outputs, layer->inputs, X, xStride, layer->packed, layer->bias, gelu, Y, yStride, after,
                               afterLines);
    }
};

/** A thread's runs of panels: each run claims the next before its last panel, whose steps then
    fetch that run's first panel; after the last run they fetch the first panel of the run of
    `following` this thread most likely claims first (its own number: the caller publishes the
    next job and claims at once, the workers follow). */
void packedShare (void* context, WorkerPool& pool, int thread)
{
    const auto& t = *static_cast<LinearTask*> (context);
    const long panelFloats = 16L * t.layer->inputs;
    for (int run = pool.claim(); run < t.runs;)
    {
        const int first = t.panels * run / t.runs, end = t.panels * (run + 1) / t.runs;
        t.compute (first, end - 1, t.layer->packed + (end - 1) * panelFloats, t.layer->inputs);
        const int next = pool.claim();
        const float* after = nullptr;
        int afterLines = 0;
        if (next < t.runs)
        {
            after = t.runStart (next);
            afterLines = t.layer->inputs;
        }
        else if (t.following != nullptr)
        {
            const int panels = (t.following->outputs + 15) / 16, runs = runCount (panels, t.following->inputs, t.threads);
            if (thread < runs)
            {
                after = t.following->packed + static_cast<long> (panels * thread / runs) * 16 * t.following->inputs;
                afterLines = t.following->inputs;
            }
        }
        t.compute (end - 1, end, after, afterLines);
        run = next;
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
    const int panels = (layer.outputs + 15) / 16, threads = pool.threadCount();
    if (following != nullptr && following->packed == nullptr)
        following = nullptr;
    LinearTask task{ &kernels, &layer, following, rows, panels, runCount (panels, layer.inputs, threads), threads, xStride, yStride, X, Y, gelu };
    if (layer.packed != nullptr && kernels.packedLinear != nullptr)
        return pool.shareOut (task.runs, packedShare, &task);
    if (threads == 1)
        return kernels.linearRange (rows, 0, layer.outputs, layer.inputs, X, xStride, layer.weight, layer.inputs, layer.bias, Y, yStride,
                                    gelu);
    pool.parallelFor ((layer.outputs + 31) / 32, plainTask, &task);
}
} // namespace rvb::rtk
