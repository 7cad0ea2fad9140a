/*
 * Tests how a running service finds sessions that died and reports each of them once. Marker
 * files, logs and crash records are written into a temporary folder, or left there by child
 * processes, and ScanFixture then runs the scans on demand. Envelopes end up in the fixture's own
 * list or at a loopback server, while log lines with the code 0x0A42 show how a marker was judged.
 * A session with a matching crash record can be reported by the first scan that sees it; one
 * without a record needs a later sighting. The last test lets four processes scan one folder at
 * the same time.
 */
#include "telemetry/CrashEvents.h"
#include "telemetry/SessionMarkers.h"
#include "telemetry/TelemetryService.h"

#include "CrashFixtures.h"
#include "platform/process/ChildProcess.h"
#include "testing/LoopbackServer.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <gtest/gtest.h>

#include <csignal>

#include <mutex>
#include <regex>
#include <set>
#include <thread>

namespace rev::telem
{
namespace
{
std::int64_t nowMs()
{
    return juce::Time::currentTimeMillis();
}

/** The events (objects with a "level") of an envelope body. */
std::vector<JsonValue> eventsIn (const std::string& body)
{
    std::vector<JsonValue> events;
    std::size_t start = 0;
    while (start < body.size())
    {
        auto end = body.find ('\n', start);
        // The last line may lack its newline; it then runs to the end of the body, and the next
        // start lies past the size, which ends the loop.
        if (end == std::string::npos)
            end = body.size();
        std::size_t at = 0;
        const auto line = std::string_view (body).substr (start, end - start);
        auto parsed = parseJson (line, at);
        // Envelope headers and attachment bytes share the body with the events. Lines that do not
        // parse, or have no text under "level", are passed over.
        if (parsed && parsed.value.get ("level").kind() == JsonKind::string)
            events.push_back (parsed.value);
        start = end + 1;
    }
    return events;
}

/** A running service on a private telemetry folder whose dead-session scans the test drives;
    its envelopes go to a sender that keeps them. */
struct ScanFixture
{
    // Declared first because folder is built from it, and so destroyed last, after the service
    // that works inside it.
    testing::TempFolder home;
    juce::File folder = home / "telemetry";
    TelemetryService::Timing timing;
    TelemetryService service;
    mutable std::mutex lock;
    std::vector<std::string> lines;  // under lock
    std::vector<std::string> bodies; // under lock

    /** With a server's address and usesRealClient, envelopes go to that server through the
        service's own client. */
    explicit ScanFixture (std::string baseUrl = "http://127.0.0.1:9", bool usesRealClient = false)
    {
        folder.createDirectory();
        // An hour's delay keeps the service's own first scan out of the test, so the calls to
        // scan() decide what happens. A recheck time of 0 lets a second scan follow the first
        // without waiting.
        timing.firstScanDelayMs = 3600000;
        timing.recheckMs = 0;
        service.setTiming (timing);
        TelemetryService::Delivery delivery;
        delivery.baseUrl = std::move (baseUrl);
        // Stands in for the network: it keeps the body and answers 200, so the service takes the
        // envelope as delivered. The lock is needed because the service may call it from another
        // thread.
        delivery.sender = [this] (const std::string&, const std::vector<std::string>&, const std::string& body)
        {
            const std::lock_guard<std::mutex> hold (lock);
            bodies.push_back (body);
            return 200;
        };
        // With an empty sender the service falls back to its own client, which then posts to
        // baseUrl.
        if (usesRealClient)
            delivery.sender = {};
        service.setDelivery (delivery);
        service.setLogCallback ([this] (const juce::String& line)
                                {
                                    const std::lock_guard<std::mutex> hold (lock);
                                    lines.push_back (line.toStdString()); });
        TelemetryService::RecordSearch search;
        // All three places lie below the temporary home, so crash records that happen to exist on
        // the machine cannot match a test session. They are set before start().
        search.hostDumpFolders = { home / "dumps" };
        search.werRoots = { home / "wer" };
        search.sentryDb = home / "SentryDB";
        service.setRecordSearch (search);
        TelemetryService::Config config;
        config.version = "1.01";
        config.format = "VST3";
        config.host = "Scanner";
        config.hostPath = "/opt/host/Scanner";
        config.os = "Linux";
        service.start (config, folder);
        // The service's own marker shows that it is up. The wait lasts at most 500 * 10 ms = 5 s
        // and then goes on without failing.
        for (int i = 0; i < 500 && !service.markerFile().existsAsFile(); ++i)
            juce::Thread::sleep (10);
    }

