/*
 * Sends periodic usage reports as JSON over HTTP from a background thread that each Reporter owns.
 * The constructor hashes the identifiers and starts run, which waits out the start delay and then
 * loops: takeCounters drains the figures, buildReport turns them into JSON, post sends them, and
 * the answer may set the next interval. The owner's thread, the reporter's thread and the exit
 * handler share one Impl; its mutex guards the stop flag and the client in flight. Destroying a
 * Reporter wakes the thread for a final report, while stopAll sets a process-wide flag that makes
 * later posts return without sending.
 */
#include "telemetry/Census.h"

#include "core/logging/Logger.h"
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "core/status/InstanceCounts.h"
#include "telemetry/Endpoints.h"
#include "telemetry/Redaction.h"

#include <sodium.h>

#include <cmath>
#include <cstdlib>

namespace rev::census
{
// State shared by the owner, the reporter's thread and stopAll. The thread holds its own
// shared_ptr, so the state survives a Reporter that detaches its thread instead of joining it.
struct Reporter::Impl
{
    // Filled in before the thread starts and only read afterwards, which is why it is read without
    // the mutex.
    Settings settings;
    std::string deviceId;
    std::string systemId;
    std::mutex mutex;
    std::condition_variable condition;
    bool stopping = false;                      // under mutex
    std::shared_ptr<telem::HttpClient> current; // under mutex
    // False from the moment a client is registered in current until its post has returned. It
    // starts true so that stopAll does not wait when no post is running.
    std::atomic<bool> postIdle{ true };
    // Set as the last act of run and polled by the destructor. It stays false when run is parked
    // during process exit.
    std::atomic<bool> finished{ false };
    std::thread thread;

    /** Waits up to the schedule's seconds for stopping; true when stopping. */
    bool waitForStop (std::int64_t seconds)
    {
        std::unique_lock<std::mutex> hold (mutex);
        // The predicate covers a stop requested before the wait began as well as spurious
        // wake-ups. With 1000 ms per second, an interval of 300 waits up to 300000 ms.
        return condition.wait_for (hold, std::chrono::milliseconds (seconds * settings.msPerSecond), [this]
                                   { return stopping; });
    }

    std::int64_t nowSeconds() const
    {
        return settings.nowSeconds ? settings.nowSeconds() : juce::Time::currentTimeMillis() / 1000;
    }

