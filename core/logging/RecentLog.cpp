/*
 * Keeps two queues of recent lines under one mutex, one for everything and one for notable lines
 * that should outlive a flood of routine output. push numbers each line and trims both queues from
 * the front by byte count. text joins them again, using the sequence numbers to leave out notable
 * lines that the tail already shows.
 */
#include "core/logging/RecentLog.h"

#include "core/logging/Logger.h"

#include <algorithm>

namespace rev
{
RecentLog& RecentLog::instance()
{
    static RecentLog log;
    return log;
}

void RecentLog::push (const juce::String& timestampedLine)
{
    // Parsing and measuring need no shared state, so they are done before the mutex is taken. The
    // sequence stays 0 until the number can be drawn under the lock.
    const auto code = parseEventCode (timestampedLine);
    const RecentLogEntry entry{ 0, timestampedLine, code, timestampedLine.getNumBytesAsUTF8() };

    const std::lock_guard<std::mutex> lock (mutex);
    auto stored = entry;
    stored.sequence = nextSequence++;

    if (code != LogCode::renderStatistics)
    {
        // Lines without a code skip the per-code cap and are bounded by bytes alone.
        if (code != LogCode::none)
        {
            const auto sameCode = std::count_if (notable.begin(), notable.end(), [code] (const auto& e)
                                                 { return e.code == code; });
            if (sameCode >= linesPerCode)
            {
                // Lines are appended in sequence order, so the first match is the oldest of its
                // code. Its bytes must be subtracted before erase invalidates the iterator.
                const auto oldest = std::find_if (notable.begin(), notable.end(), [code] (const auto& e)
                                                  { return e.code == code; });
                notableBytes -= oldest->bytes;
                notable.erase (oldest);
            }
        }
        notable.push_back (stored);
        notableBytes += stored.bytes;
        while (notableBytes > notableLimit && notable.size() > 1)
        {
            notableBytes -= notable.front().bytes;
            notable.pop_front();
        }
        // Eviction never lowers this count, so a poller can detect new lines by comparing it with
        // the last value it saw.
        notableAdded.fetch_add (1);
    }

    all.push_back (stored);
    allBytes += stored.bytes;
    while (allBytes > allLinesLimit && all.size() > 1)
    {
        allBytes -= all.front().bytes;
        all.pop_front();
    }
}

juce::String RecentLog::text() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    const auto notableShare = std::min (notableBytes, notableReportLimit);

    // The newest lines, as many as fit beside the notable share.
    size_t tailBytes = 0;
    auto tailStart = all.end();
    while (tailStart != all.begin())
    {
        const auto candidate = std::prev (tailStart);
        // The share is capped at 81920, so this subtraction cannot wrap below zero. With 24576
        // notable bytes the tail may take 139168.
        if (tailBytes + candidate->bytes > reportLimit - notableShare)
            break;
        tailBytes += candidate->bytes;
        tailStart = candidate;
    }
    const auto tailCount = static_cast<int> (std::distance (tailStart, all.end()));
    // With an empty tail, nextSequence is above every stored number, so all notable lines count as
    // older.
    const auto oldestTailSequence = tailStart != all.end() ? tailStart->sequence : nextSequence;

    // Notable lines older than the tail, newest first, within the notable share.
    size_t olderBytes = 0;
    // The pointers into the deque stay valid because the mutex is held until the text is built.
    std::vector<const RecentLogEntry*> older;
    for (auto it = notable.rbegin(); it != notable.rend(); ++it)
    {
        if (it->sequence >= oldestTailSequence)
            continue;
        // Stopping at the first line that does not fit, rather than skipping it, leaves no hole
        // among the older lines.
        if (olderBytes + it->bytes > notableShare)
            break;
        olderBytes += it->bytes;
        older.push_back (&*it);
    }

    juce::String result;
    if (!older.empty())
    {
        std::for_each (older.rbegin(), older.rend(), [&result] (const auto* e)
                       { result << e->line; });

        if (tailStart != all.end())
        {
            // The marker borrows the stamp and gap of the first tail line, so it reads like any
            // other stamped line. A line starting with "D " has no stamp to borrow.
            const auto& first = tailStart->line;
            const int gap = first.indexOf ("  ");
            if (gap >= 0 && !first.startsWith ("D "))
                result << first.substring (0, gap + 2);
        }
        result << formatLogLine (LogCode::recentHistoryMarker, LogFields (static_cast<int> (older.size()), tailCount), {}) << "\n";
    }

    for (auto it = tailStart; it != all.end(); ++it)
        result << it->line;
    return result;
}

std::deque<RecentLogEntry> RecentLog::allLines() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return all;
}

std::deque<RecentLogEntry> RecentLog::notableLines() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return notable;
}
} // namespace rev