    // Runs a scan and the delivery on the calling thread, so lines and bodies hold the result when
    // it returns. It passes the fixture's timing, so a test that changes the timing must change
    // this copy too.
    void scan()
    {
        service.scanDeadSessions (timing);
        service.flushOutbox (timing);
    }

    /** The (verdict, kind, outcome) of every dead-session line so far. */
    std::vector<std::array<int, 3>> outcomes() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        std::vector<std::array<int, 3>> found;
        // A line containing "0x0A42 0 5 0" gives { 0, 5, 0 }: verdict, kind and outcome. Lines
        // with other codes are left out.
        const std::regex pattern ("0x0A42 (\\d+) (\\d+) (\\d+)");
        for (const auto& line : lines)
        {
            std::smatch match;
            if (std::regex_search (line, match, pattern))
                found.push_back ({ std::stoi (match[1]), std::stoi (match[2]), std::stoi (match[3]) });
        }
        return found;
    }

    std::vector<JsonValue> events() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        std::vector<JsonValue> all;
        for (const auto& body : bodies)
            for (auto& event : eventsIn (body))
                all.push_back (std::move (event));
        return all;
    }

    std::vector<std::string> sentBodies() const
    {
        const std::lock_guard<std::mutex> hold (lock);
        return bodies;
    }
};

// What a test marker says about its session. The defaults describe one that ran 100 s and fell
// silent 400 s ago, long enough to be reported without a crash record. Tests fill it by position,
// so a new field belongs at the end.
struct MarkerSpec
{
    std::string id;
    std::int64_t beatAgoMs = 400000;
    std::int64_t lengthMs = 100000;
    std::string format = "VST3";
    std::string hostPath = "/opt/host/DeadHost";
    bool crashSdk = false;
    std::int64_t pid = 0;
    bool withBeat = true;
    std::string logFile; // empty: the session's own log
};

// Writes the marker with a given heartbeat time, from which the start is counted back. Tests use
// this form when a crash record must carry the same time, or when the heartbeat lies in the
// future.
juce::File writeMarkerFile (const juce::File& folder, const MarkerSpec& spec, std::int64_t beatMs)
{
    auto marker = JsonValue::makeObject();
    marker.set ("hostPath", jsonText (spec.hostPath));
    marker.set ("host", jsonText ("Dead Host 1.0"));
    marker.set ("format", jsonText (spec.format));
    marker.set ("version", jsonText ("1.01"));
    marker.set ("releasePrefix", jsonText ("corvane@"));
    marker.set ("startMs", jsonInt (beatMs - spec.lengthMs));
    if (spec.withBeat)
        marker.set ("beatMs", jsonInt (beatMs));
    marker.set ("logFile", jsonText (spec.logFile.empty() ? folder.getChildFile ("log-" + spec.id + ".txt").getFullPathName().toStdString() : spec.logFile));
    marker.set ("crashSdk", JsonValue::fromBool (spec.crashSdk));
    marker.set ("sourceCommit", jsonText ("0123456789ab"));
    // A pid of 0 leaves the key out, so the session cannot be matched to a record by its process
    // id.
    if (spec.pid > 0)
        marker.set ("pid", jsonInt (spec.pid));
    const auto file = folder.getChildFile ("marker-" + spec.id + ".json");
    file.replaceWithText (marker.toJson());
    return file;
}

juce::File writeMarkerFile (const juce::File& folder, const MarkerSpec& spec)
{
    return writeMarkerFile (folder, spec, nowMs() - spec.beatAgoMs);
}

