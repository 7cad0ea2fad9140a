/*
 * Tests the update check from reading a page's text up to a running checker. Page evaluation is
 * tested directly; the other checker tests build an UpdateChecker from a running version, a
 * fetcher, an address and sometimes a clock, call start() and pump messages until a result
 * arrives. FakePage and FakeClock replace network and time, while realChecker sends the real
 * fetcher to servers on the local machine. A successful result is kept in a cache that checkers
 * share, so the fixture and the looping tests clear it before each run. CapturedChecks collects
 * the log lines that show which outcome was reached and whether it came from that cache.
 */
#include "ui/shell/update/UpdateChecker.h"

#include "core/logging/Logger.h"
#include "testing/LoopbackServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace rev
{
namespace
{
using Result = UpdateChecker::Result;
using State = Result::State;

// In seconds: 6 * 3600 = 21600. A stored result of exactly this age is already too old to be used.
constexpr double sixHours = 21600.0;

/** The update-check lines logged while it lives (the sink runs under the logger's lock). */
struct CapturedChecks
{
    CapturedChecks()
    {
        // The hook is called under this same lock, so the list and the hook change together and no
        // line arrives half way through. The list is static and may still hold an earlier test's
        // lines, hence the clear.
        const juce::ScopedLock hold (logLock());
        lines().clear();
        logSinkHook = [] (const juce::String& line)
        {
            // Drops whatever precedes the "D 0x" and the trailing white space, so tests can
            // compare a whole line such as "D 0x0704 3 1 2 0 0".
            if (line.contains ("D 0x0704"))
                lines().add (line.fromFirstOccurrenceOf ("D 0x", true, false).trimEnd());
        };
    }
    ~CapturedChecks()
    {
        // Taking the lock waits for a log call in progress, so none is still inside the hook when
        // it is removed.
        const juce::ScopedLock hold (logLock());
        logSinkHook = nullptr;
    }
    static juce::StringArray& lines()
    {
        // Static because the hook captures nothing and could not reach a member list.
        static juce::StringArray captured;
        return captured;
    }
};

/** A page fetcher that counts its calls and gives a fixed page. */
struct FakePage
{
    explicit FakePage (juce::String text)
        : page (std::move (text))
    {
    }

    UpdateChecker::PageFetcher fetcher()
    {
        // Captures this, so a FakePage has to be declared before the checker that uses it and be
        // destroyed after it.
        return [this] (updatecheck::CancelToken&)
        {
            ++calls;
            return page;
        };
    }

    juce::String page;
    // Atomic because the test reads the count while a check may be fetching on another thread.
    std::atomic<int> calls{ 0 };
};

/** A clock the test sets. */
struct FakeClock
{
    updatecheck::Clock clock()
    {
        // Reads the time at each call, so a checker sees changes made to seconds after it was
        // built. Captures this, so the clock must outlive its checkers.
        return [this]
        { return seconds.load(); };
    }
    std::atomic<double> seconds{ 1000.0 };
};

std::optional<Result> waitForResult (UpdateChecker& checker)
{
    // A result becomes visible only while messages are pumped, so a plain sleep would not do. If
    // pumping ends without one, the returned optional is empty and describe() turns it into
    // "none".
    testing::pumpUntil ([&]
                        { return checker.result().has_value(); });
    return checker.result();
}

std::string describe (const std::optional<Result>& result)
{
    if (!result)
        return "none";
    // Gives the state as its number and the version in quotes: 0 is no page, 1 no version, 2 up to
    // date and 3 newer, as in 3 "1.2.0".
    return std::to_string (static_cast<int> (result->state)) + " \"" + result->version.toStdString() + "\"";
}

class UpdateCheckerTest : public ::testing::Test
{
protected:
    // The cache outlives each checker. Without this, a result stored by one test could answer the
    // next test's check and its fetcher would never be called.
    void SetUp() override { UpdateChecker::forgetCachedResult(); }
    void TearDown() override { UpdateChecker::forgetCachedResult(); }

    // The .invalid domain is reserved and never resolves. The fake fetchers ignore the address,
    // but a checker without one does not check at all.
    const juce::String address{ "https://updates.invalid/version" };
    CapturedChecks log;
};

/** Listens on 127.0.0.1 and takes every connection, but never reads from one or answers. */
class SilentServer
{
public:
    SilentServer()
    {
        // Port 0 lets the system choose a free port, which url() then reads back.
        listener.createListener (0, "127.0.0.1");
        // Started in the constructor body, when all members exist: the thread uses the mutex and
        // the list, which are declared after it.
        acceptor = std::thread ([this]
                                {
                                    while (auto* connection = listener.waitForNextConnection())
                                    {
                                        const std::lock_guard<std::mutex> hold (mutex);
                                        // The list takes ownership and keeps the socket open. Were
                                        // it closed, the client would see the connection end
                                        // instead of waiting for an answer.
                                        held.emplace_back (connection);
                                    } });
    }
    ~SilentServer()
    {
        // Closing the listener makes waitForNextConnection() return null, which ends the loop. It
        // has to come before join(), which would otherwise wait forever.
        listener.close();
        acceptor.join();
    }
    juce::String url() const { return "https://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/version"; }
    size_t connections() const
    {
        const std::lock_guard<std::mutex> hold (mutex);
        return held.size();
    }

private:
    juce::StreamingSocket listener;
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<juce::StreamingSocket>> held;
};

// Builds a checker with the real fetcher. The lambda holds its own copy of the URL because it runs
// after this function has returned.
UpdateChecker realChecker (const juce::String& url)
{
    return UpdateChecker (
        "1.01", [url] (updatecheck::CancelToken& token)
        { return UpdateChecker::fetchPageAt (token, url); },
        url);
}
} // namespace

TEST (UpdateCheckEvaluation, ReadsTheVersionAfterTheMarkerAndComparesItComponentByComponent)
{
    struct Case
    {
        const char* label;
        const char* running;
        const char* page;
        State state;
        const char* version;
    };
    // Components compare as numbers and a missing one counts as 0: 1.01 and 1.1 are both 1, 1 and
    // so equal, while 1.01.1 beats 1.01 by its third component. As text, 10.0 would sort before
    // 2.0. A component beyond 64 bits still counts as larger, and the version is reported as the
    // page spells it.
    const Case cases[] = {
        { "an empty page", "1.01", "", State::noPage, "" },
        { "line break and two spaces before the version", "1.01", "Current version:\n  1.2.0 (released)", State::newer, "1.2.0" },
        { "a letter before the version", "1.01", "Current version: v1.2", State::noVersion, "" },
        { "no marker", "1.01", "<html>Corvane downloads</html>", State::noVersion, "" },
        { "the marker and nothing after it", "1.01", "Current version:", State::noVersion, "" },
        { "a shorter text than the marker", "1.01", "Current version", State::noVersion, "" },
        { "01 reads as 1", "1.01", "Current version: 1.1", State::upToDate, "1.1" },
        { "a larger second component", "1.01", "Current version: 1.02", State::newer, "1.02" },
        { "a third component", "1.01", "Current version: 1.01.1", State::newer, "1.01.1" },
        { "an older version", "1.01", "Current version: 1.0", State::upToDate, "1.0" },
        { "a larger major version", "1.01", "Current version: 2", State::newer, "2" },
        { "the same version", "1.01", "Current version: 1.01", State::upToDate, "1.01" },
        { "numbers, not text", "2.0", "Current version: 10.0", State::newer, "10.0" },
        { "tabs and carriage returns skipped", "1.01", "x Current version:\t\r\n1.5</p>", State::newer, "1.5" },
        { "the first marker counts", "1.01", "Current version: 1.0 Current version: 9.9", State::upToDate, "1.0" },
        { "a running version with a suffix", "1.01-beta", "Current version: 1.1", State::upToDate, "1.1" },
        { "a component too large for 64 bits", "1.01", "Current version: 99999999999999999999999", State::newer, "99999999999999999999999" },
    };
    for (const auto& c : cases)
    {
        // Needs no checker, thread or cache: the result depends on the page text and the running
        // version alone.
        const auto result = UpdateChecker::evaluatePage (juce::String::fromUTF8 (c.page), c.running);
        EXPECT_EQ (static_cast<int> (result.state), static_cast<int> (c.state)) << c.label;
        EXPECT_EQ (result.version, juce::String (c.version)) << c.label;
    }
}

TEST_F (UpdateCheckerTest, ANewerVersionIsAnnouncedAndLoggedOnce)
{
    FakePage page ("Current version:\n  1.2.0 (released)");
    UpdateChecker checker ("1.01", page.fetcher(), address);
    EXPECT_FALSE (checker.result().has_value()) << "nothing before start";
    checker.start();
    EXPECT_EQ (describe (waitForResult (checker)), "3 \"1.2.0\"");
    EXPECT_EQ (checker.noticeText(), "Update available: 1.2.0");
    // A second start() on the same checker must neither fetch nor log again; the call count and
    // the single log line below show it.
    checker.start();
    EXPECT_EQ (checker.noticeText(), "Update available: 1.2.0");
    checker.stop();
    EXPECT_EQ (page.calls.load(), 1) << "a checker checks once";
    // After the code come the state, three version parts and a last digit that is 0 for a fetched
    // result and 1 for one taken from the cache.
    EXPECT_EQ (log.lines().joinIntoString ("\n"), "D 0x0704 3 1 2 0 0");
}

TEST_F (UpdateCheckerTest, LogsStateAndTheFirstThreeVersionPartsOfEachOutcome)
{
    struct Case
    {
        const char* page;
        const char* line;
    };
    const Case cases[] = {
        { "", "D 0x0704 0 0 0 0 0" },
        { "Current version: v2", "D 0x0704 1 0 0 0 0" },
        { "Current version: 1.0", "D 0x0704 2 1 0 0 0" },
        { "Current version: 3.14.15.92", "D 0x0704 3 3 14 15 0" },
        { "Current version: 4..7", "D 0x0704 3 4 0 7 0" },
    };
    for (const auto& c : cases)
    {
        UpdateChecker::forgetCachedResult();
        // The fixture's capture spans all cases, so the previous case's line has to go before this
        // one is compared.
        log.lines().clear();
        FakePage page (c.page);
        UpdateChecker checker ("1.01", page.fetcher(), address);
        checker.start();
        waitForResult (checker);
        // The text is not used. The line count below shows that asking for the notice logs nothing
        // further.
        checker.noticeText();
        EXPECT_EQ (log.lines().joinIntoString ("\n"), c.line) << c.page;
    }
}

TEST_F (UpdateCheckerTest, WithoutAnAddressNothingIsCheckedOrShown)
{
    FakePage page ("Current version: 9.9");
    UpdateChecker checker ("1.01", page.fetcher(), {});
    checker.start();
    // Waits for a call that must not come, so a passing run uses up the whole limit of 200.
    EXPECT_FALSE (testing::pumpUntil ([&]
                                      { return page.calls.load() > 0; },
                                      200));
    EXPECT_FALSE (checker.result().has_value());
    EXPECT_EQ (checker.noticeText(), "");
    checker.stop();
    EXPECT_EQ (page.calls.load(), 0);
    EXPECT_TRUE (log.lines().isEmpty());
}

TEST_F (UpdateCheckerTest, ASuccessfulCheckServesLaterCheckersForSixHoursWithoutARequest)
{
    struct Case
    {
        const char* label;
        const char* firstPage;
        double laterBySeconds;
        bool secondFetches;
    };
    // The first result is stored at clock time 1000. Asked at 22599 its age is 21599 and it is
    // used; at 22600 the age is 21600 and a new fetch is made. At 999 the age is negative, which
    // also means a new fetch. Results without a version are not reused at any age.
    const Case cases[] = {
        { "up to date, a minute later", "Current version: 1.0", 60.0, false },
        { "newer, just under six hours later", "Current version: 1.2", sixHours - 1.0, false },
        { "six hours later", "Current version: 1.2", sixHours, true },
        { "stored in the clock's future", "Current version: 1.2", -1.0, true },
        { "a failed fetch is tried again", "", 1.0, true },
        { "a page without a version is tried again", "<html>maintenance</html>", 1.0, true },
    };
    for (const auto& c : cases)
    {
        UpdateChecker::forgetCachedResult();
        FakeClock clock;
        // The second page's version differs from every first page's, so 7.0 can only come from a
        // second fetch.
        FakePage first (c.firstPage), second ("Current version: 7.0");
        std::optional<Result> firstResult;
        {
            // This checker is gone before the next one starts, so only the shared cache can carry
            // its result over.
            UpdateChecker checker ("1.01", first.fetcher(), address, clock.clock());
            checker.start();
            firstResult = waitForResult (checker);
        }
        log.lines().clear();
        clock.seconds = clock.seconds + c.laterBySeconds;
        UpdateChecker later ("1.01", second.fetcher(), address, clock.clock());
        later.start();
        const auto laterResult = waitForResult (later);
        later.stop();
        EXPECT_EQ (second.calls.load(), c.secondFetches ? 1 : 0) << c.label;
        if (c.secondFetches)
        {
            EXPECT_EQ (describe (laterResult), "3 \"7.0\"") << c.label;
            EXPECT_EQ (log.lines().joinIntoString ("\n"), "D 0x0704 3 7 0 0 0") << c.label;
        }
        else
        {
            // A cached answer must equal the first result in both state and version, not just
            // avoid the request.
            EXPECT_EQ (describe (laterResult), describe (firstResult)) << c.label;
            // The size is tested first, so an empty list fails the expectation without being
            // indexed. The final 1 marks a result from the cache.
            EXPECT_TRUE (log.lines().size() == 1 && log.lines()[0].endsWith (" 1")) << c.label << ": " << log.lines().joinIntoString ("\n");
        }
    }
}

TEST_F (UpdateCheckerTest, ALaterSuccessfulCheckReplacesTheCachedResult)
{
    FakeClock clock;
    FakePage first ("Current version: 1.2"), second ("Current version: 1.3"), third ("Current version: 9.9");
    {
        UpdateChecker checker ("1.01", first.fetcher(), address, clock.clock());
        checker.start();
        waitForResult (checker);
    }
    // The first result is now 21601 seconds old, so the second checker has to fetch.
    clock.seconds = clock.seconds + sixHours + 1.0;
    {
        UpdateChecker checker ("1.01", second.fetcher(), address, clock.clock());
        checker.start();
        waitForResult (checker);
    }
    // The clock stands at 22611: 10 seconds after the second result was stored, but 21611 after
    // the first. Only if the second check renewed both the version and its time does the third
    // checker find a usable 1.3.
    clock.seconds = clock.seconds + 10.0;
    UpdateChecker checker ("1.01", third.fetcher(), address, clock.clock());
    checker.start();
    // Read without pumping any messages: a cached result is there as soon as start() returns.
    EXPECT_EQ (describe (checker.result()), "3 \"1.3\"") << "taken at start, without a thread";
    EXPECT_EQ (third.calls.load(), 0);
}

TEST_F (UpdateCheckerTest, StopCancelsAFetchThatWaitsAndLeavesNoPage)
{
    // Owned by the fetcher too: a check thread may outlive the checker that stopped it.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool released = false;
        std::atomic<bool> fetching{ false };
    };
    const auto gate = std::make_shared<Gate>();
    UpdateChecker checker (
        "1.01", [gate] (updatecheck::CancelToken& token)
        {
                               // On cancellation the hook opens the gate. Registration is refused
                               // when the token is already cancelled, and then no hook will ever
                               // run.
                               const bool registered = token.registerHook ([gate]
                                                                           {
                                                                               // The flag changes under the mutex the waiter holds
                                                                               // while testing it, so the wake-up cannot fall
                                                                               // between that test and the wait.
                                                                               const std::lock_guard<std::mutex> hold (gate->mutex);
                                                                               gate->released = true;
                                                                               gate->wake.notify_all();
                                                                           });
                               // Set only after the hook is registered, so the stop() that the
                               // test calls on seeing it reaches a fetch that can be woken.
                               gate->fetching = true;
                               std::unique_lock<std::mutex> hold (gate->mutex);
                               // Without the second condition, a fetch whose hook was refused
                               // would wait forever.
                               gate->wake.wait (hold, [&]
                                                { return gate->released || !registered; });
                               // The page names a newer version on purpose: the checker has to
                               // discard what a cancelled fetch returns, or the result would be 3
                               // "9.9".
                               return juce::String ("Current version: 9.9"); },
        address);
    checker.start();
    ASSERT_TRUE (testing::pumpUntil ([&]
                                     { return gate->fetching.load(); }));
    EXPECT_FALSE (checker.result().has_value()) << "empty while the check runs";
    checker.stop();
    // The outcome still arrives after stop(), as state 0, and is logged like other outcomes.
    EXPECT_EQ (describe (waitForResult (checker)), "0 \"\"") << "a cancelled fetch counts as no page";
    EXPECT_EQ (log.lines().joinIntoString ("\n"), "D 0x0704 0 0 0 0 0");

    FakePage page ("Current version: 9.9");
    UpdateChecker stopped ("1.01", page.fetcher(), address);
    // Stopping is final even before the first start(): the later start() must not call the
    // fetcher.
    stopped.stop();
    stopped.start();
    EXPECT_FALSE (stopped.result().has_value()) << "a stopped checker starts nothing";
    EXPECT_EQ (page.calls.load(), 0);
}

