/*
 * Checks three parts of the diagnostics code: reading a device kind from the start of a name,
 * naming the last engine exit, and the compute record. The exit and compute records are shared by
 * the whole process, so the exit test writes a code and a time before each group of reads. The
 * last test expects that nothing has filled in the compute record earlier in the same process.
 */
#include "core/status/Diagnostics.h"

#include <gtest/gtest.h>

using namespace rev::diag;

TEST (Diagnostics, DeviceKindsComeFromTheStartOfTheName)
{
    const std::pair<const char*, const char*> cases[] = {
        { "CUDA0", "CUDA" },
        { "Vulkan0", "Vulkan" },
        { "MTL0", "Metal" },
        { "Metal", "Metal" },
        { "CPU", "CPU" },
        { "cuda0", "" },
        { "BLAS", "" },
        { "", "" },
    };
    for (const auto& [name, kind] : cases)
        EXPECT_EQ (deviceKind (name), juce::String (kind)) << name;
}

TEST (Diagnostics, TheLastEngineExitIsNamedOnceWhileItIsRecent)
{
    // A code without a name of its own is still reported while its top hex digit is C: 0xCFFFFFFF
    // gives the general text, 0xD0000000 gives none.
    const std::pair<std::uint32_t, const char*> cases[] = {
        { 0xC0000005u, "access_violation (0xc0000005)" },
        { 0xC0000409u, "stack_buffer_overrun (0xc0000409)" },
        { 0xC00000FDu, "stack_overflow (0xc00000fd)" },
        { 0xC0000006u, "exception (0xc0000006)" },
        { 0xCFFFFFFFu, "exception (0xcfffffff)" },
        { 0xD0000000u, "" },
        { 1u, "" },
    };
    for (const auto& [code, name] : cases)
    {
        lastEngineExit().exitCode = code;
        lastEngineExit().timeMs = 1000;
        EXPECT_EQ (exceptionNameAt (61000), juce::String (name)) << code;
        EXPECT_EQ (exceptionNameAt (61000), juce::String()) << "read once: " << code;
    }

    lastEngineExit().exitCode = 0xC0000005u;
    lastEngineExit().timeMs = 1000;
    // The age is 61001 - 1000 = 60001 ms, one past the oldest exit still named above (60000 ms).
    // The read clears the stale code all the same.
    EXPECT_EQ (exceptionNameAt (61001), juce::String());
    EXPECT_EQ (lastEngineExit().exitCode.load(), 0u);
}

TEST (Diagnostics, TheComputeRecordIsOneForTheProcessAndStartsEmpty)
{
    auto& info = computeInfo();
    EXPECT_EQ (&info, &computeInfo());
    const juce::ScopedLock hold (info.lock);
    EXPECT_TRUE (info.device.isEmpty());
    EXPECT_TRUE (info.adapter.isEmpty());
}
