#pragma once

#include "core/status/InstanceCounts.h"
#include "core/text/JsonValue.h"
#include "telemetry/HttpPost.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace rev::census
{
/** The usage figures of one report: what the processors counted since the last report. */
struct Counters
{
    LiveUsageStats usage;
    InstanceCounts::Figures instances;

    /** A copy of the process-wide figures (rev::InstanceCounts), which then start again: sums
        zeroed, the maxima from the current counts, threads, rate and block size kept. */
    static Counters snapshotAndReset();
};

/** The keyed BLAKE2b of the bytes (libsodium's crypto_generichash), outputBytes long. */
std::string keyedBlake2b (const std::string& bytes, const std::string& key, size_t outputBytes);

/** 64 lower-case hex digits: the 32-byte BLAKE2b of the id's UTF-8 keyed with the census key. */
std::string hashId (const std::string& id, const std::string& key);

/** "vst3", "au", "aax", "standalone" or "other" for JUCE's wrapper type number. */
const char* formatName (int wrapperType);

/** The host program's name for reports from its path: the file name after the last "/" or "\"
    without its last extension, sanitised, at most 64 characters. */
std::string clientNameOf (const std::string& hostPath);

/** Facts of the machine that a report carries. */
struct Machine
{
    std::string os;
    std::string client;
    std::string cpuModel;
    int ramGB = 0;
    int cpuCores = 0;
    int cpuPhysicalCores = 0;
    std::string engineSpeedJson; // the settings value "engineSpeed"
    double liveFrameMs = 0.0;    // from the live tuning profile; 0 when none
};

/** This machine's facts (the standalone application's client name when standalone). */
Machine thisMachine (int wrapperType);

/** The report object: product, systemID, deviceID, client, kind, delta, system and perf. */
JsonValue buildReport (const std::string& systemId, const std::string& deviceId, const Machine& machine, const std::string& version,
                       int wrapperType, int kind, std::int64_t deltaSeconds, const Counters& copy);

/** Reports usage to the census endpoint from its own thread: after a start delay, one report,
    then one every interval (300 s, or the endpoint's "nextSeconds" between 60 and 3600), and a
    final one when its owner destroys it. At process exit the census falls silent. The owner's
    thread constructs and destroys it; the reporter's thread does the rest. */
class Reporter
{
public:
    struct Settings
    {
        std::string endpoint;
        std::string token;
        std::string systemId;
        std::string deviceSource;
        std::string requestPath;
        std::string hashKey;
        std::string version;
        int wrapperType = 0;
        Machine machine;
        std::int64_t startDelayMs = 20000;
        /** Milliseconds that one second of the schedule lasts (tests shorten it). */
        std::int64_t msPerSecond = 1000;
        std::function<std::int64_t()> nowSeconds; // empty: the wall clock
        std::function<Counters()> counters;       // empty: Counters::snapshotAndReset
        std::string trustedCertificateFile;
    };

    /** With the configured endpoint, token, path and key of the build and this machine's facts. */
    Reporter (const std::string& systemId, const std::string& deviceSource, int wrapperType, const std::string& version);
    explicit Reporter (Settings settings);
    ~Reporter();
    Reporter (const Reporter&) = delete;
    Reporter& operator= (const Reporter&) = delete;

    struct Impl;

private:
    std::shared_ptr<Impl> impl;
};

/** Silences the whole census at process exit (registered once, after a first report). */
void stopAll();
} // namespace rev::census
