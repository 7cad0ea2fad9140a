#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace rev
{
namespace updatecheck
{
/** Cancellation shared by an update checker and its check thread. The fetcher registers a hook
    that aborts its connection; cancel() marks the token and calls that hook once, outside the
    token's lock, so a blocking connect or read ends. Any thread. */
class CancelToken
{
public:
    /** Sets the hook and gives true, or gives false without setting it when already cancelled. */
    bool registerHook (std::function<void()> hook);
    /** Takes the hook out again (the fetcher, when its stream is done). */
    void removeHook();
    /** Marks the token cancelled, takes the hook out and calls it after releasing the lock. */
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex mutex;
    bool cancelled = false;
    std::function<void()> hook;
};

/** The version page's address that the build was configured with (the CMake option
    CORVANE_UPDATE_URL); empty when the build names none, and then nothing is checked. */
juce::String configuredPageAddress();

/** Seconds of a monotonic clock, which the process-wide cache measures its six hours in. */
using Clock = std::function<double()>;
} // namespace updatecheck

/** Asks once, in the background, whether a newer version than the running one is published: it
    fetches the version page on a thread of its own ("Corvane update check"), reads the version
    after "Current version:" and keeps the outcome. A successful outcome is remembered for the
    process for six hours, so later checkers take it without a request; nothing goes to disk.
    With no page address there is no check and no thread.
    Threads: construction, start, result, noticeText, openDownloadPage, stop and destruction on
    one thread (the message thread); the check thread touches only the shared check state: the
    token, its result (under a lock) and the running flag. */
class UpdateChecker
{
public:
    struct Result
    {
        enum class State : std::int32_t
        {
            noPage = 0,    // the fetch failed, was cancelled or gave nothing
            noVersion = 1, // no "Current version:" followed by a version
            upToDate = 2,  // the published version is not newer than the running one
            newer = 3,     // a newer version is published
        };

        State state = State::noPage;
        juce::String version;

        bool operator== (const Result&) const = default;
    };

    using PageFetcher = std::function<juce::String (updatecheck::CancelToken&)>;

    /** Stores the running version text, the fetcher (the editor passes fetchVersionPage), the
        page's address (which is also the download page) and the clock (empty: the steady
        clock). Nothing starts. */
    UpdateChecker (juce::String currentVersion, PageFetcher fetchPage,
                   juce::String pageAddress = updatecheck::configuredPageAddress(),
                   updatecheck::Clock clock = {});
    ~UpdateChecker();

    UpdateChecker (const UpdateChecker&) = delete;
    UpdateChecker& operator= (const UpdateChecker&) = delete;

    /** Takes a cached result younger than six hours if there is one, else starts the check
        thread; does nothing without a page address, and checks at most once. */
    void start();

    /** The outcome so far, empty while the check runs. The first outcome read is logged
        (LogCode::updateChecked) and, when it came from a check that succeeded, cached. */
    std::optional<Result> result();

    /** "Update available: " and the version when a newer version is published, else empty. */
    juce::String noticeText();

    /** Opens the page's address in the default browser. */
    void openDownloadPage() const;

    /** Cancels a running check (aborting its connection) and joins its thread. A thread that
        does not end at once (JUCE's stream breaks off a connection still being made only at its
        time-out) is handed to a process-wide list that joins it when it ends, at the latest when
        the program or the library is unloaded; so closing the editor never waits for it. */
    void stop();

    /** The default fetcher: fetchPageAt the configured address. */
    static juce::String fetchVersionPage (updatecheck::CancelToken& token);

    /** An HTTPS GET of the address on JUCE's web input stream (8000 ms to connect, no redirect
        followed, the platform's certificate checks), at most 1 MiB taken as UTF-8; the empty
        text on any failure or when the token is cancelled. Names the calling thread. */
    static juce::String fetchPageAt (updatecheck::CancelToken& token, const juce::String& address);

    /** The outcome that a page gives against the running version. */
    static Result evaluatePage (const juce::String& page, const juce::String& runningVersion);

    /** For tests: forgets the process's cached result. */
    static void forgetCachedResult();

private:
    struct Check;

    void launchThread();
    void logOnce (const Result& outcome, bool fromCache);
    double now() const;

    const juce::String pageAddress;
    const updatecheck::Clock clock;
    // What the check thread shares (the token, its result, the running flag); it outlives the
    // checker when stop hands a thread that is still waiting on a connection over.
    const std::shared_ptr<Check> check;
    std::thread worker;
    std::optional<Result> startResult;
    bool launched = false;
    bool published = false;
    bool logged = false;
};
} // namespace rev
