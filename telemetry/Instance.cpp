/*
 * Counts the plugin or application instances of the process and brings diagnostics up with them.
 * instanceCreated() counts and logs, then, under one process-wide lock, fills the configuration,
 * installs the callbacks, starts the telemetry service and the census and clears old logs, unless
 * the service already runs. instanceDestroyed() ends the census when the count reaches zero. Error
 * notices take their own path through carryErrorNoticeToTelemetry(), which reports to a service
 * that exists and has started, and writes a log line in either case.
 */
#include "telemetry/Instance.h"

#include "core/logging/Logger.h"
#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "telemetry/Census.h"
#include "telemetry/CrashHooks.h"
#include "telemetry/Endpoints.h"
#include "telemetry/Redaction.h"
#include "telemetry/TelemetryService.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace rev::diag
{
namespace
{
std::atomic<int> instances{ 0 };
std::atomic<bool> crashHooksMissingLogged{ false };
std::atomic<bool> oldLogsRemoved{ false };

juce::CriticalSection& startLock()
{
    // Allocated and not freed, so that no static destructor takes the lock away from a thread
    // still using it at exit.
    static auto* lock = new juce::CriticalSection();
    return *lock;
}

/** The usage census of the process: started with the telemetry service when the build names a
    census address, ended (with its final report) when the last instance goes. */
struct CensusHolder
{
    std::mutex lock;
    std::unique_ptr<census::Reporter> reporter; // under lock
};

CensusHolder& censusHolder()
{
    static auto* holder = new CensusHolder(); // never destroyed: the census falls silent at exit on its own
    return *holder;
}

void startCensus (const Instance& instance)
{
    if (telem::censusEndpoint().address.empty())
        return;
    const std::lock_guard<std::mutex> hold (censusHolder().lock);
    // A reporter that is already there stays, with the wrapper type and version of the instance
    // that made it.
    if (censusHolder().reporter != nullptr)
        return;
    const auto systemId = telem::loadOrCreateInstallId (appDataFolder().getChildFile ("telemetry"));
    censusHolder().reporter = std::make_unique<census::Reporter> (systemId, juce::SystemStats::getUniqueDeviceID().toStdString(), instance.wrapperType,
                                                                  instance.version.toStdString());
}

void endCensus()
{
    // Declared outside the locked block, so the reporter is destroyed after the lock is released
    // and its final report doesn't make others wait on it.
    std::unique_ptr<census::Reporter> ending;
    {
        const std::lock_guard<std::mutex> hold (censusHolder().lock);
        ending = std::move (censusHolder().reporter);
    }
}

/** The standalone application's session id, made once per process. */
std::string standaloneSessionId()
{
    static const std::string id = telem::newSessionId();
    return id;
}

int versionWord (const juce::StringArray& words, int index)
{
    // A part that is missing, empty or not all digits counts as 0: "1.4.2-beta" gives 1, 4 and 0.
    return index < words.size() && words[index].containsOnly ("0123456789") && words[index].isNotEmpty() ? words[index].getIntValue() : 0;
}

std::string currentExecutablePath()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
}

/** Starts the standalone application's crash SDK through its hooks, once per process; whether it
    runs. Without hooks (0x0A01) error notices go through the telemetry service alone. */
bool startCrashSdk (const telem::TelemetryService::Config& config)
{
    // -1 means not tried yet, 0 not running, 1 running. A failure is remembered as well, so there
    // is no second try. The test and the store are separate steps; once per process holds because
    // configFor() is called under startLock().
    static std::atomic<int> result{ -1 };
    if (result.load() >= 0)
        return result.load() == 1;
    const auto* hooks = crashHooks.load();
    if (hooks == nullptr || hooks->init == nullptr)
    {
        if (!crashHooksMissingLogged.exchange (true))
            logEvent (LogCode::crashHooksMissing);
        result.store (0);
        return false;
    }
    const auto data = appDataFolder();
    CrashConfig crash;
    crash.version = config.version;
    crash.databasePath = data.getChildFile ("SentryDB").getFullPathName().toStdString();
    crash.installId = telem::loadOrCreateInstallId (data.getChildFile ("telemetry"));
    // The file name is built from the session id, so config.sessionId must be set before this
    // function is called.
    crash.logFile = data.getChildFile ("telemetry").getChildFile ("log-" + config.sessionId + ".txt").getFullPathName().toStdString();
    crash.commitId = config.sourceCommit;
    const bool running = hooks->init (crash);
    result.store (running ? 1 : 0);
    return running;
}

telem::TelemetryService::Config configFor (const Instance& instance)
{
    telem::TelemetryService::Config config;
    config.version = instance.version.toStdString();
    config.format = instance.formatName.toStdString();
    config.host = instance.standalone ? std::string ("Corvane (standalone)") : juce::PluginHostType().getHostDescription();
    config.hostPath = currentExecutablePath();
    config.os = juce::SystemStats::getOperatingSystemName().toStdString();
    const auto identity = processIdentity();
    config.pid = identity.pid;
    config.launchMs = identity.launchMs;
    config.sourceCommit = telem::buildCommit();
    if (instance.standalone)
    {
        // The session id comes first because startCrashSdk() reads it, as it reads the version and
        // commit set above. A plugin keeps the defaults for both fields and starts no crash SDK.
        config.sessionId = standaloneSessionId();
        config.crashSdk = startCrashSdk (config);
    }
    return config;
}
} // namespace

