/*
 * Exercises the file-based outbox and the HTTP client against a real loopback server. An
 * envelope's state lives in its file name (creation time, id and attempts), so tests queue files
 * through the fixture, run flush with a pass, then look at the remaining names and the requests
 * the server logged. The outbox takes its time from the fixture's now, which lets back-off and
 * expiry be tested without waiting. The HttpClient tests at the end use the real clock, since they
 * check timeouts and cancellation.
 */
#include "telemetry/Outbox.h"

#include "telemetry/EventFormat.h"
#include "telemetry/HttpPost.h"
#include "testing/LoopbackServer.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace rev::telem
{
namespace
{
constexpr std::int64_t startMs = 1800000000000LL;

/** An outbox in a scratch folder, its clock under the test's hand and its sends going to a
    loopback server through the real client. */
struct OutboxFixture
{
    testing::TempFolder folder;
    Outbox outbox{ folder.get() };
    std::int64_t now = startMs;
    juce::StringArray lines;
    HttpClient client;

    // An empty url stays empty, which gives a pass that does housekeeping without sending. The
    // callbacks capture this fixture, so the pass must not outlive it.
    OutboxPass pass (const std::string& url)
    {
        OutboxPass p;
        p.url = url.empty() ? std::string() : url + "/api/7/envelope/";
        p.publicKey = "abcdefabcdefabcdefabcdefabcdefab";
        p.sender = [this] (const std::string& u, const std::vector<std::string>& h, const std::string& b)
        {
            // Short limits keep a test with a dead server quick. A status of 0 stands for no
            // usable answer.
            HttpOptions options;
            options.connectTimeoutMs = 2000;
            options.totalTimeoutMs = 3000;
            return client.post (u, h, b, options).status;
        };
        p.log = [this] (const juce::String& line)
        { lines.add (line); };
        p.nowMs = [this]
        { return now; };
        return p;
    }

    // Writes an envelope file directly, so a test can choose its age and past attempts without
    // going through real failures. bytes counts the filler after the header, not the whole file.
    std::string add (std::int64_t createdMs, int attempts = 0, size_t bytes = 100)
    {
        const auto id = newEventId();
        const auto name = outboxFileName ({ {}, createdMs, id, attempts });
        const auto file = outbox.folder().getChildFile (name);
        outbox.folder().createDirectory();
        const auto envelope = envelopeHeader (id, "queued") + std::string (bytes, 'x');
        file.replaceWithData (envelope.data(), envelope.size());
        // The file time follows the test's clock too; otherwise checks on file age would compare
        // real time with simulated time.
        touchFile (file, now);
        return name;
    }

    std::vector<std::string> names() const { return testing::sortedFileNames (outbox.folder()); }
};
} // namespace

TEST (Outbox, ParsesOnlyEnvelopeNames)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    const auto entry = parseOutboxFileName ("17-" + id + ".3.env");
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->createdMs, 17);
    EXPECT_EQ (entry->attempts, 3);
    EXPECT_EQ (outboxFileName (*entry), "17-" + id + ".3.env");
    // In turn: an id of 33 digits, an upper-case id, an attempt count of five digits, a time that
    // is no number, and another extension.
    for (const auto& bad : { "17-" + id + "0.3.env", "17-" + juce::String (id).toUpperCase().toStdString() + ".3.env", "17-" + id + ".12345.env",
                             "x-" + id + ".1.env", "17-" + id + ".1.tmp" })
        EXPECT_FALSE (parseOutboxFileName (bad).has_value()) << bad;
}

TEST (Outbox, BacksOffFromAMinuteToSixHours)
{
    // The base doubles with each attempt until six hours: attempt 10 would give 60000 * 512 =
    // 30720000 and is cut to 21600000. For attempt 23 the uncapped product no longer fits in 32
    // bits.
    EXPECT_EQ (Outbox::retryDelayMs (1, 60000), 60000);
    EXPECT_EQ (Outbox::retryDelayMs (2, 60000), 120000);
    EXPECT_EQ (Outbox::retryDelayMs (3, 60000), 240000);
    EXPECT_EQ (Outbox::retryDelayMs (10, 60000), 21600000);
    EXPECT_EQ (Outbox::retryDelayMs (23, 60000), 21600000);
}