/** A host minidump naming the product for the session of `pid`, written at `timeMs`. */
void writeHostDump (const juce::File& folder, const std::string& name, std::uint32_t pid, std::int64_t timeMs)
{
    fixtures::DumpSpec spec;
    // Minidumps store whole seconds, so a timeMs that is not a multiple of 1000 would come out
    // slightly before the heartbeat.
    spec.timeStamp = static_cast<std::uint32_t> (timeMs / 1000);
    spec.processId = pid;
    // Declares the process id valid but not the creation time, so the reader reports the latter as
    // 0.
    spec.miscFlags = 1;
    // The second module lies in the product's bundle, which is what lets the report say that the
    // product was loaded.
    spec.modules = { "/opt/host/DeadHost", "/usr/lib/vst3/Corvane.vst3/Contents/x86_64-linux/Corvane.so" };
    const auto bytes = fixtures::minidump (spec);
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (bytes.data(), bytes.size());
}

int countOutcome (const std::vector<std::array<int, 3>>& outcomes, int outcome)
{
    return static_cast<int> (std::count_if (outcomes.begin(), outcomes.end(), [outcome] (const auto& o)
                                            { return o[2] == outcome; }));
}
} // namespace

TEST (SessionMarkers, NamesKeysAndSentRecords)
{
    EXPECT_EQ (markerNameForLog ("log-ab12.txt"), "marker-ab12.json");
    // An id must stand between "log-" and ".txt". Without one, or with another prefix, there is no
    // marker name.
    EXPECT_EQ (markerNameForLog ("log-.txt"), "");
    EXPECT_EQ (markerNameForLog ("lag-ab12.txt"), "");
    EXPECT_EQ (sessionKey ("marker-x.json", 12), "session marker-x.json 12");
    EXPECT_TRUE (textHasLine ("a\r\nb\n", "a"));
    EXPECT_FALSE (textHasLine ("ab\n", "a"));

    std::string text;
    // The list is filled to its limit of 256 keys. One more must push out the oldest, key0, and
    // the carriage returns must go as well.
    for (int i = 0; i < 256; ++i)
        text += "key" + std::to_string (i) + "\r\n";
    const auto next = withSentRecord (text, "new");
    EXPECT_EQ (std::count (next.begin(), next.end(), '\n'), 256);
    // The newline in the search text matters: without it, key01 or similar names could match, and
    // with it key10 does not.
    EXPECT_EQ (next.find ("key0\n"), std::string::npos);
    EXPECT_EQ (next.find ('\r'), std::string::npos);
    EXPECT_EQ (next.substr (next.size() - 4), "new\n");
}

