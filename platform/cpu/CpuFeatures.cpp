/*
 * Asks an x86 processor through CPUID whether AVX2 and FMA code can run and what its brand text
 * is, checking the highest supported leaf before each query; other processors get false and an
 * empty string.
 */
#include "platform/cpu/CpuFeatures.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace rev::platform
{
#if defined(__x86_64__) || defined(__i386__)
namespace
{
std::uint64_t readXcr0()
{
    std::uint32_t low = 0, high = 0;
    // XGETBV by its bytes, so that the file needs no -mxsave; only called after OSXSAVE is seen.
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0"
                     : "=a"(low), "=d"(high)
                     : "c"(0));
    return (static_cast<std::uint64_t> (high) << 32) | low;
}
} // namespace

bool cpuHasAvx2AndFma()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max (0, nullptr) < 7)
        return false;
    __cpuid (1, eax, ebx, ecx, edx);
    const bool hasFma = (ecx & (1u << 12)) != 0;
    const bool hasOsXsave = (ecx & (1u << 27)) != 0;
    const bool hasAvx = (ecx & (1u << 28)) != 0;
    if (!hasFma || !hasOsXsave || !hasAvx)
        return false;
    // Bits 1 and 2 say that the system saves the SSE and AVX registers on a thread switch. Both
    // are needed: with 0x2 alone the upper register halves could be lost, so the answer is false.
    if ((readXcr0() & 0x6) != 0x6)
        return false;
    __cpuid_count (7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}

std::string cpuBrandString()
{
    if (__get_cpuid_max (0x80000000, nullptr) < 0x80000004)
        return {};
    // Three leaves of 16 bytes fill 48; the last byte stays zero and ends the string.
    char text[49] = {};
    for (unsigned int leaf = 0; leaf < 3; ++leaf)
    {
        unsigned int regs[4] = {};
        __cpuid (0x80000002 + leaf, regs[0], regs[1], regs[2], regs[3]);
        std::memcpy (text + 16 * leaf, regs, sizeof (regs));
    }
    std::string brand (text);
    const auto first = brand.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = brand.find_last_not_of (" \t\r\n");
    return brand.substr (first, last - first + 1);
}
#else
bool cpuHasAvx2AndFma()
{
    return false;
}

std::string cpuBrandString()
{
    return {};
}
#endif
} // namespace rev::platform
