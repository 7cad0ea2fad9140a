/*
 * Runs one background thread that keeps a marker file fresh for this session, measures how long
 * the message thread leaves a ping unanswered, and turns error notices into envelopes for
 * delivery. The thread first creates the session's files; after that each wake checks the
 * heartbeat, scans and flushes when due, and drains the notices. An event goes from the notice
 * queue through an envelope into the outbox on disk, and a flush posts it from there. Other
 * threads hand in work under locks or through atomics and signal the wake event.
 */
#include "telemetry/TelemetryService.h"

#include "core/logging/Logger.h"
#include "core/logging/RecentLog.h"
#include "core/status/Diagnostics.h"
#include "platform/files/AtomicFile.h"
#include "telemetry/Endpoints.h"
#include "telemetry/ErrorNotice.h"
#include "telemetry/Redaction.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace rev::telem
{
namespace
{
constexpr int maxNotices = 8;
constexpr int stopTimeoutMs = 5000;

/** The path of this session's exit marker, written at process exit while a service still exists.
    Allocated once and never destroyed, so that the exit handler and the telemetry thread can use
    it after static objects are gone. */
struct ExitMarker
{
    std::mutex mutex;
    std::string path; // under mutex
    std::atomic<bool> exiting{ false };
};

ExitMarker& exitMarker()
{
    static auto* marker = new ExitMarker();
    return *marker;
}

// Raises the exiting flag first, so that the telemetry thread begins no further marker write or
// stall check. The mutex is only tried, since waiting for a thread that holds it could hang the
// exit; in that case no file is left. The file is created without content.
void writeExitMarkerAtExit()
{
    auto& marker = exitMarker();
    marker.exiting.exchange (true);
    std::unique_lock<std::mutex> hold (marker.mutex, std::try_to_lock);
    if (!hold.owns_lock() || marker.path.empty())
        return;
    // Non-blocking: a FIFO planted in its place must not hold the exiting process.
    const int fd = ::open (marker.path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd >= 0)
        ::close (fd);
}

void setExitMarkerPath (const std::string& path)
{
    static std::once_flag registered;
    std::call_once (registered, []
                    { std::atexit (writeExitMarkerAtExit); });
    const std::lock_guard<std::mutex> hold (exitMarker().mutex);
    exitMarker().path = path;
}

// The counter wraps after about 49.7 days, but unsigned subtraction still gives the right
// distance: from 4294967000 to 500 is 796 ms.
std::uint32_t counterMs()
{
    return juce::Time::getMillisecondCounter();
}

std::int64_t hiResMs()
{
    return static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes());
}

// The id becomes part of two file names, so only lower-case hex digits and hyphens pass, which
// rules out separators and dots. A 36-character hyphenated GUID is too long, and beginSession
// replaces it.
bool isUsableSessionId (const std::string& id)
{
    return !id.empty() && id.size() <= 32 && id.find_first_not_of ("0123456789abcdef-") == std::string::npos;
}

std::string recentLogForReports()
{
    return redactText (withoutFileNames (withoutLwLines (recentLogText().toStdString())));
}
} // namespace

// A copy of the locked fields taken in one go, so that file and network work sees a consistent set
// without holding serviceLock.
struct TelemetryService::Snapshot
{
    Config config;
    juce::File folder;
    juce::File marker;
    juce::File sessionLog;
    std::string installId;
    std::int64_t startMs = 0;
    Delivery delivery;
    bool hasPing = false;
};

// "0123456789abcdef-dirty" is checked without its suffix, as 16 digits, and becomes
// "0123456789ab-dirty". "abc-dirty" leaves only three characters and gives "unknown".
std::string sourceCommitTag (const std::string& commit)
{
    std::string rest = commit;
    std::string suffix;
    if (rest.size() >= 7 && rest.size() >= 6 && rest.compare (rest.size() - 6, 6, "-dirty") == 0)
    {
        suffix = "-dirty";
        rest.resize (rest.size() - 6);
    }
    if (rest.size() < 7 || rest.size() > 40 || rest.find_first_not_of ("0123456789abcdef") != std::string::npos)
        return "unknown";
    return rest.substr (0, 12) + suffix;
}

TelemetryService::TelemetryService()
    : juce::Thread ("corvane-telemetry")
{
}