TEST (Outbox, SendsWithTheAuthHeaderAndTheTimeOfSending)
{
    testing::LoopbackServer server;
    OutboxFixture box;
    const auto id = newEventId();
    // "queued" holds the place of the sending time. flush rewrites the header, so the body
    // expected below carries startMs + 5000 and not the time of writing.
    ASSERT_TRUE (box.outbox.write (id, envelopeHeader (id, "queued") + "{\"type\":\"event\"}\n{}\n", startMs));
    EXPECT_EQ (box.names().front().substr (box.names().front().size() - 6), ".0.env");
    box.now = startMs + 5000;
    box.outbox.flush (box.pass (server.url()));

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].path, "/api/7/envelope/");
    EXPECT_EQ (requests[0].header ("Content-Type"), "application/x-sentry-envelope");
    EXPECT_EQ (requests[0].header ("X-Sentry-Auth"), "Sentry sentry_version=7, sentry_client=corvane-telemetry/1.0, sentry_key=abcdefabcdefabcdefabcdefabcdefab");
    EXPECT_EQ (requests[0].body, envelopeHeader (id, isoTime (startMs + 5000)) + "{\"type\":\"event\"}\n{}\n");
    EXPECT_TRUE (box.names().empty());
    ASSERT_EQ (box.lines.size(), 1);
    EXPECT_EQ (box.lines[0], "D 0x0A41 0 200 1 | " + juce::String (id));
}

TEST (Outbox, RetriesServerErrorsWithBackOffAndDropsOtherStatuses)
{
    struct Case
    {
        const char* action;
        bool isKept;
    };
    // Overload, timeout and a dropped connection may pass, so these envelopes stay. A 400 would
    // fail again and a redirect is not followed, so those are deleted.
    const Case cases[] = { { "{\"status\": 503}", true }, { "{\"status\": 408}", true }, { "{\"status\": 429}", true }, { "{\"close\": true}", true }, { "{\"status\": 400}", false }, { "{\"status\": 302, \"headers\": {\"Location\": \"/elsewhere\"}}", false } };
    for (const auto& c : cases)
    {
        testing::LoopbackServer server;
        server.setScript (std::string ("[") + c.action + "]");
        OutboxFixture box;
        box.add (startMs);
        box.outbox.flush (box.pass (server.url()));
        // Following the redirect would show up here as a second request.
        ASSERT_EQ (server.requests().size(), 1u) << c.action << ": a redirect is not followed";
        if (!c.isKept)
        {
            EXPECT_TRUE (box.names().empty()) << c.action;
            continue;
        }
        ASSERT_EQ (box.names().size(), 1u) << c.action;
        // The failed attempt is recorded by renaming the file from .0.env to .1.env.
        EXPECT_NE (box.names()[0].find (".1.env"), std::string::npos) << c.action;
    }
}

TEST (Outbox, WaitsTheBackOffBetweenAttempts)
{
    testing::LoopbackServer server;
    server.setScript ("[{\"status\": 503}]");
    OutboxFixture box;
    box.add (startMs);
    // After the first failure the next try is due 60000 ms later. The loop flushes at 59999 ms,
    // expecting no new request, then at 60000 ms, expecting one. Each wait starts at the failed
    // attempt before it, so the clock moves on by the full wait per round.
    const std::int64_t waits[] = { 60000, 120000, 240000 };
    box.outbox.flush (box.pass (server.url()));
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        const auto wait = waits[attempt - 1];
        box.now += wait - 1;
        box.outbox.flush (box.pass (server.url()));
        EXPECT_EQ (server.requests().size(), static_cast<size_t> (attempt)) << "not due 1 ms early, attempt " << attempt;
        box.now += 1;
        box.outbox.flush (box.pass (server.url()));
        ASSERT_EQ (server.requests().size(), static_cast<size_t> (attempt + 1));
        ASSERT_EQ (box.names().size(), 1u);
        EXPECT_NE (box.names()[0].find ("." + std::to_string (attempt + 1) + ".env"), std::string::npos);
    }
}

