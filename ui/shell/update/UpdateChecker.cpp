#include "ui/shell/update/UpdateChecker.h"

#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "ui/shell/update/UpdateAddress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace rev
{
namespace updatecheck
{
bool CancelToken::registerHook (std::function<void()> newHook)
{
    const std::lock_guard<std::mutex> hold (mutex);
    if (cancelled)
        return false;
    hook = std::move (newHook);
    return true;
}

void CancelToken::removeHook()
{
    std::function<void()> removed; // let go after the lock, like a hook that cancel takes
    const std::lock_guard<std::mutex> hold (mutex);
    removed.swap (hook);
}

void CancelToken::cancel()
{
    std::function<void()> taken;
    {
        const std::lock_guard<std::mutex> hold (mutex);
        cancelled = true;
        taken.swap (hook);
    }
    if (taken)
        taken();
}

bool CancelToken::isCancelled() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return cancelled;
}

juce::String configuredPageAddress()
{
    return juce::String::fromUTF8 (configured::pageAddress);
}
} // namespace updatecheck

namespace
{
using Result = UpdateChecker::Result;

constexpr double cacheLifeSeconds = 6.0 * 60.0 * 60.0;
constexpr int connectionTimeoutMs = 8000;
constexpr juce::int64 maxPageBytes = 1048576;
constexpr std::string_view versionMarker = "Current version:";
constexpr const char* checkThreadName = "Corvane update check";
constexpr std::chrono::milliseconds handOverAfter{ 250 };

/** The process's memory of its last successful check; every checker, under its mutex. */
struct ProcessCache
{
    std::mutex mutex;
    std::optional<Result> result;
    double storedAtSeconds = 0.0;
};

ProcessCache& processCache()
{
    static ProcessCache cache;
    return cache;
}

double steadySeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool isDigit (char c)
{
    return c >= '0' && c <= '9';
}

/** One version component from position up to the next dot, which is consumed: its leading digits
    as a decimal number (held at the largest int64 rather than overflowing); the first other
    character ends the number and the rest of the component is skipped. */
std::int64_t readComponent (std::string_view text, size_t& position)
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    bool inNumber = true;
    for (; position < text.size() && text[position] != '.'; ++position)
    {
        if (inNumber && isDigit (text[position]))
        {
            const auto digit = text[position] - '0';
            value = value > (largest - digit) / 10 ? largest : value * 10 + digit;
        }
        else
        {
            inNumber = false;
        }
    }
    if (position < text.size())
        ++position;
    return value;
}

/** Negative when a is the smaller version, 0 when equal, positive when a is larger; a missing
    component counts as 0. */
int compareVersions (std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size())
    {
        const auto x = readComponent (a, i);
        const auto y = readComponent (b, j);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::string_view versionToken (std::string_view page)
{
    const auto at = page.find (versionMarker);
    if (at == std::string_view::npos)
        return {};
    auto start = at + versionMarker.size();
    while (start < page.size() && (page[start] == ' ' || page[start] == '\t' || page[start] == '\r' || page[start] == '\n'))
        ++start;
    auto end = start;
    while (end < page.size() && (isDigit (page[end]) || page[end] == '.'))
        ++end;
    return page.substr (start, end - start);
}

juce::String readPage (juce::WebInputStream& stream)
{
    if (!stream.connect (nullptr) || stream.isError())
        return {};
    juce::MemoryOutputStream bytes;
    bytes.writeFromInputStream (stream, maxPageBytes);
    return stringFromUtf8 (std::string_view (static_cast<const char*> (bytes.getData()), bytes.getDataSize())).value_or (juce::String());
}
} // namespace

struct UpdateChecker::Check
{
    Check (juce::String version, PageFetcher fetcher)
        : currentVersion (std::move (version))
        , fetchPage (std::move (fetcher))
    {
    }

    void run();

    const juce::String currentVersion;
    const PageFetcher fetchPage;
    updatecheck::CancelToken token;
    std::mutex resultMutex;
    std::condition_variable finished;
    std::optional<Result> threadResult; // written once by the check thread, under resultMutex
    std::atomic<bool> running{ false }; // set by start; cleared under resultMutex as the thread ends
};

void UpdateChecker::Check::run()
{
    Result outcome;
    try
    {
        const auto page = fetchPage ? fetchPage (token) : juce::String();
        if (!token.isCancelled())
            outcome = evaluatePage (page, currentVersion);
    }
    catch (...)
    {
        outcome = {};
    }
    {
        const std::lock_guard<std::mutex> hold (resultMutex);
        threadResult = outcome;
        running = false;
    }
    finished.notify_all();
}

namespace
{
/** Check threads that a stopped checker handed over while they still waited on a connection:
    each ends by itself once the connection gives up, and is joined at the next hand-over or when
    the program or library ends. Any thread. */
class LingeringChecks
{
public:
    using Check = std::shared_ptr<const std::atomic<bool>>;

    static LingeringChecks& instance()
    {
        static LingeringChecks checks;
        return checks;
    }

    ~LingeringChecks()
    {
        for (auto& [thread, running] : threads)
            thread.join();
    }

