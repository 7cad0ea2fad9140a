#pragma once

#include "core/logging/LogCode.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

namespace rev
{
struct RecentLogEntry
{
    std::uint64_t sequence = 0;
    juce::String line;
    LogCode code = LogCode::none;
    size_t bytes = 0;
};

/** The recent history of timestamped log lines that error and crash reports carry: every line
    (at most 128 KiB), and the notable ones (all but LogCode::renderStatistics, at most 24 lines a code and
    24 KiB). The newest line is always kept, even when it alone exceeds a limit. Any thread; the
    telemetry thread reads it while others log. */
class RecentLog
{
public:
    static constexpr size_t allLinesLimit = 131072;
    static constexpr size_t notableLimit = 24576;
    static constexpr int linesPerCode = 24;
    static constexpr size_t reportLimit = 163744;
    static constexpr size_t notableReportLimit = 81920;

    static RecentLog& instance();

    void push (const juce::String& timestampedLine);

    /** Older notable lines, a LogCode::recentHistoryMarker line (notable count, tail count) and the newest lines. */
    juce::String text() const;

    /** How many lines ever went into the notable queue; the telemetry service polls it. */
    std::uint64_t notableCount() const noexcept { return notableAdded.load(); }

    std::deque<RecentLogEntry> allLines() const;
    std::deque<RecentLogEntry> notableLines() const;

private:
    mutable std::mutex mutex;
    std::uint64_t nextSequence = 0;
    std::deque<RecentLogEntry> all, notable;
    size_t allBytes = 0, notableBytes = 0;
    std::atomic<std::uint64_t> notableAdded{ 0 };
};
} // namespace rev
