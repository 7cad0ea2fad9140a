/*
 * Decides whether a crash record belongs to a session and supplies the names and keys by which
 * records are reported and remembered. matchIdentity first rules out contradictions and then names
 * the strongest agreement. A key from recordKey can be looked up as one line of a text with
 * textHasLine. All functions work on their arguments alone.
 */
#include "telemetry/CrashRecord.h"

namespace rev::telem
{
namespace law
{
const char* matchKindName (MatchKind kind)
{
    switch (kind)
    {
        case MatchKind::pid:
            return "pid";
        case MatchKind::launch:
            return "launch";
        case MatchKind::time:
            return "time";
        case MatchKind::none:
            break;
    }
    return "none";
}

MatchKind matchIdentity (const Identity& record, const Identity& session)
{
    constexpr std::int64_t slackMs = 2000;
    if (session.timeMs > 0)
    {
        // Only a record from before the session's start is ruled out: with a start of 10000, 7999
        // fails and 8000 passes. A later time is no contradiction.
        if (record.timeMs > 0 && record.timeMs < session.timeMs - slackMs)
            return MatchKind::none;
        // With no known session launch, the session's start stands in as the latest launch
        // allowed.
        if (record.launchMs > 0 && session.launchMs <= 0 && record.launchMs > session.timeMs + slackMs)
            return MatchKind::none;
    }
    bool pidsAgree = false;
    if (record.pid > 0 && session.pid > 0)
    {
        if (record.pid != session.pid)
            return MatchKind::none;
        pidsAgree = true;
    }
    bool launchesAgree = false;
    if (record.launchMs > 0 && session.launchMs > 0)
    {
        const auto difference = record.launchMs - session.launchMs;
        if (difference > slackMs || difference < -slackMs)
            return MatchKind::none;
        launchesAgree = true;
    }
    if (pidsAgree)
        return MatchKind::pid;
    if (launchesAgree)
        return MatchKind::launch;
    // Nothing contradicted, but neither pid nor launch could be compared, so only the time is left
    // as evidence.
    return session.timeMs > 0 ? MatchKind::time : MatchKind::none;
}
} // namespace law

std::string recordKey (const juce::String& fileName, std::int64_t timeMs)
{
    return fileName.toStdString() + "|0|" + std::to_string (timeMs);
}

bool textHasLine (std::string_view text, std::string_view key)
{
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto line = text.substr (start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix (1);
        if (line == key)
            return true;
        start = end + 1;
    }
    return false;
}

const char* crashRecordKindName (int kind)
{
    static const char* const names[] = { "none", "os-ips", "os-crash-report", "windows-error-report", "host-minidump", "standalone-sdk-minidump" };
    // Names are indexed by the RecordKind values, so the order of both must stay the same.
    return kind >= 0 && kind <= 5 ? names[kind] : "none";
}
} // namespace rev::telem