TEST (UpdateCheckCancelToken, RefusesAHookOnceCancelledAndCallsTheHookOnce)
{
    updatecheck::CancelToken token;
    int calls = 0;
    ASSERT_TRUE (token.registerHook ([&]
                                     { ++calls; }));
    token.cancel();
    token.cancel();
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (token.isCancelled());
    // A refused hook is dropped rather than called at once, so the count stays at 1 here and after
    // the next cancel().
    EXPECT_FALSE (token.registerHook ([&]
                                      { ++calls; }));
    token.cancel();
    EXPECT_EQ (calls, 1);

    updatecheck::CancelToken done;
    ASSERT_TRUE (done.registerHook ([&]
                                    { ++calls; }));
    done.removeHook();
    done.cancel();
    EXPECT_EQ (calls, 1) << "a removed hook is not called";
}

TEST_F (UpdateCheckerTest, TheFetcherReadsThePageWithOneGetAndFollowsNoRedirect)
{
    testing::LoopbackServer server;
    struct Case
    {
        const char* label;
        const char* script;
        const char* expected;
    };
    // The second answer in the redirect scripts would give 3 "9.9" if the redirect were followed.
    // Instead the redirect's own body is evaluated: "moved" holds no version, which is state 1,
    // and an empty body is state 0. The status code does not matter, as the 503 case shows.
    const Case cases[] = {
        { "a page", R"([{"body": "<p>Current version: 1.5</p>"}])", "3 \"1.5\"" },
        { "an error page is read like any other", R"([{"status": 503, "body": "Current version: 1.0"}])", "2 \"1.0\"" },
        { "a redirect with a body", R"([{"status": 302, "headers": {"Location": "/moved"}, "body": "moved"}, {"body": "Current version: 9.9"}])", "1 \"\"" },
        { "a redirect without a body", R"([{"status": 301, "headers": {"Location": "/moved"}}, {"body": "Current version: 9.9"}])", "0 \"\"" },
    };
    size_t requestsSoFar = 0;
    for (const auto& c : cases)
    {
        UpdateChecker::forgetCachedResult();
        server.setScript (c.script);
        auto checker = realChecker (juce::String (server.url()) + "/version");
        checker.start();
        EXPECT_EQ (describe (waitForResult (checker)), c.expected) << c.label;
        checker.stop();
        const auto requests = server.requests();
        // The server's list grows across the cases, hence the running total. This has to be an
        // ASSERT because back() on an empty list is undefined.
        ASSERT_EQ (requests.size(), requestsSoFar + 1) << c.label << ": one request, no redirect followed";
        EXPECT_EQ (requests.back().method, "GET");
        EXPECT_EQ (requests.back().path, "/version");
        requestsSoFar = requests.size();
    }
}