// The exit flag is set before the wake signal, so the woken loop sees it. Notices still queued and
// envelopes held only in memory are lost; the outbox files are not touched here.
TelemetryService::~TelemetryService()
{
    signalThreadShouldExit();
    wake.signal();
    http.cancel();
    // Every wait of the thread is bounded, no file of its folders blocks an open and its request is
    // cancelled, so it ends well within the limit; only then are its files deleted, so it can't
    // write them again.
    stopThread (stopTimeoutMs);
    // Cleared after the join, because beginSession on the thread could otherwise set the path
    // again.
    setExitMarkerPath ({});
    const juce::ScopedLock hold (serviceLock);
    if (marker != juce::File())
        marker.deleteFile();
    if (sessionLog != juce::File())
        sessionLog.deleteFile();
}

void TelemetryService::start (const Config& newConfig, const juce::File& telemetryFolder)
{
    if (isOwnToolPath (newConfig.hostPath))
        return;
    try
    {
        const juce::ScopedLock hold (serviceLock);
        if (started)
            return;
        config = newConfig;
        folder = telemetryFolder;
        if (!logCallback)
            logCallback = [] (const juce::String& line)
            { writeLogLine (line); };
        // The new thread needs serviceLock for its first snapshot, so it waits until this block
        // has stored everything. A failed start leaves the flag false, and a later call may try
        // again.
        started = startThread();
    }
    catch (...)
    {
    }
}

bool TelemetryService::isStarted() const
{
    const juce::ScopedLock hold (serviceLock);
    return started;
}

void TelemetryService::setMainThreadPing (Ping newPing)
{
    const juce::ScopedLock hold (serviceLock);
    if (ping == nullptr)
        ping = newPing;
}

void TelemetryService::setDelivery (Delivery newDelivery)
{
    const juce::ScopedLock hold (serviceLock);
    delivery = std::move (newDelivery);
}

void TelemetryService::setTiming (const Timing& newTiming)
{
    const juce::ScopedLock hold (serviceLock);
    timing = newTiming;
}

// Draining the queue lowers neither noticeCount nor reportedCodes, so both limits hold for the
// life of the service: codes 5, 5, 7 queue two notices, and a later 5 is still ignored.
void TelemetryService::reportErrorDialog (int code, const std::string& where, const std::string& message, const std::vector<std::pair<std::string, std::string>>& tags)
{
    {
        const juce::ScopedLock hold (noticeLock);
        if (noticeCount >= maxNotices || std::find (reportedCodes.begin(), reportedCodes.end(), code) != reportedCodes.end())
            return;
        reportedCodes.push_back (code);
        ++noticeCount;
        notices.push_back ({ code, where, message, tags });
    }
    wake.signal();
}

// Teardowns may nest: the step from 0 to 1 records the time and the step from 1 to 0 clears it, so
// begin, begin, end keeps the first begin's time. The forced marker puts the change on disk at the
// next wake instead of after the full interval.
void TelemetryService::noteTeardown (bool begin)
{
    if (begin)
    {
        if (teardowns.fetch_add (1) == 0)
            teardownMs.store (wallMsNow());
    }
    else if (teardowns.fetch_sub (1) == 1)
    {
        teardownMs.store (0);
    }
    forceMarker.store (true);
    wake.signal();
}

juce::File TelemetryService::markerFile() const
{
    const juce::ScopedLock hold (serviceLock);
    return marker;
}

juce::File TelemetryService::sessionLogFile() const
{
    const juce::ScopedLock hold (serviceLock);
    return sessionLog;
}

std::string TelemetryService::installationId() const
{
    const juce::ScopedLock hold (serviceLock);
    return installId;
}

TelemetryService::Snapshot TelemetryService::snapshot() const
{
    const juce::ScopedLock hold (serviceLock);
    return { config, folder, marker, sessionLog, installId, startMs, delivery, ping != nullptr };
}

// The clock is copied under the lock and called outside it, so a slow one can't block other
// threads; logLine treats its callback the same way.
std::int64_t TelemetryService::wallNow() const
{
    std::function<std::int64_t()> clock;
    {
        const juce::ScopedLock hold (serviceLock);
        clock = delivery.wallClockMs;
    }
    return clock ? clock() : wallMsNow();
}

void TelemetryService::logLine (const juce::String& line) const
{
    std::function<void (const juce::String&)> callback;
    {
        const juce::ScopedLock hold (serviceLock);
        callback = logCallback;
    }
    if (callback)
        callback (line);
}

