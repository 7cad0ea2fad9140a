/*
 * Runs the telemetry service on temporary folders and checks what reaches the disk, the log
 * callback and a loopback server or recording sender. A typical test sets delivery, timing and
 * callbacks first, then calls start, then polls for the effect, because the work happens on the
 * service's own thread. Data that callbacks fill is guarded by a mutex and declared before the
 * service, so it outlives it. Fixed sleeps after a wait give surplus work time to show itself.
 * Further tests follow the service's lifetime through its marker files, the shared handle and the
 * end of the process.
 */
#include "telemetry/TelemetryService.h"

#include "core/logging/Logger.h"
#include "core/status/Diagnostics.h"
#include "testing/LoopbackServer.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/ScopedFileSizeLimit.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <mutex>

namespace rev::telem
{
namespace
{
// The host path matters beyond being reported: start refuses some executables, and this one is
// accepted.
TelemetryService::Config testConfig()
{
    TelemetryService::Config config;
    config.version = "1.01";
    config.format = "VST3";
    config.host = "Test Host";
    config.hostPath = "/opt/host/TestHost";
    config.os = "Linux";
    config.sourceCommit = "0123456789abcdef-dirty";
    return config;
}

// The condition is tested before the time, so it runs at least once even with a timeout of 0. The
// limit is looked at only between calls, so a slow condition can overrun it.
bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (10);
    }
    return true;
}

std::int64_t heartbeatOf (const juce::File& marker)
{
    size_t position = 0;
    const auto text = marker.loadFileAsString().toStdString();
    const auto parsed = parseJson (text, position);
    // Text that doesn't parse gives 0, which a caller waiting for a later heartbeat takes as not
    // there yet.
    return parsed ? parsed.value.get ("beatMs").asInt (0) : 0;
}
} // namespace

TEST (TelemetryService, ShortensTheSourceCommit)
{
    // The first 12 characters of the hash stay and the suffix is kept whole, so a build from
    // changed sources remains recognisable.
    EXPECT_EQ (sourceCommitTag ("0123456789abcdef-dirty"), "0123456789ab-dirty");
    EXPECT_EQ (sourceCommitTag ("0123456789abcdef"), "0123456789ab");
    // Seven characters with an upper-case letter are refused rather than passed on, and so is an
    // empty text.
    EXPECT_EQ (sourceCommitTag ("012345A"), "unknown");
    EXPECT_EQ (sourceCommitTag (""), "unknown");
}

TEST (TelemetryService, IsOneObjectWhileHeldAndANewOneAfterwards)
{
    {
        const SharedServiceHandle<TelemetryService> first, again;
        EXPECT_EQ (first.get(), again.get());
    }
    // Another holder in the same process would rightly keep the service alive, so its end is
    // checked only when the count is 0.
    if (SharedService<TelemetryService>::holders() == 0)
    {
        EXPECT_FALSE (SharedService<TelemetryService>::exists()) << "gone with the last holder";
    }
    const SharedServiceHandle<TelemetryService> later;
    EXPECT_FALSE (later->isStarted()) << "a new service, not started";
}

TEST (TelemetryService, NeverStartsInsideTheProductsOwnTools)
{
    testing::TempFolder folder;
    TelemetryService service;
    auto config = testConfig();
    // Only the path differs from testConfig(), so it alone must be what keeps the service from
    // starting.
    config.hostPath = "/opt/x/CORVANE_engine";
    service.start (config, folder.get());
    EXPECT_FALSE (service.isStarted());
}

TEST (TelemetryService, QueuesEachCodeOnceAndAtMostEightNotices)
{
    testing::TempFolder folder;
    // The mutex and the list come before the service, so they are destroyed after it and the
    // sender never touches dead objects.
    std::mutex lock;
    std::vector<std::string> bodies;
    TelemetryService service;
    TelemetryService::Delivery delivery;
    delivery.baseUrl = "https://127.0.0.1:1";
    delivery.sender = [&] (const std::string&, const std::vector<std::string>&, const std::string& body)
    {
        const std::lock_guard<std::mutex> hold (lock);
        bodies.push_back (body);
        return 200;
    };
    service.setDelivery (delivery);
    // Reported before start, so these notices must be held until the service runs. Eleven calls
    // bring ten different codes, 101 to 110; the repeated 101 is dropped, and so are 109 and 110,
    // which come after the eighth.
    service.reportErrorDialog (101, "Notice", {}, {});
    service.reportErrorDialog (101, "Notice", {}, {});
    for (int code = 102; code <= 110; ++code)
        service.reportErrorDialog (code, "Notice", {}, {});
    service.start (testConfig(), folder.get());
    ASSERT_TRUE (waitFor ([&]
                          {
                              const std::lock_guard<std::mutex> hold (lock);
                              return bodies.size() >= 8; },
                          10000));
    // The wait above ends at the eighth body; this pause lets a ninth arrive and fail the count.
    juce::Thread::sleep (1200);
    // Declared after the service, so the lock is released before the service is destroyed and a
    // sender still running can't wait for it forever.
    const std::lock_guard<std::mutex> hold (lock);
    ASSERT_EQ (bodies.size(), 8u);
    for (int code = 101; code <= 108; ++code)
        EXPECT_EQ (std::count_if (bodies.begin(), bodies.end(), [code] (const std::string& body)
                                  { return body.find ("\"fingerprint\": [\"error-code-" + std::to_string (code) + "\"]") != std::string::npos; }),
                   1)
            << code;
}