TEST_F (UpdateCheckerTest, TheFetcherReadsAtMostOneMebibyte)
{
    testing::LoopbackServer server;
    // The marker with its version takes 18 characters. After 1048556 characters of filler it ends
    // at 1048574, just inside the limit of 1048576. With 40 more it starts at 1048596, so the part
    // that is read holds no marker.
    const std::string filler (1048576 - 20, 'x');
    struct Case
    {
        const char* label;
        std::string body;
        const char* expected;
    };
    const Case cases[] = {
        { "the version within the first MiB", filler + "Current version: 2", "3 \"2\"" },
        { "the version past the first MiB", filler + std::string (40, 'x') + "Current version: 2", "1 \"\"" },
    };
    for (const auto& c : cases)
    {
        UpdateChecker::forgetCachedResult();
        server.setScript ("[{\"body\": \"" + c.body + "\"}]");
        auto checker = realChecker (juce::String (server.url()) + "/version");
        checker.start();
        EXPECT_EQ (describe (waitForResult (checker)), c.expected) << c.label;
    }
}

TEST_F (UpdateCheckerTest, AServerWhoseCertificateIsNotTrustedGivesNoPage)
{
    testing::LoopbackServer server (true);
    server.setScript (R"([{"body": "Current version: 9.9"}])");
    auto checker = realChecker (juce::String (server.url()) + "/version");
    checker.start();
    EXPECT_EQ (describe (waitForResult (checker)), "0 \"\"");
    // The TLS handshake fails before any HTTP is sent, so the server has no request to record.
    EXPECT_TRUE (server.requests().empty()) << "no request goes to a server that failed verification";
    EXPECT_EQ (checker.noticeText(), "");
}

