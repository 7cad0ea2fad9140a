/*
 * Ties session markers, their log files and system crash reports together, and keeps the list of
 * sessions already sent. Markers and reports are both turned into a law::Identity so they can be
 * compared. The sent list is a text file of one key per line, rewritten as a whole under an
 * inter-process lock. Input that cannot be read or does not fit gives an empty value, not an
 * error.
 */
#include "telemetry/SessionMarkers.h"

#include "core/settings/OutsideFiles.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/InterProcessFileLock.h"
#include "telemetry/CrashReports.h"

#include <deque>

namespace rev::telem
{
namespace
{
constexpr std::uint64_t maxMarkerBytes = 1048576;
constexpr int maxSentLines = 256;
constexpr int lockAttempts = 200;
constexpr int lockPauseMs = 10;
} // namespace

std::string markerNameForLog (const std::string& logFileName)
{
    // The prefix and suffix take 8 characters, so a longer name has something between them:
    // "log-42.txt" gives "marker-42.json".
    if (logFileName.size() <= 8 || logFileName.compare (0, 4, "log-") != 0 || logFileName.compare (logFileName.size() - 4, 4, ".txt") != 0)
        return {};
    return "marker-" + logFileName.substr (4, logFileName.size() - 8) + ".json";
}

std::string sessionKey (const std::string& markerFileName, std::int64_t startMs)
{
    // With the start time in the key, a marker name used again by a later session gives a
    // different key.
    return "session " + markerFileName + " " + std::to_string (startMs);
}

std::string withSentRecord (const std::string& text, const std::string& key)
{
    std::deque<std::string> lines;
    std::size_t start = 0;
    while (start < text.size())
    {
        auto end = text.find ('\n', start);
        if (end == std::string::npos)
            end = text.size();
        auto line = text.substr (start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
        {
            lines.push_back (std::move (line));
            // Keeps the newest 255 old lines, leaving room for the new key to make 256. The key is
            // appended even if it is already listed.
            if (lines.size() > maxSentLines - 1)
                lines.pop_front();
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out + key + "\n";
}

law::Identity sessionIdentity (const JsonValue& marker)
{
    // A field that is not a number counts as 0.
    auto number = [&marker] (std::string_view key)
    { return marker.get (key).kind() == JsonKind::number ? marker.get (key).asInt (0) : 0; };
    return { number ("pid"), number ("launchMs"), number ("startMs") };
}

law::Identity reportIdentity (const juce::File& reportFile, const juce::String& text, std::int64_t timeMs)
{
    const auto utf8 = text.toStdString();
    law::Identity identity;
    if (reportFile.getFileName().endsWithIgnoreCase (".wer"))
    {
        identity = werSessionIdentity (utf8);
    }
    else if (reportFile.getFileName().endsWith (".ips"))
    {
        const auto report = parseIpsReport (utf8);
        if (report.valid)
            identity = { report.pid, report.procLaunchMs, 0 };
    }
    else
    {
        identity.pid = crashReportPid (utf8);
    }
    // Set last, because the branches above may replace the whole identity.
    identity.timeMs = timeMs;
    return identity;
}

JsonValue readMarker (const juce::File& markerFile)
{
    const auto read = readOutsideFile (markerFile, maxMarkerBytes, platform::FollowLinks::no);
    if (!read.isOk())
        return {};
    // The view points into `read`, which must live until parsing is done.
    const std::string_view text (read.bytes);
    std::size_t at = 0;
    auto parsed = parseJson (text, at);
    return parsed && parsed.value.kind() == JsonKind::object ? parsed.value : JsonValue();
}

juce::File deadSessionLogFile (const juce::File& telemetryFolder, const juce::File& markerFile, const std::string& logPath)
{
    if (logPath.empty() || !juce::File::isAbsolutePath (logPath))
        return {};
    const juce::File named (logPath);
    // The path comes from the marker's content, so it is accepted only directly inside the
    // telemetry folder and only when its name leads back to this same marker: marker-42.json can
    // name log-42.txt and no other log.
    if (named.getParentDirectory() != telemetryFolder || markerNameForLog (named.getFileName().toStdString()) != markerFile.getFileName().toStdString())
        return {};
    return telemetryFolder.getChildFile (named.getFileName());
}

std::string loadSentRecords (const juce::File& telemetryFolder)
{
    const auto file = telemetryFolder.getChildFile ("sent-records.txt");
    return readOutsideText (file, maxMarkerBytes, platform::FollowLinks::no).value_or (juce::String()).toStdString();
}

bool addSentRecord (const juce::File& telemetryFolder, const std::string& key)
{
    const auto file = telemetryFolder.getChildFile ("sent-records.txt");
    // An flock, not a create-exclusive file: it goes with a writer that dies, so nobody has to
    // guess that a lock is stale and remove it under a live writer's feet.
    platform::InterProcessFileLock lock ((file.getFullPathName() + ".lock").toStdString());
    // Waits about two seconds at most, 200 tries with 10 ms between them, blocking the calling
    // thread; then gives up with false and nothing written.
    for (int attempt = 0; attempt < lockAttempts; ++attempt)
    {
        if (lock.tryEnter())
        {
            // Read only once the lock is held; a list loaded earlier could miss a key added by
            // another process, and writing it back would lose that key.
            auto text = withSentRecord (loadSentRecords (telemetryFolder), key);
            text.erase (std::remove (text.begin(), text.end(), '\r'), text.end());
            return platform::replaceFileContents (file.getFullPathName().toStdString(), text, platform::FileAccess::ownerOnly).isOk();
        }
        juce::Thread::sleep (lockPauseMs);
    }
    return false;
}
} // namespace rev::telem
