#pragma once

#include "core/realtime/SharedService.h"
#include "core/text/JsonValue.h"
#include "core/words/AnalysisOptions.h"
#include "jobs/EngineSpeedRecord.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace rev
{
class EngineProcess;

/** Finds out how fast the engine runs on this computer (a short probe, then a benchmark while the
    probe says the device is fast enough), keeps the figures under the settings key "engineSpeed",
    and turns them into job-time estimates and the engine's "--prior" figures, learning from every
    finished job.

    Thread contract: one instance while someone holds it (SharedServiceHandle<EngineSpeed>: the
    sessions, the document controllers and the shared services). The message thread calls measureIfStale(), stop(),
    the estimates and learnFromRun(); the "Corvane speed test" thread runs one measurement at low
    priority. recordLock guards the record and the runs, processLock only the running engine
    process; the two are never held together. The thread always ends by itself: every read of the
    engine's output is bounded, and stop() and the destructor end the engine process. */
class EngineSpeed : private juce::Thread
{
public:
    /** How long a probe run is given to answer. */
    static constexpr int defaultProbeLimitMs = 15000;

    /** Loads the stored record from the settings; the thread is not started. A probe run is given
        probeLimitMs to answer (tests shorten it). */
    explicit EngineSpeed (int probeLimitMs = defaultProbeLimitMs);
    ~EngineSpeed() override;

    /** Starts a measurement when the stored one is stale for the current engine key. */
    void measureIfStale();

    /** Ends a running measurement: the engine is terminated and nothing is stored. Waits up to
        3000 ms for the thread and never forces it. */
    void stop();

    /** True while a measurement runs; the process panel shows it. */
    using juce::Thread::isThreadRunning;
    bool isMeasuring() const { return isThreadRunning(); }

    /** Engine path, "|", its last-write time in ms since 1970, and "|cpu" in the CPU-only state;
        empty when the engine can't be located. */
    static juce::String engineKey();

    /** Stores a non-empty device and its adapter as the process-wide compute-device record. */
    static void noteDevice (const juce::String& device, const juce::String& adapter);

    /** Expected job duration in seconds, or -1 without a valid record or audio. */
    double estimateSeconds (double audioSeconds, double sampleRate, const AnalysisOptions& options) const;

    /** The engine's "--prior" value for a job, or empty text when there is no estimate. */
    juce::String priorFor (double audioSeconds, double sampleRate, const AnalysisOptions& options) const;

    /** Learns from the meta.json of a successful job and keeps its duration as a run. */
    void learnFromRun (const juce::File& analysisFolder, double actualSeconds);

    /** Writes the record and the runs to the settings value; any thread. */
    void save();
    void pruneRuns();
    void seedRunsFromCache();
    void seedSustainFromCache();

    EngineSpeedRecord currentRecord() const;
    std::vector<EngineSpeedRun> currentRuns() const;

    /** Replaces the record and the runs; for tests and the census reader's fixtures. */
    void setState (const EngineSpeedRecord& record, std::vector<EngineSpeedRun> runs);

    /** Blocks until a running measurement has ended (for tests; bounded by timeoutMs). */
    bool waitForMeasurement (int timeoutMs) { return waitForThreadToExit (timeoutMs); }

    static int runClass (const EngineSpeedRun& run) { return engineRunClass (run); }

    /** windows(n, chunk, hop): one window plus enough hops to cover the rest; 0 for bad input. */
    static juce::int64 windows (juce::int64 samples, juce::int64 chunk, juce::int64 hop);

private:
    void run() override;
    bool probe (const juce::String& key, const juce::String& enginePath);
    void benchmark (const juce::String& key, const juce::String& enginePath);
    juce::StringArray readOutput (EngineProcess& process, int limitMs);
    void endProcess (EngineProcess& process);
    void terminateCurrent();
    void load();

    double rawEstimate (double audioSeconds, double sampleRate, int parts, bool single) const;
    double correction (double raw) const;
    double sepWindowSeconds() const;
    double derWindowSeconds() const;
    void learnSustain (const JsonValue& timing);

    juce::CriticalSection processLock;
    EngineProcess* currentProcess = nullptr;
    std::vector<EngineSpeedRun> runs;
    mutable juce::CriticalSection recordLock;
    EngineSpeedRecord record;
    const int probeLimitMs;

    JUCE_DECLARE_NON_COPYABLE (EngineSpeed)
};

/** "5 seconds", "1 minute, 10 seconds", "1 hour, 30 minutes": the words for an estimate. */
juce::String formatDuration (double seconds);
} // namespace rev
