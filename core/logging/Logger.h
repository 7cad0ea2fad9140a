#pragma once

#include "core/logging/LogCode.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace rev
{
/** One numeric field of a log line: an integer ("%lld") or a float ("%.6g"). */
struct LogField
{
    std::uint64_t isFloat = 0;
    std::int64_t intValue = 0;
    double floatValue = 0.0;
};

/** Up to 48 numeric fields of one event. Integers and bools (as 0 or 1) go in through the
    constructor; floats through addFloat. Fields beyond 48 are dropped. */
struct LogFields
{
    static constexpr int maxFields = 48;

    LogFields() = default;

    template <typename... Values>
    explicit LogFields (Values... values)
    {
        static_assert (sizeof...(Values) <= 5, "pass longer field lists through add");
        static_assert ((std::is_integral_v<Values> && ...), "floats go in through addFloat");
        (add (static_cast<std::int64_t> (values)), ...);
    }

    LogFields& add (std::int64_t value) noexcept;
    LogFields& addFloat (double value) noexcept;

    std::array<LogField, maxFields> fields{};
    int count = 0;
};

/** "D 0x" and the code as four upper-case hexadecimal digits, each field after a space, and
    " | " + text when the text is not empty. */
juce::String formatLogLine (LogCode code, const LogFields& fields, const juce::String& text);

/** Appends just "D 0x" and the four digits of the code. */
void appendEventCode (juce::String& text, LogCode code);

/** The local time "YYYY-MM-DD hh:mm:ss.mmm", two spaces, the line and "\n". */
juce::String timestampLogLine (const juce::String& line);

/** Timestamps the line and hands it to the recent-history rings, the log file (when the user made
    the Desktop "corvane" folder) and the sink hook, all under logLock(). Any thread but the audio
    thread. */
void writeLogLine (const juce::String& line);

/** The common entry for an event with numeric fields only. */
void logEvent (LogCode code, const LogFields& fields = {});

/** The event code of a line, timestamped or not; LogCode::none when the line has none. */
LogCode parseEventCode (const juce::String& line);

/** The recent history for a report: the newest lines, preceded by older notable lines and a
    LogCode::recentHistoryMarker line when those did not fit in the tail. */
juce::String recentLogText();

/** Pushes a timestamped line into the process-wide rings (writeLogLine does this). */
void pushRecentLogLine (const juce::String& timestampedLine);

/** A line that a component builds itself: a head ("D 0x...." and fields) and a text part. */
struct LogLine
{
    juce::String head;
    juce::String text;

    void setText (const juce::String& newText) { text = newText; }
    juce::String toString() const { return text.isEmpty() ? head : head + " | " + text; }
};

/** The logger's process-wide lock: one whole line at a time (timestamp, rings, file, sink). */
juce::CriticalSection& logLock();

/** Receives every finished timestamped line while logLock() is held, so it must not log. Null by
    default; set and cleared by the crash reporting, clearing while holding logLock(). */
using LogSink = void (*) (const juce::String& timestampedLine);
extern std::atomic<LogSink> logSinkHook;
} // namespace rev
