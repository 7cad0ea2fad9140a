/*
 * Decides how the realtime network uses the processor: which kernels, how many threads, and where
 * they may run. Each environment variable has a function that takes its text as an argument and
 * holds the rule, and a wrapper that reads the real variable. Kernel set and pin mode are fixed at
 * their first use, while the thread count is worked out anew on each call.
 */
#include "live/RealtimeRuntime.h"

#include "platform/cpu/CpuFeatures.h"
#include "platform/cpu/CpuTopology.h"
#include "platform/cpu/ThreadAffinity.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifndef CORVANE_BUILD_COMMIT
#define CORVANE_BUILD_COMMIT "000000000000"
#endif

namespace rev
{
int rtIsaFor (const char* environmentValue, bool cpuHasAvx2)
{
    // Only "portable" can override the processor: "avx2" on one without AVX2 still gives the
    // portable set.
    if (environmentValue != nullptr && std::strcmp (environmentValue, "portable") == 0)
        return rtIsaPortable;
    return cpuHasAvx2 ? rtIsaAvx2 : rtIsaPortable;
}

int rtIsaFromEnvironment()
{
    return rtIsaFor (std::getenv ("CORVANE_RT_ISA"), platform::cpuHasAvx2AndFma());
}

int rtIsa()
{
    static const int isa = rtIsaFromEnvironment();
    return isa;
}

std::string rtIsaName (int isa)
{
    return isa == rtIsaAvx2 ? "avx2" : "portable";
}

std::string buildCommitId()
{
    return CORVANE_BUILD_COMMIT;
}

int physicalCoreCount()
{
    const auto cores = platform::physicalCorePrimaries();
    // The fallback counts logical CPUs, and hardware_concurrency may return 0, which becomes 1.
    if (!cores.empty())
        return static_cast<int> (cores.size());
    const auto hardware = std::thread::hardware_concurrency();
    return hardware < 2 ? 1 : static_cast<int> (hardware);
}

int leadingDecimal (const char* text)
{
    if (text == nullptr)
        return 0;
    while (*text == ' ' || *text == '\t')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    // Stopping at INT_MAX + 1 keeps the product from overflowing on long texts, yet lets
    // "-2147483648" reach INT_MIN exactly; the positive 2147483648 is clamped to INT_MAX below.
    for (; *text >= '0' && *text <= '9'; ++text)
        value = std::min<long long> (value * 10 + (*text - '0'), static_cast<long long> (INT_MAX) + 1);
    value = negative ? -value : value;
    return static_cast<int> (std::clamp<long long> (value, INT_MIN, INT_MAX));
}

int rtThreadCountFor (const char* environmentValue, int physicalCores)
{
    if (environmentValue != nullptr)
        return std::clamp (leadingDecimal (environmentValue), 1, 16);
    return physicalCores <= 3 ? 2 : physicalCores <= 5 ? 3
                                                       : 4;
}

int rtThreadCount()
{
    const char* value = std::getenv ("CORVANE_RT_THREADS");
    // The cores are counted only when the variable is unset; otherwise the 1 is a filler that the
    // rule ignores.
    return rtThreadCountFor (value, value != nullptr ? 1 : physicalCoreCount());
}

RtPinMode rtPinModeFor (const char* environmentValue)
{
    if (environmentValue == nullptr)
        return RtPinMode::primary;
    if (std::strcmp (environmentValue, "off") == 0)
        return RtPinMode::off;
    if (std::strcmp (environmentValue, "ideal") == 0)
        return RtPinMode::ideal;
    if (std::strcmp (environmentValue, "affinity") == 0)
        return RtPinMode::affinity;
    return RtPinMode::primary;
}

RtPinMode rtPinMode()
{
    static const RtPinMode mode = rtPinModeFor (std::getenv ("CORVANE_RT_PIN"));
    return mode;
}

void pinThread (pthread_t thread, int index)
{
    // Looked up once per process, so later changes to the allowed CPUs are not seen here.
    static const std::vector<int> primaries = platform::physicalCorePrimaries();
    if (primaries.size() < 2 || index < 0)
        return;
    const auto mode = rtPinMode();
    // With 6 cores, index 7 lands on entry 1.
    const int target = primaries[static_cast<size_t> (index) % primaries.size()];
    if (mode == RtPinMode::primary)
        platform::setThreadAffinity (thread, primaries);
    else if (mode == RtPinMode::affinity)
        platform::setThreadAffinity (thread, { target });
    // The ideal mode is a scheduling hint that Linux does not offer: it leaves the thread free.
}
} // namespace rev
