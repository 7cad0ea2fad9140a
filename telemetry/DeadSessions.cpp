// The dead-session scan of the telemetry service: markers whose heartbeat stopped are claimed by
// one process and reported as a crash (with the record that the crash left) or an unclean exit.

#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "telemetry/CrashDiscovery.h"
#include "telemetry/CrashEvents.h"
#include "telemetry/CrashReports.h"
#include "telemetry/Outbox.h"
#include "telemetry/Redaction.h"
#include "telemetry/SessionMarkers.h"
#include "telemetry/TelemetryService.h"

namespace rev::telem
{
namespace
{
constexpr std::int64_t dayMs = 86400000;
constexpr std::int64_t hourMs = 3600000;
constexpr std::int64_t shortSessionMs = 60000;
constexpr int maxEventsPerScan = 3;
constexpr std::size_t maxRecheck = 64;
// One millisecond short of 47 hours (169200000 ms), so a record that is exactly 47 hours old fails
// the <= test in searchRecord.
constexpr std::int64_t secondaryRecordAgeMs = 169199999;
// 20 MiB; passed to readOutsideFile as the size limit for the dump that accompanies a Windows
// report.
constexpr std::int64_t maxWerDumpBytes = 20971520;

// A file time in the future gives a negative age, so such a file stays below every age limit used
// here.
std::int64_t ageMs (const juce::File& file, std::int64_t nowMs)
{
    return nowMs - file.getLastModificationTime().toMilliseconds();
}

// A missing or non-numeric member reads as 0, which the callers treat as an unusable time.
std::int64_t numberOf (const JsonValue& marker, std::string_view key)
{
    return marker.get (key).kind() == JsonKind::number ? marker.get (key).asInt (0) : 0;
}

// Appends to the whole name instead of replacing the extension: marker-a.json becomes
// marker-a.json.claimed and so drops out of the scan's "marker-*.json" pattern.
juce::File withSuffix (const juce::File& file, const char* suffix)
{
    return file.getSiblingFile (file.getFileName() + suffix);
}

juce::Array<juce::File> filesOf (const juce::File& folder, const char* pattern)
{
    return findChildFiles (folder, juce::File::findFiles, pattern);
}

juce::Array<juce::File> toArray (const std::vector<juce::File>& files)
{
    juce::Array<juce::File> array;
    for (const auto& file : files)
        array.add (file);
    return array;
}

juce::String hostBaseName (const std::string& hostPath)
{
    const juce::String path (hostPath);
    auto name = path.substring (path.lastIndexOfChar ('\\') + 1);
    name = name.substring (name.lastIndexOfChar ('/') + 1);
    return name.lastIndexOfChar ('.') >= 0 ? name.substring (0, name.lastIndexOfChar ('.')) : name;
}

bool imageNamesProduct (const IpsImage& image)
{
    return productNamed (image.name) || productNamed (image.path) || image.bundleId.rfind ("com.ostrandworks.corvane", 0) == 0;
}
} // namespace

/** One dead session while the scan handles it. */
struct TelemetryService::DeadSession
{
    juce::File folder;
    juce::File marker;
    JsonValue content;
    std::string name;
    std::int64_t nowMs = 0;
    std::int64_t beat = 0;
    std::int64_t start = 0;
    bool standaloneSdk = false;
    // Keys of what was already reported, one per line; textHasLine looks them up.
    std::string sent;
    FoundRecord record;
    bool recordTaken = false;
    // Time of a record that the fallback search found but did not accept. It still makes the
    // verdict a crash, though nothing is sent for it.
    std::int64_t otherTimeMs = 0;
    bool crash = false;
};

void TelemetryService::setRecordSearch (RecordSearch newSearch)
{
    const juce::ScopedLock hold (serviceLock);
    search = std::move (newSearch);
}

void TelemetryService::setLogCallback (std::function<void (const juce::String&)> callback)
{
    const juce::ScopedLock hold (serviceLock);
    logCallback = std::move (callback);
}

// Verdict: 0 crash, 1 unclean exit, 2 own tool. Outcome: 0 queued, 1 exit file present, 2 session
// too short, 3 standalone session without a taken record, 4 scan limit reached, 5 sending failed
// or threw, 6 own tool removed.
void TelemetryService::logDeadSession (int verdict, int kind, int outcome) const
{
    logLine (formatLogLine (LogCode::deadSessionOutcome, LogFields (verdict, kind, outcome), {}));
}

void TelemetryService::cleanUpFolder (const juce::File& folderNow, const juce::File& ownLog, std::int64_t nowMs) const
{
    // handleMarker deletes its claimed marker at the end, so one that is still here after a day
    // belongs to a run that did not finish that step. Stale claims go before the logs are
    // examined, so a log that loses its owner here can be deleted in the same pass.
    for (const auto& file : filesOf (folderNow, "*.claimed"))
        if (ageMs (file, nowMs) > dayMs)
            file.deleteFile();
    for (const auto& file : filesOf (folderNow, "marker-*.lock"))
        if (ageMs (file, nowMs) > hourMs)
            file.deleteFile();
    for (const auto& file : filesOf (folderNow, "log-*.txt"))
    {
        if (file == ownLog)
            continue;
        const auto markerName = markerNameForLog (file.getFileName().toStdString());
        const auto owner = folderNow.getChildFile (juce::String (markerName));
        // A log stays, whatever its age, while its marker exists under the plain or the claimed
        // name, because the report still has to read it. When no marker name can be derived, age
        // alone decides.
        if (!markerName.empty() && (owner.existsAsFile() || withSuffix (owner, ".claimed").existsAsFile()))
            continue;
        if (ageMs (file, nowMs) > dayMs)
            file.deleteFile();
    }
    // Dropping the last extension from marker-a.json.exit gives marker-a.json, the marker it
    // belongs to. The exit file must outlive that marker, since reportClaimed uses it to tell an
    // orderly exit.
    for (const auto& file : filesOf (folderNow, "marker-*.json.exit"))
        if (!file.getSiblingFile (file.getFileNameWithoutExtension()).existsAsFile() && ageMs (file, nowMs) > dayMs)
            file.deleteFile();
}

void TelemetryService::scanDeadSessions (const Timing& copied)
{
    juce::File folderNow, ownMarker, ownLog;
    {
        // The lock covers just the copying of the paths; the file work below runs without it, so
        // other users of serviceLock aren't held up by the disk.
        const juce::ScopedLock hold (serviceLock);
        folderNow = folder;
        ownMarker = marker;
        ownLog = sessionLog;
    }
    if (folderNow == juce::File() || !folderNow.isDirectory())
        return;
    cleanUpFolder (folderNow, ownLog, wallNow());
    int sentThisScan = 0;
    for (const auto& file : filesOf (folderNow, "marker-*.json"))
    {
        // Checked before each marker, so a stop request waits for one marker at most.
        if (threadShouldExit())
            return;
        // The own marker belongs to this running process and is skipped. Just the events that were
        // really queued count towards the limit.
        if (file != ownMarker && handleMarker (file, copied, sentThisScan))
            ++sentThisScan;
    }
}

// Takes one marker from reading to removal and returns true only when an event was queued. Until
// the rename, each early return either leaves the marker for a later scan or deletes it
// unreported; after the rename the marker is used up, whatever the outcome.
bool TelemetryService::handleMarker (const juce::File& markerNow, const Timing& copied, int sentThisScan)
{
    DeadSession session;
    session.folder = markerNow.getParentDirectory();
    session.marker = markerNow;
    session.name = markerNow.getFileName().toStdString();
    session.content = readMarker (markerNow);
    session.nowMs = wallNow();
    if (session.content.kind() != JsonKind::object)
    {
        markerNow.deleteFile();
        return false;
    }
    session.beat = numberOf (session.content, "beatMs");
    session.start = numberOf (session.content, "startMs");
    // A marker without a usable heartbeat can never be confirmed: it goes once it is a day old.
    if (session.beat <= 0 || session.beat > session.nowMs + dayMs)
    {
        if (ageMs (markerNow, session.nowMs) > dayMs)
        {
            withSuffix (markerNow, ".exit").deleteFile();
            markerNow.deleteFile();
        }
        return false;
    }
    // A heartbeat up to a day in the future passed the check above. Its age is negative here, so
    // with a deadAfterMs of zero or more the session counts as alive.
    if (session.nowMs - session.beat < copied.deadAfterMs)
        return false;
    const auto logFile = deadSessionLogFile (session.folder, markerNow, session.content.get ("logFile").asString());
    if (isOwnToolPath (session.content.get ("hostPath").asString()))
    {
        withSuffix (markerNow, ".exit").deleteFile();
        markerNow.deleteFile();
        logFile.deleteFile();
        logDeadSession (2, 0, 6);
        return false;
    }
    session.standaloneSdk = session.content.get ("format").asString() == "Standalone" && session.content.get ("crashSdk").asBool();
    session.sent = loadSentRecords (session.folder);
    searchRecord (session);
    if (!decideVerdict (session, copied))
        return false;
    const int verdict = session.crash ? 0 : 1;
    const int kind = session.recordTaken ? static_cast<int> (session.record.kind) : 0;
    // Tested after the verdict, so that the log line can carry it, but before the claim, so that
    // the marker keeps its name and the next scan finds it.
    if (sentThisScan >= maxEventsPerScan)
    {
        // Left unclaimed for the next scan.
        logDeadSession (verdict, kind, 4);
        return false;
    }
    // If the rename below fails and the marker turns up again, its recheck wait starts afresh.
    recheck.erase (session.name);
    const auto claimed = withSuffix (markerNow, ".claimed");
    // The rename is the claim. A process that fails here stops before it sends or deletes
    // anything, which keeps two processes from reporting the same session.
    if (!renameUnderLock (markerNow, claimed))
        return false;
    int outcome = 5;
    // An exception leaves the outcome at 5 and the clean-up below still runs, so a failed report
    // is not tried again.
    try
    {
        outcome = reportClaimed (session);
    }
    catch (...)
    {
    }
    logDeadSession (verdict, kind, outcome);
    claimed.deleteFile();
    withSuffix (markerNow, ".exit").deleteFile();
    logFile.deleteFile();
    return outcome == 0;
}

void TelemetryService::searchRecord (DeadSession& session) const
{
    if (session.start <= 0 || session.beat <= 0)
        return;
    // From one minute before the start to ten minutes after the last heartbeat: start 1000000 and
    // beat 5000000 give 940000 to 5600000. The tail leaves room for a record that is written after
    // the heartbeat stopped.
    const law::Window window{ session.start - 60000, session.beat + 600000 };
    const auto identity = sessionIdentity (session.content);
    if (!session.standaloneSdk)
    {
        session.recordTaken = findDeadSessionRecord (session.content, window, session.sent, session.record);
        return;
    }
    juce::File database;
    {
        const juce::ScopedLock hold (serviceLock);
        database = search.sentryDb != juce::File() ? search.sentryDb : folder.getSiblingFile ("SentryDB");
    }
    // A standalone session with the crash SDK looks in the SDK's database first; host dumps and
    // system reports are just the fallback.
    session.recordTaken = scanSentryDb (database, window.startMs, window.endMs, session.sent, session.record, identity);
    if (session.recordTaken)
        return;
    FoundRecord second;
    if (!findDeadSessionRecord (session.content, window, session.sent, second))
        return;
    // The fallback record is accepted only if no dump in the database matches this session and the
    // record has a time at most 47 hours back. Otherwise its time alone is kept, and reportClaimed
    // ends with outcome 3.
    if (!anySentryDbDumpMatches (database, window.startMs, window.endMs, identity) && second.timeMs > 0
        && session.nowMs - second.timeMs <= secondaryRecordAgeMs)
    {
        session.record = std::move (second);
        session.recordTaken = true;
    }
    else
    {
        session.otherTimeMs = second.timeMs;
    }
}

// Returns true when the session may be claimed now. False leaves the marker to a later scan,
// except where an already reported one is deleted below.
bool TelemetryService::decideVerdict (DeadSession& session, const Timing& copied)
{
    const auto recordMs = session.recordTaken ? session.record.timeMs : session.otherTimeMs;
    // The record may precede the last heartbeat by up to one second: with a beat of 5000000, a
    // record at 4999000 is a crash and one at 4998999 is not.
    session.crash = recordMs > 0 && session.beat > 0 && recordMs >= session.beat - 1000;
    if (session.crash)
        return true;
    if (session.nowMs - session.beat < copied.recordWaitMs)
        return false;
    // The recheck wait runs on the counter since system start, not on the wall clock, so a changed
    // clock can't by itself make a live session look dead.
    const auto hires = static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes());
    // Bounds the map. Clearing it makes every waiting session begin its wait again.
    if (recheck.size() > maxRecheck)
        recheck.clear();
    auto& entry = recheck[session.name];
    // The same heartbeat must be seen again after recheckMs. With recheckMs 5000, a beat first
    // seen at 1000 is refused at 4000 and passes at 6000; a changed beat restarts the wait, while
    // an unchanged one keeps its first time.
    if (entry.beatMs != session.beat || hires - entry.seenMs < copied.recheckMs)
    {
        if (entry.beatMs != session.beat)
            entry = { session.beat, hires };
        return false;
    }
    // The unclean exit of this session was reported before. The marker is kept until its heartbeat
    // is a day old, so a crash record that appears late can still be matched.
    if (!session.recordTaken && textHasLine (session.sent, sessionKey (session.name, session.start)))
    {
        if (session.nowMs - session.beat > dayMs)
        {
            withSuffix (session.marker, ".exit").deleteFile();
            session.marker.deleteFile();
        }
        return false;
    }
    return true;
}

