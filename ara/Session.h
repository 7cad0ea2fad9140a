#pragma once

#include "ara/detail/TakeWriter.h"
#include "core/Failure.h"
#include "core/realtime/DeferredReleaseSlot.h"
#include "core/realtime/OwnedJob.h"
#include "core/realtime/SpinLock.h"
#include "core/scene/ScopeMask.h"
#include "core/words/AnalysisOptions.h"
#include "jobs/AnalysisFolderHold.h"
#include "jobs/AnalysisJob.h"
#include "jobs/EngineSpeed.h"
#include "jobs/StemSource.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace rev
{
/** The insert and standalone workflow of one processor instance: the audio it works on (an
    imported file in the standalone application, takes recorded from host playback in a plug-in),
    the analysis jobs that process it, and the one playable result and scope mask it publishes to
    the audio thread. It keeps its audio in analysis folders inside its own instance folder
    (cache folder / "Tracks" / instance id) and remembers where they are in the `SESSION` state
    tree.

    Threads: every operation runs on the message thread, and so do the 100 ms timer (the capture
    and engine watchdogs) and every completion, except these: captureBlock runs on the audio thread
    and touches only the capture fields (atomics and the take writer under a one-try spin lock);
    setHostRate and stopRecording may run on the thread the host prepares or releases the processor
    on; the published slots are read by the audio thread through their non-blocking reads; the
    atomic getters may be read from any thread. The "Corvane capture" thread drains the take writer,
    the "Corvane import" worker prepares an imported file, and the analysis job runs on its own
    thread; none of them touches the session except through shared flags and posted messages. */
class Session : private juce::Timer
{
public:
    /** What the session holds; the values are those the UI model passes on. */
    enum class State
    {
        empty = 0,
        reading = 1,    // an import copies a file into the analysis folder
        armed = 2,      // a take waits for host playback
        recording = 3,  // a take is being recorded
        processing = 4, // an analysis job runs
        ready = 5,      // processed audio is playable
        readyToProcess = 6,
        failed = 7 // the last import, capture or processing failed; errorText() says why
    };

    /** Live de-reverbs as the host plays; Studio processes recorded or imported audio. Stored as
        the "quality" word of the state tree. */
    enum class WorkingMode
    {
        live = 0,
        studio = 1
    };

    /** Where the take capture stands; changes between threads are compare-and-swap moves. */
    enum class CaptureState
    {
        idle = 0,
        armed = 1, // waiting for the first block while the host plays
        recording = 2,
        stopping = 3 // the audio thread has stopped writing; the message thread finishes the take
    };

    /** Why the current recording stopped; the numbers are those logged with a stopped take. */
    enum class StopReason
    {
        none = 0,
        hostStopped = 1,
        userStopped = 2,
        positionWentBack = 3,    // before the last block's position
        positionJumpedAhead = 4, // further than the capture accepts
        loopEndInBlock = 5,      // the block holds fewer take samples than its length
        audioStalled = 6,        // no block for more than 2000 ms while recording
        resourcesReleased = 7,   // the host released the processor's resources
        sampleRateChanged = 8,   // by more than 0.5 Hz while recording
        writerUnavailable = 9    // the take writer was busy, missing or full
    };

    /** One recorded take: its own folder holding source.wav, where it lies on the host's time
        line, and its results by options text. */
    struct Take
    {
        juce::File recording;
        double start = 0.0; // host seconds of the first sample
        double rate = 44100.0;
        std::int64_t length = 0;
        std::map<juce::String, juce::File> results;
        std::shared_ptr<const StemSource> source; // the result for the current options, or null
    };

    static constexpr int timerPeriodMs = 100;
    static constexpr double defaultStallSeconds = 300.0;
    static constexpr juce::uint32 audioStallMs = 2000;
    static constexpr double rateToleranceHz = 0.5;

    /** appMode is true exactly in the standalone application, which always works in Studio mode. */
    explicit Session (bool appMode);
    ~Session() override;

    Session (const Session&) = delete;
    Session& operator= (const Session&) = delete;

    bool isAppMode() const noexcept { return appMode; }

    // Processing.
    void process (const AnalysisOptions& request);
    void cancel();
    /** The UI's cancel button: the standalone also stops the import and drops unprocessed audio. */
    void cancelProcessing();
    void reset();

    /** The standalone stays in Studio mode whatever it is asked. */
    void setWorkingMode (WorkingMode newMode);
    /** Any thread. */
    WorkingMode workingMode() const noexcept { return mode.load(); }
    void setStrength (int strength);
    /** Makes the options a single track of the part (clamped to 0..5). */
    void setPart (int part);
    /** The part (0..5) of the analysis options; any thread. */
    int partKind() const noexcept { return part.load(); }
    /** The strength (0..3) of the analysis options; any thread. */
    int strengthKind() const noexcept { return strengthIndex.load(); }
    AnalysisOptions analysisOptions() const { return options; }
    /** The options with single true and all six parts: the request for a recorded track. */
    AnalysisOptions trackOptions() const;

    // What the UI shows.
    State state() const noexcept { return currentState.load(); }
    int revision() const noexcept { return revisionCount.load(); }
    juce::String statusText() const;
    float progress() const;
    const juce::String& audioName() const noexcept { return name; }
    const juce::String& errorText() const noexcept { return error.text(); }

    /** The last failure with its code; empty unless state() is failed. */
    const Failure& lastFailure() const noexcept { return error; }
    int queueSize() const noexcept { return queueTotal; }
    int queueHandled() const noexcept { return queueDone; }
    const AnalysisJob* analysisJob() const noexcept { return job.get(); }
    /** The running job's times; the defaults (0, -1, -1) when no job runs. */
    AnalysisJob::Times jobTimes() { return job != nullptr ? job->times() : AnalysisJob::Times{}; }
    float importFraction() const noexcept { return importProgress->load(); }
    double sourceRate() const;
    double sourceSeconds() const;
    double sourceStartSeconds() const noexcept { return sourceStart.load(); }
    std::vector<juce::Range<double>> scopeRanges() const;
    void setScope (std::vector<juce::Range<double>> ranges);
    /** Whether an import finished in the standalone and processing should start; clears it. */
    bool takeAutoProcess() noexcept { return autoProcess.exchange (false); }
    /** The highest sample level written since the last call; starts again from 0. */
    float takeInputPeak() noexcept { return inputPeak.exchange (0.0f); }
    const std::vector<Take>& takeList() const noexcept { return takes; }
    const juce::File& analysisFolder() const noexcept { return folder; }
    /** The imported file (standalone), or none. */
    juce::File importedFile() const { return original; }

    /** The playable result and its processed ranges, for the audio thread's non-blocking reads. */
    DeferredReleaseSlot<const StemSource>& sourceSlot() noexcept { return source; }
    DeferredReleaseSlot<ScopeMask>& scopeSlot() noexcept { return scope; }

    /** Called on the message thread when new processed audio has become playable. */
    void setResultCallback (std::function<void()> callback) { onProcessed = std::move (callback); }

    // Folders and import.
    const juce::String& instanceId() const noexcept { return instance; }
    juce::File instanceFolder() const;
    void holdInstanceFolder();
    std::vector<juce::File> usedFolders() const;
    static std::vector<juce::File> allUsedFolders();
    /** Forgets this session's audio and returns the folders that may go to the Trash: only folders
        that, with links resolved, lie strictly inside the cache folder and that no other live
        session uses. */
    std::vector<juce::File> releaseTrackFolders();
    /** releaseTrackFolders, each folder moved to the Trash; returns the folders that could not be. */
    std::vector<juce::File> moveTrackFoldersToTrash();
    void discardUnprocessed();
    void importFile (const juce::File& file);

    // Capture.
    void setRecording (bool shouldRecord);
    void stopRecording (StopReason reason) noexcept;
    void captureBlock (const juce::AudioBuffer<float>& buffer, int numSamples, bool playing, std::int64_t hostPosition,
                       int validSamples, bool mayWait) noexcept;
    void setHostRate (double rate) noexcept;
    bool isReArmRequested() const noexcept { return rearm.load(); }
    CaptureState captureState() const noexcept { return capture.load(); }
    StopReason stopReason() const noexcept { return stopCause.load(); }
    double captureSeconds() const noexcept;

    // The state tree.
    juce::ValueTree storeState() const;
    void restoreState (const juce::ValueTree& tree);

private:
    friend struct SessionTestAccess;
    using Clock = juce::uint32 (*)();

    void timerCallback() override;
    void watchCapture();
    void watchEngine();
    void bumpRevision() noexcept { ++revisionCount; }
    /** Copies the options' part and strength to the atomics other threads read. */
    void publishOptions() noexcept
    {
        part.store (options.stem);
        strengthIndex.store (options.strength);
    }
    void setState (State s) noexcept { currentState.store (s); }
    bool publishedIsProcessed() const;
    State restingState() const;

    void runNext();
    bool startTakeJob (int index, const juce::String& key);
    void takeFinished (const AnalysisJob::Result& result, int index, const juce::String& key);
    void startAnalysis();
    void analysisFinished (const AnalysisJob::Result& result);
    void createJob (AnalysisJob::Completion completion, double audioSeconds, double rate);
    void rebuildSource();
    void publishOriginalOfLastTake();

    void finishTake();
    bool armTake();
    void disarmTake();
    bool openTakeWriter();
    void deleteTakeWriter();
    void stopCaptureFrom (CaptureState from, StopReason reason) noexcept;
    bool writeBlock (const juce::AudioBuffer<float>& buffer, int count, bool mayWait) noexcept;

    void importFinished (bool succeeded, const Failure& importFailure, const juce::File& importFolder, int channels);
    void pruneInstanceFolder();
    void cleanUpEndedRuns();
    void clearEndedRunLocks();
    void registerLive();
    void unregisterLive();
    void adoptInstanceId (const juce::String& stored);

    void restorePlugIn (const juce::ValueTree& tree);
    void restoreOlderLayout (const juce::ValueTree& tree);
    void restoreStandalone (const juce::ValueTree& tree);
    Take restoreTake (const juce::ValueTree& child) const;

    std::function<void()> onProcessed;
    std::vector<Take> takes;
    std::vector<int> queue;
    int currentTake = -1;
    int queueTotal = 0;
    int queueDone = 0;
    const bool appMode;
    juce::String instance;
    std::unique_ptr<juce::InterProcessLock> instanceLock;
    // Marks the instance folder open to the cache clearing of every process once it exists.
    std::unique_ptr<AnalysisFolderHold> instanceHold;
    juce::File instanceLockFile; // the file of instanceLock, removed when the session ends
    std::atomic<State> currentState{ State::empty };
    std::atomic<int> revisionCount{ 0 };
    Failure error;
    juce::String name;
    juce::File folder;
    juce::File original;
    AnalysisOptions options;
    std::atomic<int> part{ 0 };                           // options.stem, for readers on other threads
    std::atomic<int> strengthIndex{ 2 };                  // options.strength, for readers on other threads
    std::atomic<WorkingMode> mode{ WorkingMode::studio }; // written on the message thread, read on any
    std::atomic<bool> autoProcess{ false };
    bool autoProcessAfterImport = true; // message thread: false for the import a restore starts
    std::atomic<double> sourceStart{ 0.0 };
    DeferredReleaseSlot<const StemSource> source;
    DeferredReleaseSlot<ScopeMask> scope;
    std::unique_ptr<AnalysisJob> job;
    std::unique_ptr<OwnedJob> importJob;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    SharedServiceHandle<EngineSpeed> engineSpeed; // held for the session's life
    std::shared_ptr<std::atomic<float>> importProgress = std::make_shared<std::atomic<float>> (0.0f);

    // Capture: the audio thread writes these (atomics, and the writer under writerLock); the
    // message thread arms, finishes and watches; the host's preparation thread sets the rate.
    std::atomic<CaptureState> capture{ CaptureState::idle };
    std::atomic<StopReason> stopCause{ StopReason::none };
    double stallSeconds = defaultStallSeconds; // message thread
    std::atomic<double> hostRate{ 44100.0 };
    std::atomic<double> captureRate{ 44100.0 };
    juce::TimeSliceThread captureThread{ "Corvane capture" };
    std::unique_ptr<detail::TakeWriter> takeWriter; // under writerLock
    SpinLock writerLock;
    std::atomic<bool> rearm{ false };
    std::atomic<std::int64_t> takeStartSample{ 0 };
    std::atomic<std::int64_t> capturedSamples{ 0 };
    std::atomic<juce::uint32> lastAudioMs{ 0 };
    std::int64_t lastPosition = 0;     // audio thread
    std::int64_t expectedPosition = 0; // audio thread
    std::atomic<float> inputPeak{ 0.0f };
    Clock clock = &juce::Time::getMillisecondCounter;
};

/** The state's name as the tests and logs spell it ("ready to process"). */
const char* sessionStateName (Session::State state);
} // namespace rev