    // The default source resets the figures as it reads them, so this must be called just once per
    // report.
    Counters takeCounters() const { return settings.counters ? settings.counters() : Counters::snapshotAndReset(); }
};

namespace
{
// Set by stopAll and never cleared, so code that sees it true may rely on it staying true.
std::atomic<bool> processStopping{ false };

// The state that stopAll has to silence. The weak_ptr does not keep a destroyed Reporter's state
// alive, and a later Reporter takes the place of an earlier one.
struct Remembered
{
    std::mutex lock;
    std::weak_ptr<Reporter::Impl> state;
};

Remembered& remembered()
{
    static auto* record = new Remembered(); // never destroyed: stopAll runs during exit
    return *record;
}

JsonValue number (double value, int decimals)
{
    const auto factor = std::pow (10.0, decimals);
    const auto rounded = std::round (value * factor) / factor;
    // Whole results are written without a fraction, so the loop below cannot strip a number down
    // to a bare point. With 3 decimals, 2.0004 becomes "2", while 2.5 becomes "2.500" and then
    // "2.5".
    if (decimals == 0 || rounded == std::floor (rounded))
        return JsonValue::fromNumberText (std::to_string (static_cast<long long> (rounded)));
    auto text = juce::String (rounded, decimals).toStdString();
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    return JsonValue::fromNumberText (text);
}

JsonValue integer (std::int64_t value)
{
    return JsonValue::fromNumberText (std::to_string (value));
}

JsonValue text (const std::string& value)
{
    return JsonValue::fromString (value);
}

// Adds what the stored engine speed JSON offers. Text that is empty, malformed or not an object
// adds nothing, and the report goes out without these fields.
void addEngineSpeed (JsonValue& system, const std::string& engineSpeedJson)
{
    size_t position = 0;
    const auto parsed = parseJson (engineSpeedJson, position);
    if (!parsed || parsed.value.kind() != JsonKind::object)
        return;
    const auto& speed = parsed.value;
    const auto device = speed.get ("device").asString();
    const auto kind = diag::deviceKind (juce::String::fromUTF8 (device.c_str())).toStdString();
    if (!kind.empty())
    {
        // The adapter's name is preferred; the device string stands in when there is none. Both
        // depend on a recognised device kind, so an unknown device leaves out the name too.
        const auto adapter = speed.get ("adapter").asString();
        system.set ("device", text (kind));
        system.set ("deviceName", text (juce::String::fromUTF8 ((adapter.empty() ? device : adapter).c_str()).substring (0, 64).toStdString()));
    }
    for (const auto& [from, to] : { std::pair<const char*, const char*>{ "sepPerWindow", "sepWindowS" }, { "derPerWindow", "derWindowS" } })
        if (const auto& value = speed.get (from); value.kind() == JsonKind::number && std::atof (value.numberText().c_str()) > 0)
            system.set (to, JsonValue::fromNumberText (value.numberText()));
}

// Facts that are unknown (empty or 0) are left out rather than sent as blanks; only "os" is set
// regardless.
JsonValue systemOf (const Machine& machine)
{
    auto system = JsonValue::makeObject();
    system.set ("os", text (machine.os));
    if (!machine.client.empty())
        system.set ("daw", text (machine.client));
    if (machine.ramGB > 0)
        system.set ("ramGB", integer (machine.ramGB));
    if (!machine.cpuModel.empty())
        system.set ("cpuModel", text (machine.cpuModel));
    if (machine.cpuCores > 0)
        system.set ("cpuCores", integer (machine.cpuCores));
    if (machine.cpuPhysicalCores > 0)
        system.set ("cpuPhysicalCores", integer (machine.cpuPhysicalCores));
    addEngineSpeed (system, machine.engineSpeedJson);
    if (machine.liveFrameMs > 0)
        system.set ("liveFrameMs", number (machine.liveFrameMs, 3));
    return system;
}

JsonValue perfOf (const Counters& copy)
{
    const auto& usage = copy.usage;
    const auto& instances = copy.instances;
    auto perf = JsonValue::makeObject();
    perf.set ("liveS", number (usage.liveSeconds, 0));
    perf.set ("offlineS", number (usage.studioSeconds, 0));
    // The live figures make sense only if live time was counted; after purely offline use they are
    // absent instead of 0.
    if (usage.liveSeconds > 0)
    {
        perf.set ("cantKeepUpN", integer (usage.overloadCount));
        perf.set ("cantKeepUpS", number (usage.overloadSeconds, 0));
        // Guards the division for the mean: a sum of 30 over 60 seconds gives 0.5.
        if (usage.rtfSeconds > 0)
        {
            perf.set ("rtfMean", number (usage.rtfSum / usage.rtfSeconds, 3));
            perf.set ("rtfPeak", number (usage.rtfPeak, 3));
        }
        if (usage.threads > 0)
            perf.set ("threads", integer (usage.threads));
        perf.set ("shortBlocks", integer (usage.shortBlocks));
        perf.set ("blocks", integer (usage.blocks));
        perf.set ("restarts", integer (usage.restarts));
        perf.set ("tooSlow", integer (usage.tooSlow ? 1 : 0));
    }
    if (instances.maxInstances > 0)
        perf.set ("instances", integer (instances.maxInstances));
    perf.set ("liveInstances", integer (instances.maxLiveInstances));
    if (instances.lastSampleRate > 0)
        perf.set ("rate", number (instances.lastSampleRate, 0));
    if (instances.lastBlockSize > 0)
        perf.set ("block", integer (instances.lastBlockSize));
    return perf;
}

/** Sends one report; the answer's "nextSeconds", or 0. */
std::int64_t post (Reporter::Impl& state, const JsonValue& report, bool isFinal)
{
    if (processStopping.load())
        return 0;
    const auto& settings = state.settings;
    const std::vector<std::string> headers{ "Content-Type: application/json", "Authorization: Bearer " + settings.token };
    auto client = std::make_shared<telem::HttpClient>();
    {
        const std::lock_guard<std::mutex> hold (state.mutex);
        // Checked under the mutex that also guards the setting of stopping: either this post sees
        // the flag, or the stopping side finds the client in current and can cancel it. The final
        // report is sent while stopping is already true, so it must pass.
        if (state.stopping && !isFinal)
            return 0;
        state.current = client;
        state.postIdle.store (false);
    }
    telem::HttpOptions options;
    options.maxAnswerBytes = 4096;
    options.trustedCertificateFile = settings.trustedCertificateFile;
    const auto answer = client->post (settings.endpoint + settings.requestPath, headers, report.toJson (JsonLayout::spaced), options);
    {
        const std::lock_guard<std::mutex> hold (state.mutex);
        state.current = nullptr;
    }
    state.postIdle.store (true);
    // Status 0 and a process exit both count as no answer. With any other status the body is
    // parsed, and a body that is not a JSON object gives 0.
    if (answer.status == 0 || processStopping.load())
        return 0;
    size_t position = 0;
    const auto parsed = parseJson (answer.body, position);
    return parsed && parsed.value.kind() == JsonKind::object ? parsed.value.get ("nextSeconds").asInt (0) : 0;
}

// Makes this state the one that stopAll reaches. The exit handler is registered once per process,
// however many Reporters come and go.
void rememberForStopAll (const std::shared_ptr<Reporter::Impl>& state)
{
    {
        const std::lock_guard<std::mutex> hold (remembered().lock);
        remembered().state = state;
    }
    static std::once_flag registered;
    std::call_once (registered, []
                    { std::atexit (stopAll); });
}

// Seconds covered by a report, at most 600. From 1000 to 1300 gives 300, from 1000 to 5000 gives
// 600; a first report (last is 0) or a clock that was set back gives 0.
std::int64_t deltaSince (std::int64_t last, std::int64_t now)
{
    return last > 0 && last < now ? std::min<std::int64_t> (now - last, 600) : 0;
}

// Sends the closing report (kind 2) for the time since the given mark. When stopAll caused the
// wake-up, it returns before taking the counters.
void finalReport (Reporter::Impl& state, std::int64_t now)
{
    if (processStopping.load())
        return;
    const auto copy = state.takeCounters();
    const auto elapsed = state.nowSeconds() - now;
    const auto delta = elapsed >= 1 ? std::min<std::int64_t> (elapsed, 600) : 0;
    post (state, buildReport (state.systemId, state.deviceId, state.settings.machine, state.settings.version, state.settings.wrapperType, 2, delta, copy), true);
}

// Body of the reporter's thread. It takes the shared_ptr by value so that the state lives at least
// as long as the loop.
void run (std::shared_ptr<Reporter::Impl> state)
{
    const auto delaySeconds = state->settings.startDelayMs / 1000;
    if (state->waitForStop (delaySeconds) || processStopping.load())
    {
        state->finished.store (true);
        return;
    }
    std::int64_t interval = 300, last = 0;
    bool isFirst = true;
    for (;;)
    {
        const auto copy = state->takeCounters();
        auto now = state->nowSeconds();
        const int kind = isFirst ? 0 : 1;
        const auto report = buildReport (state->systemId, state->deviceId, state->settings.machine, state->settings.version, state->settings.wrapperType, kind,
                                         deltaSince (last, now), copy);
        const auto answer = post (*state, report, false);
        // The process is exiting, so the thread parks here for good: going on to log or touch
        // shared objects could meet ones that are already destroyed. A thread parked here can't be
        // joined, which is why the destructor detaches it in that case.
        while (processStopping.load())
            std::this_thread::sleep_for (std::chrono::seconds (3600));
        logEvent (LogCode::censusReported, LogFields (kind, answer));
        if (isFirst)
            rememberForStopAll (state);
        // Without a usable answer the time mark stays where it was, so the next delta covers both
        // intervals: marks 1000 and 1300 with no answer, then 1600, give 600. The first report is
        // exempt because last is still 0, which would make the next delta 0.
        if (answer < 1 && !isFirst)
            now = last;
        // A value outside the range keeps the interval in force: 0 or 30 changes nothing, 900
        // applies from this wait on.
        if (answer >= 60 && answer <= 3600)
            interval = answer;
        if (state->waitForStop (interval))
        {
            finalReport (*state, now);
            break;
        }
        // stopAll sets stopping on the remembered state only; other Reporters notice the exit
        // here, once their wait runs out.
        if (processStopping.load())
            break;
        last = now;
        isFirst = false;
    }
    state->finished.store (true);
}
} // namespace

Counters Counters::snapshotAndReset()
{
    auto& counts = InstanceCounts::instance();
    Counters copy;
    {
        const std::lock_guard<std::mutex> hold (counts.mutex());
        auto& usage = counts.liveUsage();
        copy.usage = usage;
        usage = {};
        // The thread count is a setting rather than a sum, so it is put back after the reset.
        usage.threads = copy.usage.threads;
    }
    copy.instances = counts.readAndReset();
    return copy;
}

std::string keyedBlake2b (const std::string& bytes, const std::string& key, size_t outputBytes)
{
    std::string out (outputBytes, '\0');
    // An empty key is passed as null, which selects the unkeyed hash. libsodium accepts at most 64
    // bytes for the key and for the output.
    crypto_generichash (reinterpret_cast<unsigned char*> (out.data()), out.size(), reinterpret_cast<const unsigned char*> (bytes.data()), bytes.size(),
                        key.empty() ? nullptr : reinterpret_cast<const unsigned char*> (key.data()), key.size());
    return out;
}

std::string hashId (const std::string& id, const std::string& key)
{
    const auto digest = keyedBlake2b (id, key, 32);
    return juce::String::toHexString (digest.data(), static_cast<int> (digest.size()), 0).toLowerCase().toStdString();
}

const char* formatName (int wrapperType)
{
    switch (wrapperType)
    {
        case 2:
            return "vst3";
        case 3:
            return "au";
        case 5:
            return "aax";
        case 6:
            return "standalone";
        default:
            return "other";
    }
}

// "C:\Apps\Host 2.1.exe" gives "Host 2.1". A name that is only an extension, such as ".host",
// gives an empty string, and systemOf then leaves out "daw".
std::string clientNameOf (const std::string& hostPath)
{
    const auto slash = hostPath.find_last_of ("/\\");
    auto name = slash == std::string::npos ? hostPath : hostPath.substr (slash + 1);
    if (const auto dot = name.rfind ('.'); dot != std::string::npos)
        name.resize (dot);
    // Cutting after decoding counts characters, not bytes, so a multi-byte character is not split.
    return juce::String::fromUTF8 (telem::sanitizeText (name).c_str()).substring (0, 64).toStdString();
}

Machine thisMachine (int wrapperType)
{
    Machine machine;
    machine.os = juce::SystemStats::getOperatingSystemName().toStdString();
    machine.client = wrapperType == 6 ? std::string ("Corvane (standalone)")
                                      : clientNameOf (juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFullPathName().toStdString());
    machine.cpuModel = juce::SystemStats::getCpuModel().trim().substring (0, 96).toStdString();
    // Rounded to the nearest GB, because systems tend to report slightly less than is installed:
    // 16237 MB gives 16.
    machine.ramGB = static_cast<int> (std::lround (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0));
    machine.cpuCores = juce::SystemStats::getNumCpus();
    machine.cpuPhysicalCores = juce::SystemStats::getNumPhysicalCpus();
    machine.engineSpeedJson = SettingsFile::instance().getValue ("engineSpeed").toStdString();
    return machine;
}

JsonValue buildReport (const std::string& systemId, const std::string& deviceId, const Machine& machine, const std::string& version,
                       int wrapperType, int kind, std::int64_t deltaSeconds, const Counters& copy)
{
    auto client = JsonValue::makeObject();
    client.set ("build", text (version));
    client.set ("platform", text ("windows"));
    client.set ("format", text (formatName (wrapperType)));
    client.set ("os", text (machine.os));

    auto report = JsonValue::makeObject();
    report.set ("product", text ("corvane"));
    report.set ("systemID", text (systemId));
    report.set ("deviceID", text (deviceId));
    report.set ("client", std::move (client));
    report.set ("kind", integer (kind));
    report.set ("delta", integer (deltaSeconds));
    report.set ("system", systemOf (machine));
    // A report without counted live or offline time has no "perf" at all; its other fields are
    // still sent.
    if (copy.usage.liveSeconds > 0 || copy.usage.studioSeconds > 0)
        report.set ("perf", perfOf (copy));
    return report;
}

Reporter::Reporter (const std::string& systemId, const std::string& deviceSource, int wrapperType, const std::string& version)
    : Reporter ([&]
                {
                    const auto& endpoint = telem::censusEndpoint();
                    Settings settings;
                    settings.endpoint = endpoint.address;
                    settings.token = endpoint.token;
                    settings.requestPath = endpoint.requestPath;
                    settings.hashKey = endpoint.hashKey;
                    settings.systemId = systemId;
                    settings.deviceSource = deviceSource;
                    settings.wrapperType = wrapperType;
                    settings.version = version;
                    // Gathered on the constructing thread, so the reporter's thread only reads the
                    // finished result.
                    settings.machine = thisMachine (wrapperType);
                    return settings; }())
{
}

Reporter::Reporter (Settings settings)
    : impl (std::make_shared<Impl>())
{
    impl->settings = std::move (settings);
    // Both identifiers leave the machine only as keyed hashes.
    impl->deviceId = hashId (impl->settings.deviceSource, impl->settings.hashKey);
    impl->systemId = hashId (impl->settings.systemId, impl->settings.hashKey);
    // Must come last: run reads the settings and both hashes without a lock.
    impl->thread = std::thread (run, impl);
}

// Lets the thread send its final report, but bounds the time the owner waits for it before
// cancelling.
Reporter::~Reporter()
{
    if (processStopping.load())
    {
        // The thread may be parked for good, so a join could hang. Detaching is needed because
        // destroying a joinable std::thread ends the program.
        impl->thread.detach();
        return;
    }
    std::shared_ptr<telem::HttpClient> inFlight;
    {
        const std::lock_guard<std::mutex> hold (impl->mutex);
        impl->stopping = true;
        inFlight = impl->current;
    }
    impl->condition.notify_all();
    // Cancels a periodic post so that the thread can move on to the final report.
    if (inFlight != nullptr)
        inFlight->cancel();
    // Gives the final report up to about 300 ms (30 times 10 ms) before it is cancelled.
    for (int i = 0; i < 30 && !impl->finished.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    {
        const std::lock_guard<std::mutex> hold (impl->mutex);
        inFlight = impl->current;
    }
    if (inFlight != nullptr)
        inFlight->cancel();
    impl->thread.join();
}

void stopAll()
{
    // Set before anything else, so that a post starting from now on returns at once.
    processStopping.store (true);
    std::shared_ptr<Reporter::Impl> state;
    {
        const std::lock_guard<std::mutex> hold (remembered().lock);
        // The strong reference keeps the state alive to the end of this function, even if its
        // Reporter is destroyed meanwhile.
        state = remembered().state.lock();
    }
    if (state == nullptr)
        return;
    std::shared_ptr<telem::HttpClient> inFlight;
    {
        const std::lock_guard<std::mutex> hold (state->mutex);
        state->stopping = true;
        inFlight = state->current;
    }
    state->condition.notify_all();
    if (inFlight != nullptr)
        inFlight->cancel();
    // Waits at most about 200 ms (40 times 5 ms) for the cancelled post to return, so exit is not
    // held up for long.
    for (int i = 0; i < 40 && !state->postIdle.load(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
}
} // namespace rev::census