int TelemetryService::reportClaimed (DeadSession& session)
{
    const auto logFile = deadSessionLogFile (session.folder, session.marker, session.content.get ("logFile").asString());
    // Tests recordTaken, not crash: a taken record that is too old for the crash verdict is still
    // sent with its content once the waits in decideVerdict are over.
    if (session.recordTaken)
    {
        if (!sendCrashEvent (session.content, session.record, logFile))
            return 5;
        // The key is stored after the event was queued, so a failed attempt does not mark the
        // record as reported.
        if (!session.record.key.empty())
            addSentRecord (session.folder, session.record.key);
        return 0;
    }
    if (session.standaloneSdk)
        return 3;
    // session.marker still holds the name from before the claim, which is the name the exit file
    // is built on.
    if (withSuffix (session.marker, ".exit").existsAsFile())
        return 1;
    // A start of 1000000 with a last beat of 1059999 is 59999 ms and is skipped; 1060000 is
    // reported.
    if (session.start <= 0 || session.beat - session.start < shortSessionMs)
        return 2;
    if (!sendUncleanExitEvent (session.content, logFile))
        return 5;
    addSentRecord (session.folder, sessionKey (session.name, session.start));
    return 0;
}

// Tries the host's own minidumps first and system reports second; the first match wins. The
// folders set through setRecordSearch replace the default ones when they aren't empty.
bool TelemetryService::findDeadSessionRecord (const JsonValue& markerContent, law::Window window, const std::string& sentRecords, FoundRecord& record) const
{
    const auto hostPath = markerContent.get ("hostPath").asString();
    const auto host = hostBaseName (hostPath);
    if (host.isEmpty())
        return false;
    const auto identity = sessionIdentity (markerContent);
    RecordSearch searchNow;
    {
        const juce::ScopedLock hold (serviceLock);
        searchNow = search;
    }
    const auto folders = searchNow.hostDumpFolders.empty() ? hostCrashFolders (host) : toArray (searchNow.hostDumpFolders);
    if (scanHostMinidumps (folders, window.startMs, window.endMs, sentRecords, record, identity))
        return true;
    const auto roots = searchNow.werRoots.empty() ? werReportRoots() : toArray (searchNow.werRoots);
    const bool windows = searchNow.platform == -1 || searchNow.platform == 1;
    // Decides for each report whether it belongs to this session: not sent before, matching
    // identity, and naming the product. A valid .ips report is judged by its images alone; one
    // that can't be parsed falls back to the text search.
    const ReportFilter filter = [&sentRecords, &identity] (const juce::File& report, const juce::String& text)
    {
        const auto folderMs = report.getParentDirectory().getLastModificationTime().toMilliseconds();
        if (textHasLine (sentRecords, recordKey (report.getFileName(), folderMs)))
            return false;
        if (law::matchIdentity (reportIdentity (report, text, folderMs), identity) == law::MatchKind::none)
            return false;
        if (report.getFileName().endsWith (".ips"))
        {
            const auto parsed = parseIpsReport (text.toStdString());
            if (parsed.valid)
                return std::any_of (parsed.images.begin(), parsed.images.end(), imageNamesProduct);
        }
        return productNamed (text.toStdString());
    };
    juce::String text, fileName;
    std::int64_t timeMs = 0;
    juce::File dumpFile;
    if (!scanOsReports (roots, windows, juce::String (hostPath), window.startMs, window.endMs, text, fileName, timeMs, dumpFile, filter))
        return false;
    record = {};
    record.fileName = fileName;
    record.text = text;
    record.timeMs = timeMs;
    record.key = recordKey (fileName, timeMs);
    // The scan returns a bare file name, while juce::File needs an absolute path, so the working
    // directory stands in as the parent.
    record.match = law::matchIdentity (reportIdentity (juce::File::getCurrentWorkingDirectory().getChildFile (fileName), text, timeMs), identity);
    if (windows)
    {
        record.kind = RecordKind::windowsErrorReport;
        // The dump is optional: if it can't be read or is empty, the record goes out with the
        // report text alone.
        if (auto dump = readOutsideFile (dumpFile, static_cast<std::uint64_t> (maxWerDumpBytes)); dump.isOk() && !dump.bytes.empty())
            record.dump = std::move (dump.bytes);
    }
    else
    {
        record.kind = fileName.endsWith (".ips") && parseIpsReport (text.toStdString()).valid ? RecordKind::osIps : RecordKind::osCrashReport;
    }
    return true;
}

bool TelemetryService::sendCrashEvent (const JsonValue& markerContent, const FoundRecord& record, const juce::File& logFile)
{
    // The log is read once, so the event and its attachment come from the same text.
    const auto log = readSessionLog (logFile);
    const auto eventId = newEventId();
    std::string os, id;
    {
        const juce::ScopedLock hold (serviceLock);
        os = config.os;
        id = installId;
    }
    const auto event = assembleCrashEvent (markerContent, record, log, eventId, os, id);
    return enqueueEvent (eventId, event, crashAttachments (record, log), 1);
}

bool TelemetryService::sendUncleanExitEvent (const JsonValue& markerContent, const juce::File& logFile)
{
    const auto log = readSessionLog (logFile);
    const auto eventId = newEventId();
    std::string os, id;
    {
        const juce::ScopedLock hold (serviceLock);
        os = config.os;
        id = installId;
    }
    const auto event = assembleUncleanExitEvent (markerContent, log, eventId, os, id);
    std::vector<Attachment> attachments;
    if (log.exists)
        attachments.push_back (logAttachmentOfText (log.text));
    return enqueueEvent (eventId, event, attachments, 1);
}
} // namespace rev::telem