void instanceCreated (const Instance& instance, telem::TelemetryService& service)
{
    // Nothing thrown here reaches the host. The count is raised first, so an instance whose start
    // failed is still matched by its instanceDestroyed().
    try
    {
        // fetch_add returns the count before the addition; adding 1 gives each of two simultaneous
        // registrations its own number.
        const int now = instances.fetch_add (1) + 1;
        const auto words = juce::StringArray::fromTokens (instance.version, ".", "");
        LogFields fields (instance.wrapperType, instance.standalone, now);
        fields.add (versionWord (words, 0)).add (versionWord (words, 1)).add (versionWord (words, 2));
        logEvent (LogCode::instanceRegistered, fields);
        // The product's own tools are counted and logged, but start no service and no census.
        if (isExcludedHost())
            return;

        // The test and the start share one lock, so two instances registering together can't both
        // start the service.
        const juce::ScopedLock hold (startLock());
        if (service.isStarted())
            return;
        const auto config = configFor (instance);
        // The carrier and the ping are in place before start(), so the service doesn't begin
        // without them.
        setErrorNoticeCarrier (carryErrorNoticeToTelemetry);
        service.setMainThreadPing (postMainThreadPing);
        service.start (config, appDataFolder().getChildFile ("telemetry"));
        startCensus (instance);
        removeOldAraLogs();
    }
    catch (...)
    {
    }
}

int instanceDestroyed()
{
    int current = instances.load();
    // Takes one off without going below zero. A failed exchange reloads current, so the loop tries
    // again with the new count. From 2 it stores 1 and current stays 2, which gives 1 remaining;
    // from 0 it stores nothing and the result is 0.
    while (current > 0 && !instances.compare_exchange_weak (current, current - 1))
    {
    }
    const int remaining = juce::jmax (0, current - 1);
    // Repeating this is harmless: with no reporter held, endCensus() has nothing to end.
    if (remaining == 0)
        endCensus();
    return remaining;
}

int instanceCount()
{
    return instances.load();
}

bool isExcludedHost()
{
    return telem::isOwnToolPath (currentExecutablePath());
}

