#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace rev::diag
{
/** The compute device that the engine last reported. Writers hold `lock` while they replace both
    texts; readers take it too. */
struct ComputeInfo
{
    juce::CriticalSection lock;
    juce::String device;
    juce::String adapter;
};

/** The process-wide record, created on first use and kept until the process ends. */
ComputeInfo& computeInfo();

/** "CUDA", "Vulkan", "Metal" or "CPU" from the start of a device name (case-sensitive), else empty. */
juce::String deviceKind (const juce::String& deviceName);

/** The exit code and time (whole milliseconds of the high-resolution counter) of the last engine run
    that failed without a message of its own; both 0 when empty. Written by the analysis job. */
struct EngineExit
{
    std::atomic<std::uint32_t> exitCode{ 0 };
    std::atomic<std::int64_t> timeMs{ 0 };
};

EngineExit& lastEngineExit();

/** Reads and clears lastEngineExit(): a name for a known exception status ("access_violation
    (0xc0000005)"), "exception (0x…)" for another status from 0xC0000000 to 0xCFFFFFFF, else the
    empty text; also empty when the record is empty or older than 60000 ms. */
juce::String exceptionName();

/** exceptionName() at a given time, for tests. */
juce::String exceptionNameAt (std::int64_t nowMs);
} // namespace rev::diag