// If this throws before the paths are set, the marker stays null and writeMarker returns early,
// while the thread's loop goes on.
void TelemetryService::beginSession()
{
    const auto folderNow = snapshot().folder;
    folderNow.createDirectory();
    const auto id = loadOrCreateInstallId (folderNow);
    auto sessionId = snapshot().config.sessionId;
    if (!isUsableSessionId (sessionId))
        sessionId = newSessionId();
    {
        const juce::ScopedLock hold (serviceLock);
        installId = id;
        marker = folderNow.getChildFile ("marker-" + sessionId + ".json");
        sessionLog = folderNow.getChildFile ("log-" + sessionId + ".txt");
        startMs = wallMsNow();
    }
    // The exit path is known before the marker is visible, so a process that ends right after
    // writing its marker still leaves its exit marker.
    setExitMarkerPath (marker.getFullPathName().toStdString() + ".exit");
    writeMarker();
}

void TelemetryService::writeMarker()
{
    const auto state = snapshot();
    if (state.marker == juce::File() || exitMarker().exiting.load())
        return;

    auto object = JsonValue::makeObject();
    object.set ("hostPath", jsonText (state.config.hostPath));
    object.set ("host", jsonText (redactUserPaths (state.config.host)));
    object.set ("format", jsonText (state.config.format));
    object.set ("version", jsonText (state.config.version));
    object.set ("releasePrefix", jsonText ("corvane@"));
    object.set ("startMs", jsonInt (state.startMs));
    object.set ("beatMs", jsonInt (wallMsNow()));
    object.set ("logFile", jsonText (state.sessionLog.getFullPathName().toStdString()));
    object.set ("crashSdk", JsonValue::fromBool (state.config.crashSdk));
    object.set ("sourceCommit", jsonText (sourceCommitTag (state.config.sourceCommit)));
    object.set ("os", jsonText (state.config.os));
    if (state.config.pid > 0)
        object.set ("pid", jsonInt (state.config.pid));
    if (state.config.launchMs > 0)
        object.set ("launchMs", jsonInt (state.config.launchMs));
    if (state.hasPing)
    {
        if (const auto last = diag::mainThreadPing().lastMs.load(); last > 0)
            object.set ("mainThreadMs", jsonInt (last));
        object.set ("mainThreadStallMs", jsonInt (stall.load()));
    }
    // Depth and time are separate atomics, so both are checked: between the last decrement and the
    // clearing store the old time is still there.
    if (const auto teardown = teardownMs.load(); teardown > 0 && teardowns.load() > 0)
        object.set ("teardownMs", jsonInt (teardown));

    (void) platform::replaceFileContents (state.marker.getFullPathName().toStdString(), object.toJson (JsonLayout::spaced), platform::FileAccess::ownerOnly);
    // Counted before the log text is read, so a line that arrives in between still counts as new
    // and leads to another write.
    logLinesAtWrite = static_cast<std::int64_t> (RecentLog::instance().notableCount());
    (void) platform::replaceFileContents (state.sessionLog.getFullPathName().toStdString(), recentLogForReports(), platform::FileAccess::ownerOnly);
}

// Adds up the time a ping stays unanswered; a changed answer count resets the sum to 0. If the
// first check at 1000 ms sends a ping that gets no answer, the checks at 2000 and 3000 ms raise
// the stall to 1000 and then 2000.
void TelemetryService::checkStall (const Timing& copied, Ping pingNow)
{
    auto& answers = diag::mainThreadPing();
    const auto before = stall.load();
    const auto count = answers.count.load();
    const auto hires = hiResMs();
    const auto elapsed = lastPingCheckMs <= 0 ? 0 : hires - lastPingCheckMs;
    if (count != lastPingCount)
    {
        lastPingCount = count;
        stall.store (0);
    }
    else if (answers.pending.load() != 0 && elapsed >= 1 && elapsed <= 5000)
    {
        // A gap above 5000 ms between checks adds nothing, so a long pause of this thread itself
        // is not booked as a stall.
        stall.store (before + elapsed);
    }
    lastPingCheckMs = hires;
    // Crossing the threshold in either direction forces a marker: with the default of 10000, a
    // rise from 9500 to 10500 does, and so does the later reset to 0.
    if ((before >= copied.stallThresholdMs) != (stall.load() >= copied.stallThresholdMs))
        forceMarker.store (true);
    // One ping is outstanding at a time. If sending fails the flag is taken back, or the unsent
    // ping would count as a stall.
    if (answers.pending.exchange (1) == 0 && !pingNow())
        answers.pending.store (0);
}