TEST (TelemetryService, WritesItsMarkerAndDeletesItOnlyAfterItsThreadEnded)
{
    testing::TempFolder folder;
    juce::File marker, log;
    {
        TelemetryService service;
        service.setDelivery ({ false, {}, {}, {}, {} });
        service.start (testConfig(), folder.get());
        // A second start on a running service must change nothing; the checks below still find one
        // marker and one log to follow.
        service.start (testConfig(), folder.get());
        ASSERT_TRUE (service.isStarted());
        ASSERT_TRUE (waitFor ([&]
                              { return service.markerFile().existsAsFile() && service.sessionLogFile().existsAsFile(); },
                              5000));
        // Copied out because the service is gone when the files are looked for again.
        marker = service.markerFile();
        log = service.sessionLogFile();
        EXPECT_TRUE (marker.getFileName().startsWith ("marker-"));
        EXPECT_EQ (service.installationId().size(), 32u);
    }
    EXPECT_FALSE (marker.exists());
    EXPECT_FALSE (log.exists());
    EXPECT_FALSE (marker.getSiblingFile (marker.getFileName() + ".exit").exists()) << "a clean end leaves no exit marker";
}

TEST (TelemetryService, CancelsAHangingDeliveryAtDestruction)
{
    testing::LoopbackServer server;
    // The answer hangs for 30 s, so a destructor that waited for it would miss the 2 s limit by
    // far.
    server.setScript ("[{\"hang\": 30}]");
    testing::TempFolder folder;
    juce::uint32 destroyedIn = 0;
    {
        auto service = std::make_unique<TelemetryService>();
        service->setDelivery ({ true, server.url(), {}, {}, {} });
        service->start (testConfig(), folder.get());
        service->reportErrorDialog (105, "Processing", {}, {});
        // The request must have reached the server first; otherwise the destructor would have no
        // delivery to cancel.
        ASSERT_TRUE (server.waitForRequests (1, 10000));
        const auto before = juce::Time::getMillisecondCounter();
        service.reset();
        destroyedIn = juce::Time::getMillisecondCounter() - before;
    }
    EXPECT_LT (destroyedIn, 2000u);
    const auto outbox = testing::sortedFileNames (folder.get().getChildFile ("outbox"));
    ASSERT_EQ (outbox.size(), 1u) << "the envelope waits for the next process";
    // The cancelled attempt shows in the file name, which now ends in .1.env, and the envelope
    // itself is kept.
    EXPECT_NE (outbox[0].find (".1.env"), std::string::npos);
}

