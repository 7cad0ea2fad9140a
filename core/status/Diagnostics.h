#pragma once

#include "core/Failure.h"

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

/** The place in the editor that showed an error notice; the numbers are what reports carry. */
enum class Where
{
    notice = 0,
    processing = 1,
    roomBrowser = 2,
    exportPanel = 3,
    eqPresets = 4,
    settings = 5,
    room = 6
};

/** "Notice", "Processing", "Room browser", "Export", "EQ presets", "Settings", "Room"; "Notice"
    for any other value. */
const char* whereName (Where where);

/** The message thread's answers to the telemetry thread's pings: wall-clock ms of the last answer,
    the answers so far, and 1 while a ping waits. The telemetry thread sets pending and posts; the
    message thread answers. One per process, never destroyed. */
struct MainThreadPing
{
    std::atomic<std::int64_t> lastMs{ 0 };
    std::atomic<std::uint32_t> count{ 0 };
    std::atomic<std::uint8_t> pending{ 0 };
};

MainThreadPing& mainThreadPing();

/** Answers one ping on the message thread (what a posted ping runs). */
void answerMainThreadPing();

/** Carries a new error notice on to telemetry: its code, place and the engine fault's name (empty
    when none); the user's text stays behind, since it may name files. Installed by telemetry,
    which logs the report's outcome. */
using ErrorNoticeCarrier = void (*) (int code, Where where, const juce::String& engineFault);
void setErrorNoticeCarrier (ErrorNoticeCarrier carrier);

/** Every error notice that the editor shows: logs it (0x0703) with the failure's code and hands
    each code on once, at most eight codes per process; a failure without a code is only logged.
    Any thread; never fails. */
void reportErrorDialog (const Failure& failure, Where where);

/** Forgets the codes reported so far; only tests call it. */
void forgetReportedCodesForTests();
} // namespace rev::diag