// Writes at once when nothing was written yet or the interval has passed. Otherwise a forced
// marker goes out immediately, while new log lines wait until two seconds after the last write, so
// heavy logging can't cause a write on each wake.
bool TelemetryService::shouldWriteMarker (std::uint32_t now, std::uint32_t lastWrite, const Timing& copied)
{
    const bool logChanged = static_cast<std::int64_t> (RecentLog::instance().notableCount()) != logLinesAtWrite && now - lastWrite >= 2000;
    if (lastWrite == 0 || now - lastWrite >= static_cast<std::uint32_t> (copied.markerIntervalMs))
        return true;
    return forceMarker.exchange (false) || logChanged;
}

void TelemetryService::keepHeartbeat (std::uint32_t now, const Timing& copied, Ping pingNow)
{
    lastBeatCheck = now;
    try
    {
        if (pingNow != nullptr && !exitMarker().exiting.load())
            checkStall (copied, pingNow);
        if (shouldWriteMarker (now, lastMarkerWrite, copied))
        {
            // Zero means "not written yet", so a counter reading of 0 is stored as 1. The time is
            // noted before the write, so a failing one waits for its next turn.
            lastMarkerWrite = now == 0 ? 1 : now;
            writeMarker();
        }
    }
    catch (...)
    {
    }
}

// Limits itself to one check a second through lastBeatCheck, which the main loop's checks update
// too.
void TelemetryService::keepHeartbeatDuringRequest()
{
    const auto now = counterMs();
    if (threadShouldExit() || now - lastBeatCheck < 1000)
        return;
    Timing copied;
    Ping pingNow = nullptr;
    {
        const juce::ScopedLock hold (serviceLock);
        copied = timing;
        pingNow = ping;
    }
    keepHeartbeat (now, copied, pingNow);
}

void TelemetryService::run()
{
    // The ping state is process-wide, so a flag left set by an earlier service would keep
    // checkStall from sending its own ping.
    diag::mainThreadPing().pending.store (0);
    try
    {
        beginSession();
    }
    catch (...)
    {
    }
    const auto threadStart = counterMs();
    std::uint32_t lastScan = 0;

    while (!threadShouldExit())
    {
        wake.wait (1000);
        if (threadShouldExit())
            return;
        const auto now = counterMs();
        Timing copied;
        Ping pingNow = nullptr;
        {
            const juce::ScopedLock hold (serviceLock);
            copied = timing;
            pingNow = ping;
        }
        keepHeartbeat (now, copied, pingNow);
        // With the default timing the first scan comes 20 s after the thread starts and later ones
        // at least 60 s apart.
        if (now - threadStart >= static_cast<std::uint32_t> (copied.firstScanDelayMs)
            && (lastScan == 0 || now - lastScan >= static_cast<std::uint32_t> (copied.scanIntervalMs)))
        {
            lastScan = now == 0 ? 1 : now;
            try
            {
                scanDeadSessions (copied);
            }
            catch (...)
            {
            }
            // Outside the try block above, so stored envelopes are still handled when the scan
            // throws.
            flushOutbox (copied);
        }
        drainNotices (copied);
    }
}

// Each notice leaves the queue before it is sent, so one that throws is dropped rather than
// repeated. The lock covers only the removal, so reporting threads don't wait for a request.
void TelemetryService::drainNotices (const Timing& copied)
{
    for (;;)
    {
        ErrorNotice notice;
        {
            const juce::ScopedLock hold (noticeLock);
            if (notices.empty())
                return;
            notice = notices.front();
            notices.erase (notices.begin());
        }
        if (threadShouldExit())
            return;
        try
        {
            sendErrorDialog (notice);
        }
        catch (...)
        {
        }
        flushOutbox (copied);
    }
}

void TelemetryService::sendErrorDialog (const ErrorNotice& notice)
{
    const auto state = snapshot();
    const auto eventId = newEventId();
    auto event = buildErrorDialogEvent (notice, eventId, isoTime (wallMsNow()), state.config, state.installId);
    addHostExeTag (event, state.config.hostPath);
    addSourceCommitTag (event, state.config.sourceCommit);
    const auto logText = recentLogForReports();
    event.set ("breadcrumbs", logBreadcrumbs (logText));
    enqueueEvent (eventId, event, { { "corvane_log.txt", textHead (logText, 163840), "event.attachment", "text/plain" } }, 0);
}