TEST (TelemetryService, KeepsItsHeartbeatWhileATricklingServerIsCutAtTheRequestLimit)
{
    testing::LoopbackServer server;
    // 200 bytes at one every 0.5 s take 100 s. Bytes keep coming, so a limit on silence would not
    // end this request; only a limit on its whole length does.
    server.setScript ("[{\"trickle\": 0.5, \"length\": 200}, {\"status\": 200}]");
    testing::TempFolder folder;
    TelemetryService service;
    service.setDelivery ({ true, server.url(), {}, {}, {} });
    TelemetryService::Timing timing;
    // With a beat each second, an advance of 2000 ms fits into the 4 s allowed below. With the 500
    // ms pause that is 4.5 s after the request, well before its limit of 8 s, so the heartbeat is
    // seen moving while the request still runs.
    timing.markerIntervalMs = 1000;
    timing.requestLimitMs = 8000;
    service.setTiming (timing);
    service.start (testConfig(), folder.get());
    service.reportErrorDialog (105, "Processing", {}, {});
    ASSERT_TRUE (server.waitForRequests (1, testing::realWorkTimeoutMs));
    const auto sentAt = juce::Time::getMillisecondCounter();
    juce::Thread::sleep (500);
    const auto beatAtSend = heartbeatOf (service.markerFile());
    const auto outbox = folder.get().getChildFile ("outbox");
    EXPECT_TRUE (waitFor ([&]
                          { return heartbeatOf (service.markerFile()) >= beatAtSend + 2000; },
                          4000))
        << "the heartbeat moves while the request runs";
    // Exactly one envelope with .1.env in its name means that the first attempt ended without
    // success and nothing was lost.
    ASSERT_TRUE (waitFor ([&]
                          {
                              const auto names = testing::sortedFileNames (outbox);
                              return names.size() == 1 && names[0].find (".1.env") != std::string::npos; },
                          20000))
        << "the request was cut and the envelope waits for a retry";
    EXPECT_LT (juce::Time::getMillisecondCounter() - sentAt, 20000u) << "far sooner than the trickle's 100 s";
}

TEST (TelemetryService, SendsNoByteOfTheHomeTheLoginOrTheSongsName)
{
    const std::string home = "/opt/kraxl-home", login = "kx", song = "Kraxl Secret Demo";
    // Set before anything is logged or started, so that the service sees these values as the
    // user's own.
    const testing::ScopedEnvironmentVariable homeVariable ("HOME", home.c_str());
    const testing::ScopedEnvironmentVariable loginVariable ("USER", login.c_str());
    // The log lines are written before the report, so that the envelope can carry them. The song's
    // name, the home folder and the login each appear in text that would otherwise be sent.
    writeLogLine (formatLogLine (LogCode::importStarted, {}, juce::String (song + ".wav")));
    writeLogLine ("opened " + juce::String (home) + "/Music/" + juce::String (login) + "/take.wav");

    testing::LoopbackServer server;
    testing::TempFolder folder;
    TelemetryService service;
    service.setDelivery ({ true, server.url(), {}, {}, {} });
    service.start (testConfig(), folder.get());
    // The message and the extra field take different ways into the envelope, so each carries the
    // home folder.
    service.reportErrorDialog (106, "Import", "can't read " + home + "/" + login + "/x.wav", { { "file", home + "/a.wav" } });
    ASSERT_TRUE (server.waitForRequests (1, testing::realWorkTimeoutMs));

    // Puts a zero byte after each character, the UTF-16 little-endian form of ASCII text: "kx"
    // becomes k, 0, x, 0. A plain search would miss a secret stored that way.
    const auto wide = [] (const std::string& text)
    {
        std::string bytes;
        for (char c : text)
            bytes += { c, '\0' };
        return bytes;
    };
    for (const auto& request : server.requests())
    {
        EXPECT_NE (request.body.find ("FILE.wav"), std::string::npos) << "the import line went, without its name";
        // The login has only two letters and could turn up by chance in unrelated text, so it is
        // searched for between slashes.
        for (const auto& secret : { home, "/" + login + "/", song })
        {
            EXPECT_EQ (request.body.find (secret), std::string::npos) << secret;
            EXPECT_EQ (request.body.find (wide (secret)), std::string::npos) << secret;
        }
    }
}