    void adopt (std::thread thread, Check running)
    {
        const std::lock_guard<std::mutex> hold (mutex);
        // A thread that cleared its flag has only its exit left, so these joins are short.
        for (auto i = threads.begin(); i != threads.end();)
        {
            if (*i->second)
            {
                ++i;
                continue;
            }
            i->first.join();
            i = threads.erase (i);
        }
        threads.emplace_back (std::move (thread), std::move (running));
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::thread, Check>> threads;
};
} // namespace

UpdateChecker::UpdateChecker (juce::String runningVersion, PageFetcher fetcher, juce::String address, updatecheck::Clock clockSeconds)
    : pageAddress (std::move (address))
    , clock (std::move (clockSeconds))
    , check (std::make_shared<Check> (std::move (runningVersion), std::move (fetcher)))
{
}

UpdateChecker::~UpdateChecker()
{
    stop();
}

void UpdateChecker::start()
{
    if (pageAddress.isEmpty())
        return;
    if (!startResult && !launched)
    {
        auto& cache = processCache();
        const std::lock_guard<std::mutex> hold (cache.mutex);
        const auto age = now() - cache.storedAtSeconds;
        if (cache.result && age >= 0.0 && age < cacheLifeSeconds)
            startResult = cache.result;
    }
    if (!startResult)
        launchThread();
}

void UpdateChecker::launchThread()
{
    bool wasRunning = false;
    if (!check->running.compare_exchange_strong (wasRunning, true))
        return;
    {
        const std::lock_guard<std::mutex> hold (check->resultMutex);
        if (check->threadResult)
        {
            check->running = false;
            return;
        }
    }
    if (check->token.isCancelled())
    {
        check->running = false;
        return;
    }
    if (worker.joinable())
        worker.join();
    try
    {
        worker = std::thread ([shared = check]
                              { shared->run(); });
        launched = true;
    }
    catch (const std::system_error&)
    {
        check->running = false;
    }
}

std::optional<UpdateChecker::Result> UpdateChecker::result()
{
    if (startResult)
    {
        logOnce (*startResult, true);
        return startResult;
    }
    std::optional<Result> copy;
    {
        const std::lock_guard<std::mutex> hold (check->resultMutex);
        copy = check->threadResult;
    }
    if (copy && !published)
    {
        // Only a check that reached the page is remembered: a failed one is tried again next time.
        if (copy->state == Result::State::upToDate || copy->state == Result::State::newer)
        {
            auto& cache = processCache();
            const std::lock_guard<std::mutex> hold (cache.mutex);
            cache.result = copy;
            cache.storedAtSeconds = now();
        }
        published = true;
        logOnce (*copy, false);
    }
    return copy;
}

juce::String UpdateChecker::noticeText()
{
    const auto outcome = result();
    if (outcome && outcome->state == Result::State::newer)
        return "Update available: " + outcome->version;
    return {};
}

void UpdateChecker::openDownloadPage() const
{
    if (pageAddress.isNotEmpty())
        juce::URL (pageAddress).launchInDefaultBrowser();
}

void UpdateChecker::stop()
{
    check->token.cancel();
    if (!worker.joinable())
        return;
    {
        // A cancelled fetch ends at once, except inside a connection that JUCE's stream is still
        // making: its wait ends only at the connection's time-out, which closing the editor
        // must not wait for.
        std::unique_lock<std::mutex> hold (check->resultMutex);
        check->finished.wait_for (hold, handOverAfter, [this]
                                  { return !check->running; });
    }
    if (check->running)
        LingeringChecks::instance().adopt (std::move (worker), std::shared_ptr<const std::atomic<bool>> (check, &check->running));
    else
        worker.join();
}

void UpdateChecker::logOnce (const Result& outcome, bool fromCache)
{
    if (logged)
        return;
    logged = true;
    const auto version = outcome.version.toStdString();
    size_t position = 0;
    const auto major = readComponent (version, position);
    const auto minor = readComponent (version, position);
    const auto patch = readComponent (version, position);
    logEvent (LogCode::updateChecked, LogFields (static_cast<std::int32_t> (outcome.state), major, minor, patch, fromCache ? 1 : 0));
}

double UpdateChecker::now() const
{
    return clock ? clock() : steadySeconds();
}

juce::String UpdateChecker::fetchVersionPage (updatecheck::CancelToken& token)
{
    return fetchPageAt (token, updatecheck::configuredPageAddress());
}

juce::String UpdateChecker::fetchPageAt (updatecheck::CancelToken& token, const juce::String& address)
{
    juce::Thread::setCurrentThreadName (checkThreadName);
    auto stream = std::make_shared<juce::WebInputStream> (juce::URL (address), false);
    stream->withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);
    // JUCE's stream connects synchronously, so the hook that cancels it is in place before the
    // connection starts: closing the editor then ends a connection that hangs. The hook keeps the
    // stream alive for a cancel that runs after this function has returned.
    if (!token.registerHook ([stream]
                             { stream->cancel(); }))
        return {};
    juce::String page;
    try
    {
        page = readPage (*stream);
    }
    catch (...)
    {
        page = {};
    }
    token.removeHook();
    return token.isCancelled() ? juce::String() : page;
}

UpdateChecker::Result UpdateChecker::evaluatePage (const juce::String& page, const juce::String& runningVersion)
{
    if (page.isEmpty())
        return {};
    const auto text = page.toStdString();
    const auto token = versionToken (text);
    if (token.empty())
        return { Result::State::noVersion, {} };
    const auto state = compareVersions (runningVersion.toStdString(), token) < 0 ? Result::State::newer : Result::State::upToDate;
    return { state, juce::String (std::string (token)) };
}

void UpdateChecker::forgetCachedResult()
{
    auto& cache = processCache();
    const std::lock_guard<std::mutex> hold (cache.mutex);
    cache.result.reset();
    cache.storedAtSeconds = 0.0;
}
} // namespace rev
