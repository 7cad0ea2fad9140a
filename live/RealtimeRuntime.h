#pragma once

#include <pthread.h>
#include <string>

namespace rev
{
/** Kernel sets of the realtime network. */
inline constexpr int rtIsaPortable = 0;
inline constexpr int rtIsaAvx2 = 1;

/** The kernel set of this process: decided by rtIsaFromEnvironment on the first call, then fixed.
    Any thread. */
int rtIsa();

/** CORVANE_RT_ISA "avx2" (exact) gives AVX2 only when the processor has AVX2 and FMA; "portable"
    gives the portable set; anything else the best set the processor has. */
int rtIsaFromEnvironment();

/** The same rule for a given variable text (null when unset) and processor. */
int rtIsaFor (const char* environmentValue, bool cpuHasAvx2);

/** "avx2" for the AVX2 set, "portable" for anything else. */
std::string rtIsaName (int isa);

/** The source revision the build was made from: 12 hexadecimal digits. */
std::string buildCommitId();

/** Physical cores among the CPUs this process may use; the standard library's hardware
    concurrency (at least 1) when none can be told. Not cached. */
int physicalCoreCount();

/** The default thread count of a network (workers plus the calling thread): CORVANE_RT_THREADS
    when set (clamped to 1..16, text without digits gives 1), else 2 for up to 3 physical cores,
    3 for 4 or 5, 4 for 6 or more. Read again on every call. */
int rtThreadCount();

/** The same rule for a given variable text (null when unset) and core count. */
int rtThreadCountFor (const char* environmentValue, int physicalCores);

/** Pin modes; CORVANE_RT_PIN "off", "ideal", "affinity", anything else (or unset) primary. */
enum class RtPinMode
{
    off = 0,
    ideal = 1,
    affinity = 2,
    primary = 3
};

/** The pin mode of this process, read on the first call. */
RtPinMode rtPinMode();
RtPinMode rtPinModeFor (const char* environmentValue);

/** Pins a thread by the pin mode: primary lets it run on the first logical CPU of any physical
    core (never a second hardware thread), affinity on the core of `index` (modulo the cores)
    alone, ideal only hints and does nothing on Linux. Nothing happens with fewer than two cores
    or a negative index; failures are ignored. Any thread. */
void pinThread (pthread_t thread, int index);

/** The decoded value of a decimal text as the runtime reads it: leading blanks and a sign
    allowed, digits up to the first non-digit, 0 without digits; saturates at the int range. */
int leadingDecimal (const char* text);
} // namespace rev