TEST (TelemetryService, KeepsAFewEnvelopesInMemoryWhileTheDiskIsFullAndWritesThemLater)
{
    testing::LoopbackServer server;
    testing::TempFolder folder;
    std::mutex lock;
    std::vector<std::string> queued;
    TelemetryService service;
    service.setDelivery ({ true, server.url(), {}, {}, {} });
    service.setLogCallback ([&] (const juce::String& line)
                            {
                                const std::lock_guard<std::mutex> hold (lock);
                                // Keeps the last field of each such line, in the order of
                                // queueing. The end of the test looks for these texts in the
                                // request bodies to tell which envelopes survived.
                                if (line.startsWith ("D 0x0A40"))
                                    queued.push_back (line.fromLastOccurrenceOf (" | ", false, false).toStdString()); });
    TelemetryService::Timing timing;
    timing.firstScanDelayMs = 0;
    // A scan every 300 ms gives about three retries within the 1000 ms pause below, all while
    // writing still fails.
    timing.scanIntervalMs = 300;
    service.setTiming (timing);
    const auto outbox = folder.get().getChildFile ("outbox");
    {
        // No file can grow beyond 256 bytes in this block, which makes envelope writes fail as on
        // a full disk. Leaving the block lifts the limit.
        const testing::ScopedFileSizeLimit fullDisk (256);
        service.start (testConfig(), folder.get());
        for (int code = 111; code <= 116; ++code)
            service.reportErrorDialog (code, "Export", {}, {});
        // All six reports must be queued before the limit is lifted, or a late one could simply be
        // written to disk.
        ASSERT_TRUE (waitFor ([&]
                              {
                                  const std::lock_guard<std::mutex> hold (lock);
                                  return queued.size() == 6; },
                              testing::realWorkTimeoutMs));
        juce::Thread::sleep (1000);
        // A retry's temporary exists for a moment while its write fails; no envelope may stay.
        const auto names = testing::sortedFileNames (outbox);
        EXPECT_TRUE (std::none_of (names.begin(), names.end(), [] (const std::string& name)
                                   { return juce::String (name).endsWith (".env"); }))
            << "nothing could be written";
        EXPECT_TRUE (server.requests().empty());
    }
    ASSERT_TRUE (server.waitForRequests (TelemetryService::maxUnwrittenEnvelopes, testing::realWorkTimeoutMs));
    // Time for a surplus envelope to arrive, so that the exact count below means something.
    juce::Thread::sleep (1500);
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), TelemetryService::maxUnwrittenEnvelopes) << "a few are kept, the rest are lost";
    const std::lock_guard<std::mutex> hold (lock);
    // The list is in order of arrival, so the first maxUnwrittenEnvelopes entries must be sent
    // once each and the later ones not at all.
    for (size_t i = 0; i < queued.size(); ++i)
        EXPECT_EQ (std::count_if (requests.begin(), requests.end(), [&] (const testing::RecordedRequest& request)
                                  { return request.body.find (queued[i]) != std::string::npos; }),
                   i < TelemetryService::maxUnwrittenEnvelopes ? 1 : 0)
            << "the oldest are kept: " << i;
}

TEST (TelemetryService, LeavesAnExitMarkerWhenTheProcessEndsWithoutDestroyingIt)
{
    // The child process runs this test again up to the statement, so the folder has a fixed name.
    const auto path = testing::testOutputFolder().getChildFile ("exit-marker-session");
    // A marker left by an earlier run would spoil the count of one below.
    path.deleteRecursively();
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // std::exit runs the handlers registered for the end of the process, and the exit marker
    // depends on such a step because no destructor of the service runs.
    EXPECT_EXIT (
        {
            static auto* service = new TelemetryService(); // never destroyed, like a host that quits without unloading
            service->setDelivery ({ false, {}, {}, {}, {} });
            service->start (testConfig(), path);
            while (!service->markerFile().existsAsFile())
                juce::Thread::sleep (10);
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
    // The pattern ends in .json, so the exit marker, named after the marker with .exit appended,
    // isn't counted.
    const auto markers = path.findChildFiles (juce::File::findFiles, false, "marker-*.json");
    ASSERT_EQ (markers.size(), 1);
    const auto exit = markers[0].getSiblingFile (markers[0].getFileName() + ".exit");
    EXPECT_TRUE (exit.existsAsFile());
    // The file's presence is the whole message; it has no content.
    EXPECT_EQ (exit.getSize(), 0);
}

TEST (TelemetryService, MeasuresAStalledMessageThread)
{
    testing::TempFolder folder;
    // Atomic because the test thread sets it while the ping reads it elsewhere, and static so that
    // the lambda needs no capture.
    static std::atomic<bool> answering{ false };
    TelemetryService service;
    service.setDelivery ({ false, {}, {}, {}, {} });
    TelemetryService::Timing timing;
    timing.stallThresholdMs = 1500;
    service.setTiming (timing);
    // Returning true without an answer plays a message thread that accepts the ping but never gets
    // to it.
    service.setMainThreadPing ([]
                               {
                                   if (answering.load())
                                       diag::answerMainThreadPing();
                                   return true; });
    service.start (testConfig(), folder.get());
    // The threshold is 1500 ms, so waiting for 2000 shows that the measured time goes on growing
    // after the stall is noticed.
    EXPECT_TRUE (waitFor ([&]
                          { return service.stallMs() >= 2000; },
                          8000));
    answering = true;
    // The flag only helps pings still to come; this call answers the one already waiting.
    diag::answerMainThreadPing();
    EXPECT_TRUE (waitFor ([&]
                          { return service.stallMs() == 0; },
                          4000));
}
} // namespace rev::telem