TEST (Outbox, PrunesExpiresAndSendsAtMostFourAPass)
{
    testing::LoopbackServer server;
    OutboxFixture box;
    // With the one added below there are 34 envelopes. Pruning leaves 32, and one pass sends four
    // of them, so 28 files remain.
    for (int i = 0; i < 33; ++i)
        box.add (startMs + i);
    // Written last but created first: its absence afterwards shows that pruning goes by the
    // creation time in the name, not by the order of writing.
    const auto oldest = box.add (startMs - 1);
    box.now = startMs + 100;
    box.outbox.flush (box.pass (server.url()));
    EXPECT_EQ (server.requests().size(), 4u);
    EXPECT_EQ (box.names().size(), 28u);
    EXPECT_TRUE (box.lines[0].startsWith ("D 0x0A41 4 0 0")) << "pruned before anything was sent";
    EXPECT_TRUE (box.lines[1].startsWith ("D 0x0A41 4 0 0"));
    const auto left = box.names();
    EXPECT_EQ (std::count (left.begin(), left.end(), oldest), 0);

    OutboxFixture aged;
    // The first envelope is one millisecond past the age limit. The second is new but has used 24
    // attempts. Both must go without being sent, so the server's count stays at four.
    aged.now = startMs + Outbox::maxAgeMs + 1;
    aged.add (startMs);
    aged.add (aged.now, 24);
    aged.outbox.flush (aged.pass (server.url()));
    EXPECT_TRUE (aged.names().empty());
    EXPECT_EQ (server.requests().size(), 4u) << "expired envelopes are not sent";

    OutboxFixture large;
    // 40 MiB and 30 MiB together exceed 64 MiB, so one is pruned. The refusing address keeps the
    // other from being delivered, which would also empty the folder.
    large.add (startMs, 0, 40 << 20);
    large.add (startMs + 1, 0, 30 << 20);
    large.outbox.flush (large.pass (testing::refusingAddress()));
    EXPECT_EQ (large.names().size(), 1u) << "64 MiB at most";
}

TEST (Outbox, RecoversStaleSendsAndClearsStaleTemporaryFiles)
{
    OutboxFixture box;
    const auto name = box.add (startMs, 2);
    const auto env = box.outbox.folder().getChildFile (name);
    // Removing just the last extension keeps the attempt count in the name, so the recovered file
    // can get back exactly the name it had.
    const auto sending = env.getSiblingFile (env.getFileNameWithoutExtension() + ".sending");
    ASSERT_TRUE (env.moveFileTo (sending));
    // 61 minutes without a change marks the send as abandoned, as after a crash in the middle of
    // it. The temporary file below gets the same age and is deleted instead of recovered.
    touchFile (sending, startMs - 61 * 60000);
    const auto tmp = box.outbox.folder().getChildFile ("x.env.tmp");
    tmp.replaceWithText ("x");
    touchFile (tmp, startMs - 61 * 60000);
    // Without a url nothing is sent, so what is left in the folder is the work of the clean-up
    // alone.
    box.outbox.flush (box.pass ({}));
    EXPECT_EQ (box.names(), std::vector<std::string> ({ name }));
}

TEST (Outbox, LosesNothingWhileTheServerIsDownAndSendsOnceItIsBack)
{
    OutboxFixture box;
    box.add (startMs);
    box.outbox.flush (box.pass (testing::refusingAddress()));
    ASSERT_EQ (box.names().size(), 1u);
    EXPECT_TRUE (box.lines[0].startsWith ("D 0x0A41 1 0 1"));

    testing::LoopbackServer server;
    // The failed try set a back-off of one minute. Without this step the second flush would find
    // nothing due.
    box.now += 60000;
    box.outbox.flush (box.pass (server.url()));
    EXPECT_EQ (server.requests().size(), 1u);
    EXPECT_TRUE (box.names().empty());
}

TEST (Outbox, TwoProcessesSharingTheOutboxSendEachEnvelopeOnce)
{
    testing::LoopbackServer server;
    OutboxFixture first;
    for (int i = 0; i < 12; ++i)
        first.add (startMs + i);

    // The fork comes after the server has started and the files are queued, so both processes see
    // the same folder and address.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // The other process: its own outbox object and client on the same folder.
        OutboxFixture other;
        // other lends its client and callbacks; the Outbox itself is a new one on the first
        // fixture's folder.
        Outbox (first.folder.get()).flush (other.pass (server.url()));
        ::_exit (0);
    }
    first.outbox.flush (first.pass (server.url()));
    int status = 1;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);

    std::set<std::string> ids;
    // Both fixtures have the same clock, so an envelope sent twice would have the same header both
    // times and collapse into one entry of the set.
    for (const auto& request : server.requests())
        ids.insert (request.body.substr (0, 60));
    EXPECT_EQ (ids.size(), server.requests().size()) << "no envelope went twice";
    // One pass sends four at most, so more than four requests need both processes.
    EXPECT_GT (server.requests().size(), 4u) << "both processes sent";
    EXPECT_EQ (server.requests().size() + first.names().size(), 12u) << "none lost";
}

