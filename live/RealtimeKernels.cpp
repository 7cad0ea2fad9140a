#include "live/RealtimeKernels.h"

#include "live/RealtimeRuntime.h"
#include "platform/cpu/CpuFeatures.h"

namespace rvb::rtk
{
const KernelSet& kernelsFor (int isa)
{
    static const bool hasAvx2 = rev::platform::cpuHasAvx2AndFma();
    return isa == rev::rtIsaAvx2 && hasAvx2 ? avx2Kernels() : portableKernels();
}
} // namespace rvb::rtk
