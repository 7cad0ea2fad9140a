#pragma once

#include "core/words/AnalysisOptions.h"
#include "jobs/EngineProcess.h"
#include "jobs/JobProgress.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace rev
{
/** Runs the engine program over one analysis folder, retries once on the CPU when the first run
    failed in a way a CPU run may cure, and posts one Result to the message thread.

    Thread contract: the job thread ("Corvane analysis") runs the engine and reads its events. The
    message thread creates the job, sets the prior text and the expected seconds before start(), polls the
    progress, stage and times, calls cancel(), checkStalled() and the destructor, and receives the
    result, which is dropped when the job is gone. The thread always stops on its own: every wait
    inside it is bounded and a cancel or the watchdog ends the engine. */
class AnalysisJob : public juce::Thread, public JobProgress
{
public:
    struct Result
    {
        bool succeeded = false;
        bool cancelled = false;
        Failure error;
        juce::File folder;
        double seconds = 0.0;
    };

    using Completion = std::function<void (const Result&)>;

    AnalysisJob (juce::File folder, AnalysisOptions options, Completion completion);
    ~AnalysisJob() override;

    /** The text passed after "--prior"; set before start(). */
    void setPrior (const juce::String& priorText) { prior = priorText; }

    void start();
    void cancel();

    /** The watchdog: stalls the job when the engine has been silent for `seconds`. True only the
        first time it stalls the job. */
    bool checkStalled (double seconds);

    double elapsedSeconds() const;
    juce::String stage() const;

    /** The job's times as the user interface shows them. */
    struct Times
    {
        double elapsedSeconds = 0.0;
        double expectedSeconds = -1.0;  // -1 = unknown
        double remainingSeconds = -1.0; // -1 until the thread has started, or while unknown
    };

    /** Reads the smoothed remaining time, so message thread only. */
    Times times();

    /** The engine's arguments for this job's folder and options, before any "--device". */
    juce::StringArray baseArguments (const juce::String& enginePath) const;

    const juce::File folder;
    const AnalysisOptions options;

private:
    enum class Launch
    {
        started,
        failed,
        cancelled,
        stalled
    };

    struct RunState
    {
        juce::String engineError;
        bool done = false;
        bool deviceError = false;
    };

    /** What the engine runs of one job leave behind: the last run's events and exit code, and
        whether a run started, is on the CPU or is the retry. */
    struct Attempts
    {
        RunState state;
        juce::int64 exitCode = -1;
        bool useCpu = false;
        bool retried = false;
        bool engineStarted = false;
    };

    void run() override;
    void logSourceFacts() const;
    /** Runs the engine, and once more on the CPU when that may cure the failure; false when the
        engine could not be started (r.error says so). */
    bool runAttempts (const juce::StringArray& base, Attempts& attempts, Result& r, double t0);
    void logRetry (const Attempts& attempts, double t0) const;
    juce::int64 engineExitCode();
    bool hasResultDescription() const;
    void finishCancelled (Result& r, double t0);
    void finishAfterEngine (Result& r, const Attempts& attempts, double t0);
    Launch runEngine (const juce::StringArray& arguments, RunState& state, Result& r);
    void handleLine (const juce::String& line, RunState& state);
    void deleteOutputs() const;
    void touchOutput();
    void finish (Result r);
    void logOutcome (int outcome, const Result& r, juce::int64 exitCode, const juce::String& engineError, double t0) const;
    bool stopProcess();

    const Completion completion;
    juce::String prior; // message thread before start(), then the job thread
    mutable juce::CriticalSection stateLock;
    juce::String stageKey{ "start" };
    EngineProcess process;
    juce::CriticalSection processLock;
    std::atomic<bool> cancelled{ false };
    std::atomic<bool> stalled{ false };
    std::atomic<juce::uint32> lastOutputMs{ 0 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (AnalysisJob)
};

/** The UI text of a stage key ("Starting" for any key it doesn't know). */
juce::String stageText (const juce::String& stageKey);

/** The CPU-only setting: stored after a successful retry on the CPU, it holds for 7 days while the
    located engine file keeps its modification time. */
bool isEngineCpuOnly();
void setEngineCpuOnly();
} // namespace rev
