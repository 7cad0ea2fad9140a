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
struct LinearTask
{
    const KernelSet* kernels;
    const DenseLayer* layer;
    const DenseLayer* following;
    int rows, panels, parts, xStride, yStride;
    const float* X;
    float* Y;
    bool gelu;
};

void packedTask (void* context, unsigned index)
{
    const auto& t = *static_cast<LinearTask*> (context);
    const int i = static_cast<int> (index);
    const int first = t.panels * i / t.parts, end = t.panels * (i + 1) / t.parts;
    const float* after = nullptr;
    int afterLines = 0;
    if (t.following != nullptr)
    {
        const int panels = (t.following->outputs + 15) / 16, parts = std::min (panels, t.parts);
        if (i < parts)
        {
            after = t.following->packed + static_cast<long> (panels * i / parts) * 16 * t.following->inputs;
            afterLines = t.following->inputs;
        }
    }
    t.kernels->packedLinear (t.rows, first, end, t.layer->outputs, t.layer->inputs, t.X, t.xStride, t.layer->packed, t.layer->bias,
                             t.gelu, t.Y, t.yStride, after, afterLines);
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
    const int panels = (layer.outputs + 15) / 16;
    if (following != nullptr && following->packed == nullptr)
        following = nullptr;
    LinearTask task{ &kernels, &layer, following, rows, panels, std::min (panels, pool.threadCount()), xStride, yStride, X, Y, gelu };
    if (layer.packed != nullptr && kernels.packedLinear != nullptr)
    {
        if (task.parts == 1)
            return packedTask (&task, 0);
        return pool.parallelFor (task.parts, packedTask, &task);
    }
    const bool hasWorkers = pool.threadCount() > 1;
    if (!hasWorkers)
        return kernels.linearRange (rows, 0, layer.outputs, layer.inputs, X, xStride, layer.weight, layer.inputs, layer.bias, Y, yStride,
                                    gelu);
    pool.parallelFor ((layer.outputs + 31) / 32, plainTask, &task);
}
} // namespace rvb::rtk