ProcessIdentity processIdentity()
{
    ProcessIdentity identity;
    identity.pid = static_cast<std::int64_t> (::getpid());
    // Where Linux's /proc doesn't exist both streams read as empty, and launchMs stays 0 with the
    // pid still set.
    std::ifstream statFile ("/proc/self/stat");
    std::string stat ((std::istreambuf_iterator<char> (statFile)), std::istreambuf_iterator<char>());
    // The fields after the command name (which may hold blanks) begin after its closing parenthesis.
    const auto close = stat.rfind (')');
    std::ifstream bootFile ("/proc/stat");
    std::string line;
    long long bootSeconds = 0;
    while (std::getline (bootFile, line))
        if (line.rfind ("btime ", 0) == 0)
            bootSeconds = std::atoll (line.c_str() + 6);
    if (close == std::string::npos || bootSeconds <= 0)
        return identity;
    // Skips the parenthesis and the blank after it, so the first field read is number 3, the
    // process state.
    std::istringstream fields (stat.substr (close + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index)
        if (index == 22)
        {
            // Field 22 is the start time in clock ticks since boot. With boot at second 1000, 250
            // ticks and 100 ticks a second, the result is 1000000 + 2500 = 1002500 ms. The boot
            // time has whole seconds only, so the result is no finer than that.
            const auto ticks = std::atoll (field.c_str());
            const auto perSecond = ::sysconf (_SC_CLK_TCK);
            if (perSecond > 0)
                identity.launchMs = bootSeconds * 1000 + ticks * 1000 / perSecond;
        }
    return identity;
}

bool postMainThreadPing()
{
    // The answer is given when the message thread gets round to it, so a blocked thread leaves the
    // ping unanswered; true means only that it was queued.
    return juce::MessageManager::callAsync ([]
                                            { answerMainThreadPing(); });
}

void telemetryLogSink (const juce::String& line)
{
    writeLogLine (line);
}

int removeOldAraLogsIn (const juce::File& logsFolder)
{
    if (!logsFolder.isDirectory())
        return 0;
    int deleted = 0;
    for (const auto* name : { "Corvane ARA.log", "Corvane ARA.old.log" })
    {
        const auto file = logsFolder.getChildFile (name);
        if (file.existsAsFile() && file.deleteFile())
            ++deleted;
    }
    // Any other file or subfolder keeps the folder. This runs even when neither log was there, so
    // a folder that was already empty goes too, with 0 returned and nothing logged.
    if (findChildFiles (logsFolder, juce::File::findFilesAndDirectories).isEmpty())
        logsFolder.deleteFile();
    if (deleted > 0)
        logEvent (LogCode::oldLogFilesRemoved, LogFields (deleted));
    return deleted;
}

void removeOldAraLogs()
{
    // The flag is raised before the deletion, so a file that couldn't be deleted isn't tried again
    // in this process.
    if (!oldLogsRemoved.exchange (true))
        removeOldAraLogsIn (appDataFolder().getChildFile ("Logs"));
}

void carryErrorNoticeToTelemetry (int code, Where where, const juce::String& engineFault)
{
    juce::String device, adapter;
    {
        // Both names are copied under the lock, which is released before the service is called.
        const juce::ScopedLock hold (computeInfo().lock);
        device = computeInfo().device;
        adapter = computeInfo().adapter;
    }
    const auto kind = deviceKind (device);
    // Only a service that a processor holds can send; asking makes none.
    bool started = false;
    SharedService<telem::TelemetryService>::ifExists ([&] (telem::TelemetryService& service)
                                                      {
    started = service.isStarted();
    // A service that exists but hasn't started gets no report, and the log line below records
    // that.
    if (started)
    {
        std::vector<std::pair<std::string, std::string>> tags{ { "where", std::to_string (static_cast<int> (where)) } };
        if (engineFault.isNotEmpty())
            tags.push_back ({ "engine_fault", engineFault.toStdString() });
        if (kind.isNotEmpty())
        {
            tags.push_back ({ "compute_device", kind.toStdString() });
            // The adapter's name is preferred; the device text stands in when there is none.
            tags.push_back ({ "compute_name", (adapter.isNotEmpty() ? adapter : device).toStdString() });
        }
        // The user's text may name files; only the code and the place leave the machine.
        service.reportErrorDialog (code, whereName (where), {}, tags);
    } });
    // Written whether or not a report went out; the third field tells which.
    logEvent (LogCode::errorCodeReported, LogFields (code, 0, started));
}
} // namespace rev::diag
