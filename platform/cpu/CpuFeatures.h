#pragma once

#include <string>

namespace rev::platform
{
/** True when the processor and the operating system support the AVX2 and FMA instructions: the
    highest standard CPUID leaf is at least 7; leaf 1 reports FMA, OSXSAVE and AVX; XGETBV shows
    that the system saves the SSE and AVX registers; leaf 7 reports AVX2. Only CPUID and XGETBV
    run, so the test itself can never raise an illegal instruction. Any thread. */
bool cpuHasAvx2AndFma();

/** The processor's brand string (CPUID leaves 0x80000002 to 0x80000004) without leading and
    trailing white space; empty when the processor does not report one. Any thread. */
std::string cpuBrandString();
} // namespace rev::platform
