/*
 * Starts and stops the platform's crash recorder and keeps the tags and breadcrumbs that go with
 * it in one process-wide state object. The recorder starts first, then the active flag and the
 * logger's hook are switched together, and only after that are tags accepted. Log lines come in
 * through the hook, are filtered and redacted, and join a bounded queue. Stopping takes down hook
 * and flag first and the recorder last.
 */
#include "telemetry/StandaloneCrashHooks.h"

#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"
#include "platform/crash/CrashRecorder.h"
#include "telemetry/EventFormat.h"
#include "telemetry/Instance.h"
#include "telemetry/Redaction.h"
#include "telemetry/TelemetryService.h"

#include <deque>
#include <mutex>
#include <thread>

namespace rev::diag
{
namespace
{
constexpr std::size_t maxBreadcrumbs = 200;

/** The hooks' process-wide state: `active` is read by any thread; the tags and breadcrumbs are
    guarded by `lock`. Never destroyed, so a late log line finds it. */
struct HookState
{
    std::atomic<bool> active{ false };
    std::mutex lock;
    std::vector<std::pair<std::string, std::string>> tags;
    std::deque<std::string> breadcrumbs;
};

HookState& hookState()
{
    static auto* state = new HookState();
    return *state;
}

// Sets the marking tags, then lets a detached thread write through a null pointer after three
// seconds, so that initCrashSdk can return and the application runs on until the crash.
void armTestCrash (const juce::String& kind)
{
    setCrashTag ("synthetic_test", "corvane");
    setCrashTag ("test_kind", kind.toRawUTF8());
    setCrashTag ("test_platform", "windows");
    logEvent (LogCode::testCrashArmed);
    std::thread ([]
                 {
                     std::this_thread::sleep_for (std::chrono::seconds (3));
                     volatile int* nowhere = nullptr;
                     *nowhere = 1; })
        .detach();
}
} // namespace

const CrashHooks& standaloneCrashHooks()
{
    static const CrashHooks hooks{ initCrashSdk, shutdownCrashSdk, isCrashSdkActive, 1, setCrashTag, captureErrorDialog };
    return hooks;
}

// A call while the recorder is active returns true without restarting it or setting the tags
// again. If the recorder fails to start, the flag stays down and no hook is installed.
bool initCrashSdk (const CrashConfig& config)
{
    auto& state = hookState();
    if (state.active.load())
        return true;
    juce::File (config.databasePath).createDirectory();
    platform::crash::RecorderOptions options;
    options.databasePath = config.databasePath;
    options.executablePath = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    const auto identity = processIdentity();
    options.processId = identity.pid;
    options.processStartMs = identity.launchMs;
    if (!platform::crash::startRecorder (options))
    {
        logEvent (LogCode::crashSdkStartFailed);
        return false;
    }
    {
        // Log lines reach the hook under this lock, so no line can fall between the two stores.
        const juce::ScopedLock hold (logLock());
        state.active.store (true);
        logSinkHook.store (logBreadcrumbHook);
    }
    // Tags come after the flag, because setCrashTag drops everything while it is down.
    setCrashTag ("source_commit", telem::sourceCommitTag (config.commitId).c_str());
    setCrashTag ("plugin_format", "Standalone");
    setCrashTag ("host", "Corvane (standalone)");
    logEvent (LogCode::crashSdkStarted, LogFields (config.development ? 1 : 0));
    const auto testCrash = juce::SystemStats::getEnvironmentVariable ("CORVANE_SENTRY_TEST_CRASH", {});
    // The variable's presence arms the crash; its text only becomes the test_kind tag.
    if (std::getenv ("CORVANE_SENTRY_TEST_CRASH") != nullptr)
        armTestCrash (testCrash);
    return true;
}

void shutdownCrashSdk()
{
    auto& state = hookState();
    if (!state.active.load())
        return;
    {
        // Taking the logger's lock lets a running breadcrumb hook finish, so none is at work when
        // the recorder stops. Tags and breadcrumbs stay in memory.
        const juce::ScopedLock hold (logLock());
        logSinkHook.store (nullptr);
        state.active.store (false);
    }
    platform::crash::stopRecorder();
}

bool isCrashSdkActive()
{
    return hookState().active.load();
}

void setCrashTag (const char* key, const char* value)
{
    auto& state = hookState();
    if (!state.active.load() || key == nullptr || value == nullptr)
        return;
    const std::lock_guard<std::mutex> hold (state.lock);
    // Keys stay unique: setting "host" twice leaves one entry, in its old place, with the second
    // value.
    for (auto& tag : state.tags)
        if (tag.first == key)
        {
            tag.second = value;
            return;
        }
    state.tags.emplace_back (key, value);
}

bool captureErrorDialog (int code, const char* where, const char* message, const char*, const char*)
{
    // This platform's recorder keeps crashes only and sends no events: the notice goes back to
    // the telemetry service, which reports it as it does in the plug-ins.
    if (!hookState().active.load() || code < 1)
        return false;
    (void) errorDialogText (code, where, message);
    return false;
}

void logBreadcrumbHook (const juce::String& line)
{
    auto& state = hookState();
    if (!state.active.load() || !isBreadcrumbLine (line) || parseEventCode (line) == LogCode::renderStatistics)
        return;
    // The text is cleaned before the lock is taken, so the lock covers only the change to the
    // queue.
    auto text = telem::redactUserPaths (telem::withoutFileNames (line.trimEnd().toStdString()));
    const std::lock_guard<std::mutex> hold (state.lock);
    state.breadcrumbs.push_back (std::move (text));
    // The oldest lines go first: with 200 kept, the next one pushes out the front entry.
    while (state.breadcrumbs.size() > maxBreadcrumbs)
        state.breadcrumbs.pop_front();
}

std::vector<std::pair<std::string, std::string>> crashTagsForTests()
{
    const std::lock_guard<std::mutex> hold (hookState().lock);
    return hookState().tags;
}

std::vector<std::string> breadcrumbsForTests()
{
    const std::lock_guard<std::mutex> hold (hookState().lock);
    return { hookState().breadcrumbs.begin(), hookState().breadcrumbs.end() };
}
} // namespace rev::diag