std::string TelemetryService::envelopeUrl (bool& enabledOut, std::string& baseUrlOut) const
{
    {
        const juce::ScopedLock hold (serviceLock);
        enabledOut = delivery.enabled;
        baseUrlOut = delivery.baseUrl;
    }
    if (!enabledOut)
        return {};
    const auto& endpoint = errorEndpoint();
    const auto base = baseUrlOut.empty() ? "https://" + endpoint.host : baseUrlOut;
    return base + "/api/" + endpoint.project + "/envelope/";
}

bool TelemetryService::enqueueEvent (const std::string& eventId, const JsonValue& event, const std::vector<Attachment>& attachments, int deadSession)
{
    const auto envelope = buildEnvelope (eventId, isoTime (wallNow()), event, attachments);
    bool enabled = true;
    std::string baseUrl;
    const auto url = envelopeUrl (enabled, baseUrl);

    // Logged before the checks below, so the line also appears for events that are then not
    // stored. The second field is 2 for disabled delivery, 0 for the default endpoint and 1 for a
    // configured base URL.
    LogFields fields;
    fields.add (deadSession).add (!enabled ? 2 : (baseUrl.empty() ? 0 : 1)).add (static_cast<std::int64_t> (envelope.size()));
    fields.add (static_cast<std::int64_t> (attachments.size()));
    for (const auto& attachment : attachments)
        fields.add (static_cast<std::int64_t> (attachment.data.size()));
    logLine (formatLogLine (LogCode::envelopeQueued, fields, juce::String (eventId)));

    if (url.empty())
        return false;
    const auto folderNow = snapshot().folder;
    if (folderNow == juce::File())
        return false;
    writeUnwrittenEnvelopes (folderNow);
    const auto createdMs = wallNow();
    // While older envelopes wait in memory, the new one joins them without trying the disk, which
    // keeps the order. It keeps the creation time of this first attempt.
    if (!unwritten.empty() || !Outbox (folderNow).write (eventId, envelope, createdMs))
    {
        // With four already kept, the new event is refused and the older ones stay.
        if (unwritten.size() >= maxUnwrittenEnvelopes)
            return false;
        unwritten.push_back ({ eventId, envelope, createdMs });
        return true;
    }
    wake.signal();
    return true;
}

// An entry is erased only after its write succeeded, so a failure loses nothing.
void TelemetryService::writeUnwrittenEnvelopes (const juce::File& folderNow)
{
    Outbox outbox (folderNow);
    while (!unwritten.empty() && outbox.write (unwritten.front().eventId, unwritten.front().bytes, unwritten.front().createdMs))
        unwritten.erase (unwritten.begin());
}

void TelemetryService::flushOutbox (const Timing& copied)
{
    try
    {
        const auto state = snapshot();
        if (state.folder == juce::File())
            return;
        bool enabled = true;
        std::string baseUrl;
        OutboxPass pass;
        pass.url = envelopeUrl (enabled, baseUrl);
        pass.publicKey = errorEndpoint().publicKey;
        pass.sender = state.delivery.sender ? state.delivery.sender
                                            : [this] (const std::string& url, const std::vector<std::string>& headers, const std::string& body)
        { return postEnvelope (url, headers, body); };
        pass.log = [this] (const juce::String& line)
        { logLine (line); };
        pass.nowMs = [this]
        { return wallNow(); };
        pass.shouldStop = [this]
        { return threadShouldExit(); };
        pass.retryBaseMs = copied.retryBaseMs;
        // Envelopes held in memory go to disk first, so this same pass can pick them up.
        writeUnwrittenEnvelopes (state.folder);
        Outbox (state.folder).flush (pass);
    }
    catch (...)
    {
    }
}

int TelemetryService::postEnvelope (const std::string& url, const std::vector<std::string>& headers, const std::string& body)
{
    HttpOptions options;
    options.trustedCertificateFile = snapshot().delivery.trustedCertificateFile;
    {
        const juce::ScopedLock hold (serviceLock);
        // The clamp to between 1 ms and one hour keeps the narrowing to int in range and turns a
        // zero or negative setting into 1 ms.
        options.totalTimeoutMs = static_cast<int> (std::clamp<std::int64_t> (timing.requestLimitMs, 1, 3600000));
    }
    // By default a request may last 60 s, longer than the 45 s of deadAfterMs, so without this
    // callback the heartbeat could go stale during it.
    options.whileWaiting = [this]
    { keepHeartbeatDuringRequest(); };
    return http.post (url, headers, body, options).status;
}
} // namespace rev::telem