TEST_F (UpdateCheckerTest, StoppingWhileTheServerNeverAnswersReturnsPromptly)
{
    struct Case
    {
        const char* label;
        bool tlsNeverAnswered;
    };
    // The two cases block the fetch at different stages. SilentServer accepts the connection but
    // never answers the handshake; the scripted server receives the whole request and then holds
    // back its answer.
    for (const auto& c : { Case{ "the TLS handshake never answered", true }, Case{ "the HTTP answer never sent", false } })
    {
        UpdateChecker::forgetCachedResult();
        SilentServer silent;
        testing::LoopbackServer server;
        server.setScript (R"([{"hang": 60}])");
        auto checker = realChecker (c.tlsNeverAnswered ? silent.url() : juce::String (server.url()) + "/version");
        checker.start();
        // Stopping before the fetch has reached its server would not test the blocked wait, so
        // each case first waits for the sign that it got there.
        ASSERT_TRUE (testing::pumpUntil ([&]
                                         { return c.tlsNeverAnswered ? silent.connections() > 0 : !server.requests().empty(); }))
            << c.label;
        juce::Thread::sleep (300); // well into the wait for an answer
        const auto before = std::chrono::steady_clock::now();
        checker.stop();
        const auto waited = std::chrono::steady_clock::now() - before;
        // A bound on the behaviour (far below the 8 s connection time-out), not a speed figure.
        EXPECT_LT (waited, std::chrono::seconds (3)) << c.label;
        // stop() does not promise a result by the time it returns, so none yet is accepted as well
        // as no page; a version is not.
        const auto after = checker.result();
        EXPECT_TRUE (!after || after->state == State::noPage) << c.label << ": " << describe (after);
    }
}
} // namespace rev