TEST (SessionMarkers, ADeadSessionLogMustBeItsOwnLogInTheFolder)
{
    testing::TempFolder home;
    const auto folder = home / "telemetry";
    const auto marker = folder.getChildFile ("marker-ab.json");
    // The log path comes from the marker's text, so it counts only if it leads to the log with the
    // marker's own id directly in the telemetry folder. The path with ".." is resolved first and
    // ends at that file, so it is accepted; a relative name is not.
    const struct
    {
        juce::String path;
        bool used;
    } cases[] = {
        { folder.getChildFile ("log-ab.txt").getFullPathName(), true },
        { folder.getChildFile ("log-cd.txt").getFullPathName(), false },
        { home.get().getChildFile ("log-ab.txt").getFullPathName(), false },
        { folder.getChildFile ("sub").getChildFile ("log-ab.txt").getFullPathName(), false },
        { folder.getFullPathName() + "/../telemetry/log-ab.txt", true },
        { "/etc/passwd", false },
        { "log-ab.txt", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (deadSessionLogFile (folder, marker, c.path.toStdString()) != juce::File(), c.used) << c.path;
}

TEST (SessionMarkers, SentRecordsKeepTheKeysOfEveryWriter)
{
    testing::TempFolder home;
    std::vector<std::thread> writers;
    // Four writers with 25 keys each make 100, well below the limit of 256, so a missing key means
    // a lost update and not a trimmed list.
    for (int w = 0; w < 4; ++w)
        writers.emplace_back ([&home, w]
                              {
                                  for (int i = 0; i < 25; ++i)
                                      EXPECT_TRUE (addSentRecord (home.get(), "w" + std::to_string (w) + "-" + std::to_string (i))); });
    for (auto& writer : writers)
        writer.join();
    const auto text = loadSentRecords (home.get());
    for (int w = 0; w < 4; ++w)
        for (int i = 0; i < 25; ++i)
            EXPECT_TRUE (textHasLine (text, "w" + std::to_string (w) + "-" + std::to_string (i)));
}

TEST (SessionMarkers, ALockFileLeftByADeadWriterDoesNotBlockTheNext)
{
    testing::TempFolder home;
    // A writer that died leaves its lock file behind, fresh; only a live holder may block.
    ASSERT_TRUE (home.get().getChildFile ("sent-records.txt.lock").replaceWithText ("x"));
    ASSERT_TRUE (addSentRecord (home.get(), "after-crash"));
    EXPECT_TRUE (textHasLine (loadSentRecords (home.get()), "after-crash"));
}

TEST (LogTail, PresentMissingEmptyAndStale)
{
    auto marker = JsonValue::makeObject();
    const std::int64_t beat = 1700000000000;
    marker.set ("beatMs", jsonInt (beat));
    // The states are 0 for a usable tail, 1 for a missing log, 2 for one without content worth
    // sending and 3 for a stale one. Stale means last written more than 60000 ms before the
    // heartbeat; exactly 60000 still passes. A log with nothing but L and W lines counts as empty.
    const struct
    {
        const char* label;
        SessionLog log;
        int state;
    } cases[] = {
        { "missing", {}, 1 },
        { "present at 60000 ms", { true, "hello", 5, beat - 60000 }, 0 },
        { "stale at 60001 ms", { true, "hello", 5, beat - 60001 }, 3 },
        { "blank", { true, " \r\n\t", 4, beat }, 2 },
        { "only L and W lines", { true, "2026-01-01 00:00:00.000  L 0x0101 1\nW 0x0102\n", 40, beat }, 2 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (inspectLogTail (marker, c.log).state, c.state) << c.label;
    EXPECT_EQ (inspectLogTail (marker, { true, "hello", 5, beat - 61000 }).silenceMs, 61000);

    testing::TempFolder home;
    const auto big = home / "log-big.txt";
    // This is one byte more than 1 MiB, or 1048576 bytes.
    big.replaceWithText (juce::String::repeatedString ("x", 1048577));
    EXPECT_FALSE (readSessionLog (big).exists) << "a log above 1 MiB counts as missing";
    EXPECT_FALSE (readSessionLog (home.get()).exists);
}

TEST (DeadSessions, OutcomesOfOneFolder)
{
    // One folder holds a marker for each way a session can be judged, and the scans must tell them
    // apart. The sessions differ in one property each, such as their age, their length or a
    // missing heartbeat.
    ScanFixture fixture;
    const auto& folder = fixture.folder;
    // A heartbeat 44 s old is just under the 45 s after which a session counts as dead, so this
    // marker must survive every scan.
    writeMarkerFile (folder, { "a1", 44000 });
    writeMarkerFile (folder, { "b2", 400000, 59000 });
    // The empty file beside the marker, with ".exit" added to its name, tells that the session
    // ended properly.
    writeMarkerFile (folder, { "c3" }).getSiblingFile ("marker-c3.json.exit").create();
    writeMarkerFile (folder, { "d4", 400000, 100000, "Standalone", "/opt/Corvane/Corvane", true });
    writeMarkerFile (folder, { "e5", 400000, 100000, "VST3", "/opt/x/CORVANE_render" });
    const auto unclean = writeMarkerFile (folder, { "f6" });
    folder.getChildFile ("log-f6.txt").replaceWithText ("2026-01-01 00:00:00.000  D 0x0703 104\n");
    // The log was last written 70 s before the heartbeat, which is over the 60 s limit. The
    // event's log_tail is therefore "stale".
    folder.getChildFile ("log-f6.txt").setLastModificationTime (juce::Time (nowMs() - 400000 - 70000));
    folder.getChildFile ("marker-g7.json").replaceWithText ("not json");
    const auto noBeatOld = writeMarkerFile (folder, { "h8", 0, 0, "VST3", "/opt/host/DeadHost", false, 0, false });
    // Without a heartbeat the age of the marker file decides: at 25 hours it is removed, while the
    // fresh one of i9 stays.
    noBeatOld.setLastModificationTime (juce::Time (nowMs() - 25 * 3600000LL));
    const auto noBeatNew = writeMarkerFile (folder, { "i9", 0, 0, "VST3", "/opt/host/DeadHost", false, 0, false });
    // A heartbeat two days ahead cannot be trusted as a time of death. The marker's file is 25
    // hours old, and it is removed without an event.
    const auto futureBeat = writeMarkerFile (folder, MarkerSpec{ "j10" }, nowMs() + 2 * 86400000LL);
    futureBeat.setLastModificationTime (juce::Time (nowMs() - 25 * 3600000LL));

    fixture.scan();
    EXPECT_FALSE (folder.getChildFile ("marker-e5.json").exists());
    EXPECT_FALSE (folder.getChildFile ("marker-g7.json").exists());
    EXPECT_TRUE (unclean.existsAsFile()); // first sighting only
    // The second scan may report the session that the first one merely noted. The third shows that
    // it is not reported again, since a single event is expected in the end.
    fixture.scan();
    fixture.scan();

    const auto outcomes = fixture.outcomes();
    EXPECT_EQ (countOutcome (outcomes, 6), 1);
    EXPECT_EQ (countOutcome (outcomes, 2), 1);
    EXPECT_EQ (countOutcome (outcomes, 1), 1);
    EXPECT_EQ (countOutcome (outcomes, 3), 1);
    EXPECT_EQ (countOutcome (outcomes, 0), 1);
    EXPECT_TRUE (folder.getChildFile ("marker-a1.json").existsAsFile());
    EXPECT_FALSE (noBeatOld.exists());
    EXPECT_TRUE (noBeatNew.existsAsFile());
    EXPECT_FALSE (futureBeat.exists());
    EXPECT_FALSE (unclean.exists());
    EXPECT_FALSE (folder.getChildFile ("log-f6.txt").exists());
    // The sent key is stored before the marker and the log are gone for good, so a marker that
    // came back would be recognised.
    EXPECT_NE (loadSentRecords (folder).find ("session marker-f6.json "), std::string::npos);

    const auto events = fixture.events();
    ASSERT_EQ (events.size(), 1u);
    const auto& event = events[0];
    EXPECT_EQ (event.get ("level").asString(), "error");
    EXPECT_EQ (event.get ("tags").get ("kind").asString(), "unclean-exit");
    EXPECT_EQ (event.get ("tags").get ("log_tail").asString(), "stale");
    EXPECT_EQ (event.get ("tags").get ("host_exe").asString(), "DeadHost");
    // The marker's start lies lengthMs = 100000 before its heartbeat, which makes 100 s.
    EXPECT_EQ (event.get ("extra").get ("session_seconds").asInt (0), 100);
    EXPECT_EQ (event.get ("fingerprint").at (0).asString(), "unclean-exit");
}

TEST (DeadSessions, CrashRecordsAtTheHeartbeatAreReportedAtOnceThreeAScan)
{
    ScanFixture fixture;
    // Rounded down to a whole second because the dump's time stamp has no finer unit:
    // 1700000123456 gives 1700000023000. At 100 s the session counts as dead but is far from the
    // 300 s needed without a record.
    const auto beat = (nowMs() / 1000 - 100) * 1000;
    for (int i = 0; i < 4; ++i)
    {
        MarkerSpec spec{ "c" + std::to_string (i) };
        spec.pid = 100 + i;
        writeMarkerFile (fixture.folder, spec, beat);
        writeHostDump (fixture.home / "dumps", "crash" + std::to_string (i) + ".dmp", static_cast<std::uint32_t> (100 + i), beat);
    }
    MarkerSpec early{ "early" };
    early.pid = 200;
    writeMarkerFile (fixture.folder, early, beat);
    // The pid fits, but this dump is 2 s older than the heartbeat. The session was still alive
    // then, so the dump cannot be the record of its end.
    writeHostDump (fixture.home / "dumps", "early.dmp", 200, beat - 2000);

    fixture.scan();
    EXPECT_EQ (fixture.events().size(), 3u);
    // Of five markers three are reported; the fourth crash and the early one remain, and exactly
    // one line has outcome 4.
    EXPECT_EQ (countOutcome (fixture.outcomes(), 4), 1);
    fixture.scan();
    const auto events = fixture.events();
    ASSERT_EQ (events.size(), 4u);
    EXPECT_TRUE (fixture.folder.getChildFile ("marker-early.json").existsAsFile()); // waits for 300 s of silence
    for (const auto& event : events)
    {
        EXPECT_EQ (event.get ("level").asString(), "fatal");
        EXPECT_EQ (event.get ("platform").asString(), "native");
        EXPECT_EQ (event.get ("tags").get ("crash_record").asString(), "host-minidump");
        EXPECT_EQ (event.get ("tags").get ("corvane_in_report").asString(), "yes");
        EXPECT_EQ (event.get ("extra").get ("crash_record_match").asString(), "pid");
        // Unlike an unclean exit, a crash with a minidump carries no fingerprint of its own.
        EXPECT_EQ (event.get ("fingerprint").kind(), JsonKind::null);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (textHasLine (loadSentRecords (fixture.folder), recordKey ("crash" + std::to_string (i) + ".dmp", beat)));
}

TEST (DeadSessions, ALogOutsideTheFolderIsNeverReadOrSent)
{
    ScanFixture fixture;
    const auto secret = fixture.home / "secret.txt";
    secret.replaceWithText ("TOP-SECRET-CONTENT\n");
    MarkerSpec spec{ "s1" };
    spec.logFile = secret.getFullPathName().toStdString();
    writeMarkerFile (fixture.folder, spec);
    // Without a crash record the session is reported at its second sighting, hence two scans.
    fixture.scan();
    fixture.scan();
    const auto bodies = fixture.sentBodies();
    ASSERT_EQ (bodies.size(), 1u);
    EXPECT_EQ (bodies[0].find ("TOP-SECRET"), std::string::npos);
    EXPECT_EQ (fixture.events().at (0).get ("tags").get ("log_tail").asString(), "missing");
    // A session's own log is deleted after its report, so a file outside must also be spared from
    // that.
    EXPECT_TRUE (secret.existsAsFile());
}

TEST (DeadSessions, ACrashReportSendsNoByteOfTheHomeTheLoginOrTheSongsName)
{
    const std::string home = "/opt/kraxl-home", login = "kx", song = "Kraxl Secret Demo";
    // The variables are set before the fixture is built, so the service runs with them from its
    // start, and they are restored after it is gone.
    const testing::ScopedEnvironmentVariable homeVariable ("HOME", home.c_str());
    const testing::ScopedEnvironmentVariable loginVariable ("USER", login.c_str());
    testing::LoopbackServer server;
    ScanFixture fixture (server.url(), true);
    const auto beat = (nowMs() / 1000 - 100) * 1000;
    MarkerSpec spec{ "leak" };
    spec.pid = 321;
    writeMarkerFile (fixture.folder, spec, beat);
    fixtures::DumpSpec dump;
    dump.timeStamp = static_cast<std::uint32_t> (beat / 1000);
    dump.processId = 321;
    dump.miscFlags = 1;
    // One path lies in the home folder and the other has the login as a folder name, so the two
    // replacements are tested separately inside the binary dump.
    dump.modules = { home + "/plugins/Corvane.vst3/Contents/x86_64-linux/Corvane.so", "/mnt/" + login + "/lib/libx.so" };
    const auto bytes = fixtures::minidump (dump);
    (fixture.home / "dumps").createDirectory();
    (fixture.home / "dumps").getChildFile ("leak.dmp").replaceWithData (bytes.data(), bytes.size());
    fixture.folder.getChildFile ("log-leak.txt")
        .replaceWithText ("2026-12-27 10:00:00.000  D 0x0201 | " + song + ".wav\n2026-12-27 10:00:01.000  opened " + home + "/Music/" + login + "/a.wav\n");

    fixture.scan();
    ASSERT_TRUE (server.waitForRequests (1, testing::realWorkTimeoutMs));
    // Module names in a minidump are UTF-16LE. Adding a zero byte after each character finds a
    // leaked name there, which the plain search would miss.
    const auto wide = [] (const std::string& text)
    {
        std::string widened;
        for (char c : text)
            widened += { c, '\0' };
        return widened;
    };
    for (const auto& request : server.requests())
    {
        // The attachment and the replaced song name must be present, or the searches below would
        // also pass on a body that carried neither dump nor log.
        EXPECT_NE (request.body.find ("event.minidump"), std::string::npos);
        EXPECT_NE (request.body.find ("FILE.wav"), std::string::npos);
        // The login is searched for between slashes because two bare letters could turn up by
        // chance in binary data.
        for (const auto& secret : { home, "/" + login + "/", song })
        {
            EXPECT_EQ (request.body.find (secret), std::string::npos) << secret;
            EXPECT_EQ (request.body.find (wide (secret)), std::string::npos) << secret;
        }
    }
}

TEST (DeadSessions, ARealCrashOfAStandaloneChildIsReportedOnce)
{
    testing::LoopbackServer server;
    ScanFixture fixture (server.url());
    // Replaces the fixture's collecting sender by an empty one, so the envelope really goes to the
    // server and is read from there instead of from fixture.events().
    fixture.service.setDelivery ({ true, server.url(), {}, {}, {} });
    platform::ChildProcess child;
    ASSERT_TRUE (child.start ({ CORVANE_SESSION_CHILD, "crash", fixture.folder.getFullPathName().toStdString() }));
    ASSERT_TRUE (child.waitForExit (20000));
    EXPECT_EQ (child.exitCode(), platform::ChildProcess::statusForSignal (SIGSEGV));

    // The child's marker is as fresh as its crash: the scan counts it dead once 45 s have passed.
    TelemetryService::Timing timing = fixture.timing;
    timing.deadAfterMs = 0;
    // The service and the fixture hold separate copies of the timing, and scan() passes the
    // fixture's, so both are changed.
    fixture.service.setTiming (timing);
    fixture.timing = timing;
    fixture.scan();
    fixture.scan();
    ASSERT_TRUE (server.waitForRequests (1, 10000));
    // A second, unwanted request would need a moment to arrive; counting at once could miss it.
    juce::Thread::sleep (200);
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto events = eventsIn (requests[0].body);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].get ("message").asString(), "the Corvane standalone app crashed");
    EXPECT_EQ (events[0].get ("tags").get ("kind").asString(), "standalone-crash");
    EXPECT_EQ (events[0].get ("tags").get ("crash_record").asString(), "standalone-sdk-minidump");
    EXPECT_EQ (events[0].get ("extra").get ("crash_record_match").asString(), "pid");
    EXPECT_NE (requests[0].body.find ("event.minidump"), std::string::npos);
    EXPECT_EQ (countOutcome (fixture.outcomes(), 0), 1);
}

TEST (DeadSessions, AChildThatVanishesIsReportedOnceAsAnUncleanExitAndACleanEndNever)
{
    testing::LoopbackServer server;
    ScanFixture fixture (server.url());
    fixture.service.setDelivery ({ true, server.url(), {}, {}, {} });
    for (const char* mode : { "vanish", "clean" })
    {
        platform::ChildProcess child;
        ASSERT_TRUE (child.start ({ CORVANE_SESSION_CHILD, mode, fixture.folder.getFullPathName().toStdString() }));
        ASSERT_TRUE (child.waitForExit (20000));
        // Both modes end with exit code 0, so the difference between them has to come from what
        // they leave in the folder.
        EXPECT_EQ (child.exitCode(), 0u);
    }
    // Both sessions' markers are moved back in time as if each had run 100 s and died 400 s ago.
    for (const auto& file : fixture.folder.findChildFiles (juce::File::findFiles, false, "marker-*.json"))
    {
        // The running service's marker is left alone, since only the two children's sessions are
        // meant to look dead.
        if (file == fixture.service.markerFile())
            continue;
        auto marker = readMarker (file);
        const auto beat = nowMs() - 400000;
        marker.set ("startMs", jsonInt (beat - 100000));
        marker.set ("beatMs", jsonInt (beat));
        file.replaceWithText (marker.toJson());
    }
    // Two scans are enough for the unclean exit; the others would expose a repeated report.
    for (int i = 0; i < 4; ++i)
        fixture.scan();
    ASSERT_TRUE (server.waitForRequests (1, 10000));
    juce::Thread::sleep (200);
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    const auto events = eventsIn (requests[0].body);
    ASSERT_EQ (events.size(), 1u);
    EXPECT_EQ (events[0].get ("tags").get ("kind").asString(), "unclean-exit");
    EXPECT_EQ (events[0].get ("tags").get ("host").asString(), "Child Host");
    EXPECT_EQ (events[0].get ("tags").get ("log_tail").asString(), "empty"); // the child logged nothing
    // The clean session leaves a log line with outcome 1 but no event.
    EXPECT_EQ (countOutcome (fixture.outcomes(), 1), 1);
}

TEST (DeadSessions, SeveralProcessesScanningAtOnceReportADeadSessionOnce)
{
    testing::LoopbackServer server;
    testing::TempFolder home;
    const auto folder = home / "telemetry";
    folder.createDirectory();
    const auto beat = (nowMs() / 1000 - 100) * 1000;
    // Three dead standalone sessions, each with its crash record in the database beside the folder.
    std::vector<fixtures::IndexEntry> entries;
    for (int i = 0; i < 3; ++i)
    {
        MarkerSpec spec{ "m" + std::to_string (i) };
        spec.format = "Standalone";
        spec.hostPath = "/opt/Corvane/Corvane";
        spec.crashSdk = true;
        spec.pid = 300 + i;
        writeMarkerFile (folder, spec, beat);
        fixtures::DumpSpec dump;
        dump.timeStamp = static_cast<std::uint32_t> (beat / 1000);
        dump.processId = static_cast<std::uint32_t> (300 + i);
        dump.miscFlags = 1;
        const auto bytes = fixtures::minidump (dump);
        const auto file = (home / "SentryDB").getChildFile ("reports").getChildFile ("r" + std::to_string (i) + ".dmp");
        file.getParentDirectory().createDirectory();
        file.replaceWithData (bytes.data(), bytes.size());
        // The index stores creation times in seconds, so the heartbeat is divided by 1000. State
        // and the uploaded flag keep the fixture's defaults.
        entries.push_back ({ file.getFullPathName().toStdString(), beat / 1000 });
    }
    const auto index = fixtures::crashIndex (entries);
    (home / "SentryDB").getChildFile ("metadata").replaceWithData (index.data(), index.size());

    std::vector<std::unique_ptr<platform::ChildProcess>> scanners;
    // All four are started before the output of any is read, so that their scans can overlap.
    for (int i = 0; i < 4; ++i)
    {
        scanners.push_back (std::make_unique<platform::ChildProcess>());
        ASSERT_TRUE (scanners.back()->start ({ CORVANE_SESSION_CHILD, "scan", folder.getFullPathName().toStdString(), server.url() }));
    }
    int queued = 0;
    std::string everything;
    for (auto& scanner : scanners)
    {
        std::string output;
        char buffer[4096];
        // The output is read to its end before the wait for the exit, because a child that fills
        // the pipe would otherwise block and never finish.
        for (int got = 0; (got = scanner->readFor (buffer, sizeof (buffer), 20000)) > 0;)
            output.append (buffer, static_cast<std::size_t> (got));
        ASSERT_TRUE (scanner->waitForExit (20000));
        EXPECT_EQ (scanner->exitCode(), 0u) << output;
        everything += output + "----\n";
        // Each match is one session queued by this scanner. The total must be 3 over all four,
        // however they share the work.
        for (auto at = output.find ("0x0A42 0 5 0"); at != std::string::npos; at = output.find ("0x0A42 0 5 0", at + 1))
            ++queued;
    }
    EXPECT_EQ (queued, 3) << everything;
    // What the scanners could not deliver at once waits in the outbox; nothing is sent twice.
    juce::Thread::sleep (200);
    const auto requests = server.requests();
    const auto waiting = folder.getChildFile ("outbox").findChildFiles (juce::File::findFiles, false, "*.env").size();
    // A scanner may end before its envelope is delivered, so sent and waiting envelopes are added
    // up: 2 requests and 1 file are as good as 3 and 0.
    EXPECT_EQ (static_cast<int> (requests.size()) + waiting, 3);
    std::multiset<std::string> files;
    for (const auto& request : requests)
        for (const auto& event : eventsIn (request.body))
            files.insert (event.get ("extra").get ("crash_record_file").asString());
    // A set drops duplicates and a multiset keeps them, so equal sizes mean that no crash record
    // was sent twice.
    EXPECT_EQ (std::set<std::string> (files.begin(), files.end()).size(), files.size());
    // A leftover file with this ending would mean that a scanner ended without finishing a session
    // it had taken.
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.claimed").isEmpty());
}
} // namespace rev::telem