TEST (HttpClient, RefusesPlainHttpOutsideTheLoopbackAndIsCancelledAtOnce)
{
    EXPECT_FALSE (isAllowedAddress ("http://example.com/x"));
    EXPECT_TRUE (isAllowedAddress ("https://example.com/x"));
    EXPECT_TRUE (isAllowedAddress ("http://127.0.0.1:9/x"));
    EXPECT_FALSE (isAllowedAddress ("ftp://127.0.0.1/x"));

    testing::LoopbackServer server;
    server.setScript ("[{\"hang\": 20}]");
    HttpClient client;
    // Cancels after the server has logged the request, so the cancellation meets a post in
    // progress and not one that has yet to begin.
    std::thread canceller ([&]
                           {
                               server.waitForRequests (1, 5000);
                               client.cancel(); });
    const auto started = juce::Time::getMillisecondCounter();
    const auto answer = client.post (server.url(), {}, "x", {});
    // Joined before the locals it refers to go away; destroying a thread that is still joinable
    // would end the program.
    canceller.join();
    EXPECT_EQ (answer.status, 0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
}

TEST (HttpClient, GivesUpOnAServerThatSendsNothing)
{
    testing::LoopbackServer server;
    server.setScript ("[{\"hang\": 6}]");
    HttpClient client;
    HttpOptions options;
    // Limits the silence, not the whole request. The answer has to be given up well before the
    // scripted hang is over.
    options.stallSeconds = 1;
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_EQ (client.post (server.url(), {}, "x", options).status, 0);
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 4000u);
}

TEST (HttpClient, EndsWithinItsTotalLimitWhateverTheServerDoesAndKeepsCallingBack)
{
    struct Case
    {
        const char* label;
        const char* script;
        int status;
    };
    // The trickling answer keeps data moving, so a limit on silence alone might not end it; the
    // total limit has to. A status of 0 is also expected there, because the answer was never
    // complete.
    const Case cases[] = {
        { "trickles its answer", "[{\"trickle\": 0.5, \"length\": 200}]", 0 },
        { "hangs before answering", "[{\"hang\": 20}]", 0 },
        { "drops the connection", "[{\"close\": true}]", 0 },
        { "answers at once", "[{\"status\": 503}]", 503 },
    };
    testing::LoopbackServer server;
    for (const auto& c : cases)
    {
        // The server is shared by all cases, so its script is replaced before each post.
        server.setScript (c.script);
        HttpClient client;
        HttpOptions options;
        options.totalTimeoutMs = 2000;
        int callbacks = 0;
        options.whileWaiting = [&]
        { ++callbacks; };
        const auto started = juce::Time::getMillisecondCounter();
        EXPECT_EQ (client.post (server.url(), {}, "x", options).status, c.status) << c.label;
        const auto tookMs = juce::Time::getMillisecondCounter() - started;
        EXPECT_LT (tookMs, 6000u) << c.label;
        // A case that ends at once may finish before any callback is due. Those that run into the
        // two-second limit must have called back at least four times.
        if (tookMs >= 1500)
        {
            EXPECT_GE (callbacks, 4) << c.label << ": the caller's schedules went on";
        }
    }
}

TEST (HttpClient, TrustsOnlyTheGivenCertificate)
{
    testing::LoopbackServer server (true);
    HttpClient client;
    // The server's certificate is self-signed, so the default options reject it. The same client
    // then succeeds once it is given that file, which shows that the refusal does not stick.
    EXPECT_EQ (client.post (server.url(), {}, "x", {}).status, 0) << "an unknown certificate is refused";
    HttpOptions options;
    options.trustedCertificateFile = server.certificateFile();
    EXPECT_EQ (client.post (server.url(), {}, "x", options).status, 200);
}
} // namespace rev::telem
