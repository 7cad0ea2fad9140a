#pragma once

#include "core/realtime/SharedService.h"
#include "core/text/JsonValue.h"
#include "telemetry/CrashRecord.h"
#include "telemetry/EventFormat.h"
#include "telemetry/HttpPost.h"
#include "telemetry/Outbox.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rev::telem
{
/** The short commit text of the build for tags: 7 to 40 lower-case hex digits cut to 12, keeping a
    "-dirty" suffix; "unknown" for anything else. */
std::string sourceCommitTag (const std::string& commit);

/** The process's client of the error-reporting endpoint: one object serves every processor of
    the process while any holds it (SharedServiceHandle<TelemetryService>). Its thread "corvane-telemetry" keeps this session's marker and heartbeat, measures
    stalls of the message thread, turns queued error notices into events and delivers the outbox.
    The message thread holds and starts it and hands it notices; any thread may drop the last
    holder, whose destructor cancels a request in flight, joins the thread and only then deletes
    the marker and the session log. */
class TelemetryService : private juce::Thread
{
public:
    struct Config
    {
        std::string version;
        std::string format;
        std::string host;
        std::string hostPath;
        std::string os;
        bool crashSdk = false;
        std::int64_t pid = 0;
        std::int64_t launchMs = 0;
        std::string sourceCommit;
        std::string sessionId;
    };

    struct Timing
    {
        std::int64_t markerIntervalMs = 30000;
        std::int64_t firstScanDelayMs = 20000;
        std::int64_t scanIntervalMs = 60000;
        std::int64_t deadAfterMs = 45000;
        std::int64_t recordWaitMs = 300000;
        std::int64_t recheckMs = 90000;
        std::int64_t retryBaseMs = 60000;
        std::int64_t stallThresholdMs = 10000;
        /** One request at most, whatever the server does (the stall window alone lets a byte a
            second keep it open). */
        std::int64_t requestLimitMs = 60000;
    };

    struct ErrorNotice
    {
        int code = 0;
        std::string where;
        std::string message;
        std::vector<std::pair<std::string, std::string>> tags;
    };

    /** Where envelopes go. By default the configured endpoint over https through the service's own
        client; tests point it at a loopback server, trust its certificate and move the clock. */
    struct Delivery
    {
        bool enabled = true;
        std::string baseUrl;
        EnvelopeSender sender;                     // empty: the service's own https client
        std::string trustedCertificateFile;        // for the service's own client; empty: the system's
        std::function<std::int64_t()> wallClockMs; // empty: the system clock
    };

    /** Where the dead-session scan looks for crash records; empty lists and a null database take
        the defaults (the hosts' own folders, the XDG data folder's report folders and "SentryDB"
        beside the telemetry folder). `platform` -1 or 1 reads Windows Error Reports, anything
        else Apple reports. */
    struct RecordSearch
    {
        std::vector<juce::File> werRoots;
        int platform = -1;
        std::vector<juce::File> hostDumpFolders;
        juce::File sentryDb;
    };

    using Ping = bool (*)();

    TelemetryService();
    ~TelemetryService() override;
    TelemetryService (const TelemetryService&) = delete;
    TelemetryService& operator= (const TelemetryService&) = delete;

    /** Copies the configuration and starts the thread, once; nothing inside the product's own
        tools. The service counts as started only when its thread runs. Message thread. */
    void start (const Config& config, const juce::File& telemetryFolder);
    bool isStarted() const;

    /** Installs the main-thread ping when none is installed. */
    void setMainThreadPing (Ping ping);

    /** Queues a notice unless its code was queued before or eight were queued already. */
    void reportErrorDialog (int code, const std::string& where, const std::string& message, const std::vector<std::pair<std::string, std::string>>& tags);

    void noteTeardown (bool begin);
    int teardownDepth() const noexcept { return teardowns.load(); }
    std::int64_t teardownStartMs() const noexcept { return teardownMs.load(); }

    /** Before start: where envelopes go, and the schedule (tests shorten it). */
    void setDelivery (Delivery delivery);
    void setTiming (const Timing& timing);
    void setRecordSearch (RecordSearch search);
    /** Before start: where the service's finished log lines go (the logger by default). */
    void setLogCallback (std::function<void (const juce::String&)> callback);

    /** One scan of the telemetry folder for dead sessions: clean-up by age, then each dead marker
        reported once (claimed by a rename under a lock) as a crash or an unclean exit, at most
        three events a scan. Telemetry thread (tests call it directly). */
    void scanDeadSessions (const Timing& timing);

    /** The crash record of a dead session outside the crash database; true when filled. */
    bool findDeadSessionRecord (const JsonValue& marker, law::Window window, const std::string& sentRecords, FoundRecord& record) const;

    /** Queue the crash or unclean-exit event of a dead session; true when queued. */
    bool sendCrashEvent (const JsonValue& marker, const FoundRecord& record, const juce::File& logFile);
    bool sendUncleanExitEvent (const JsonValue& marker, const juce::File& logFile);

    /** The endpoint address; "" when delivery is disabled. */
    std::string envelopeUrl (bool& enabledOut, std::string& baseUrlOut) const;

    /** The envelopes kept in memory while the outbox can't be written. */
    static constexpr size_t maxUnwrittenEnvelopes = 4;

    /** Builds the envelope of an event and stores it in the outbox, or, while the outbox can't be
        written (a full disk, a read-only folder), keeps it in memory, a few at most, until a later
        write or pass stores it; true when stored or kept. Telemetry thread. */
    bool enqueueEvent (const std::string& eventId, const JsonValue& event, const std::vector<Attachment>& attachments, int deadSession);

    /** One outbox pass. Telemetry thread. */
    void flushOutbox (const Timing& timing);

    /** The default sender: one POST through the service's client within Timing::requestLimitMs,
        keeping the heartbeat while it waits; cancelled by the destructor. Telemetry thread. */
    int postEnvelope (const std::string& url, const std::vector<std::string>& headers, const std::string& body);

    juce::File markerFile() const;
    juce::File sessionLogFile() const;
    std::string installationId() const;
    std::int64_t stallMs() const noexcept { return stall.load(); }

private:
    struct Snapshot;
    void run() override;
    void beginSession();
    void writeMarker();
    void checkStall (const Timing& timing, Ping ping);
    bool shouldWriteMarker (std::uint32_t now, std::uint32_t lastWrite, const Timing& timing);
    /** The stall check and the heartbeat, on their own schedule: from the loop's wakes and, while
        a request runs, from its waits, so that a busy sender never looks dead. */
    void keepHeartbeat (std::uint32_t now, const Timing& timing, Ping ping);
    void keepHeartbeatDuringRequest();
    void drainNotices (const Timing& copied);
    void sendErrorDialog (const ErrorNotice& notice);
    void logLine (const juce::String& line) const;
    std::int64_t wallNow() const;
    Snapshot snapshot() const;

    struct Sighting
    {
        std::int64_t beatMs = 0;
        std::int64_t seenMs = 0;
    };
    struct DeadSession;
    void cleanUpFolder (const juce::File& folderNow, const juce::File& ownLog, std::int64_t nowMs) const;
    /** Handles one marker of another session; true when an event was queued. */
    bool handleMarker (const juce::File& markerNow, const Timing& timing, int sentThisScan);
    bool decideVerdict (DeadSession& session, const Timing& timing);
    int reportClaimed (DeadSession& session);
    void searchRecord (DeadSession& session) const;
    void logDeadSession (int verdict, int kind, int outcome) const;
    /** Writes the envelopes kept in memory into the outbox, oldest first, until one fails. */
    void writeUnwrittenEnvelopes (const juce::File& folderNow);

    struct UnwrittenEnvelope
    {
        std::string eventId;
        std::string bytes;
        std::int64_t createdMs = 0;
    };
    std::vector<UnwrittenEnvelope> unwritten; // telemetry thread only

    mutable juce::CriticalSection serviceLock; // guards what the service lock's fields below hold
    juce::CriticalSection noticeLock;          // guards notices, reportedCodes, noticeCount
    bool started = false;
    Config config;
    std::string installId;
    juce::File folder;
    juce::File marker;
    juce::File sessionLog;
    std::int64_t startMs = 0;
    Timing timing;
    Delivery delivery;
    Ping ping = nullptr;
    std::function<void (const juce::String&)> logCallback;
    RecordSearch search;

    std::map<std::string, Sighting> recheck; // telemetry thread only

    juce::WaitableEvent wake;
    std::atomic<int> teardowns{ 0 };
    std::atomic<std::int64_t> teardownMs{ 0 };
    std::atomic<bool> forceMarker{ false };
    std::int64_t logLinesAtWrite = 0;  // telemetry thread only
    std::uint32_t lastMarkerWrite = 0; // telemetry thread only; counter ms, 0 before the first write
    std::uint32_t lastBeatCheck = 0;   // telemetry thread only; counter ms

    std::vector<ErrorNotice> notices;
    std::vector<int> reportedCodes;
    int noticeCount = 0;

    // Stall measurement: telemetry thread only, except stall (read by tests).
    std::int64_t lastPingCheckMs = 0;
    std::uint32_t lastPingCount = 0;
    std::atomic<std::int64_t> stall{ 0 };

    HttpClient http;
};
} // namespace rev::telem
