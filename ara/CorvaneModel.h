#pragma once

#include "core/Failure.h"
#include "core/realtime/DeferredReleaseSlot.h"
#include "core/realtime/OwnedJob.h"
#include "core/scene/Scene.h"
#include "core/scene/ScopeMask.h"
#include "core/scene/UndoHistory.h"
#include "core/words/AnalysisOptions.h"
#include "jobs/AnalysisJob.h"
#include "jobs/StemSource.h"
#include "platform/ara/ARAAudioSourceReader.h"
#include "platform/ara/AraModel.h"

#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace rev
{
/** One host-audio read under way: the worker writes progress and reads the cancel flag; the
    message thread does the rest. Shared between them. */
struct ReadTask
{
    std::atomic<bool> cancelled{ false };
    std::atomic<float> progress{ 0.0f };
};

class CorvaneAudioSource;

/** The current read task of each source. Message thread only, so it needs no lock. */
std::map<CorvaneAudioSource*, std::shared_ptr<ReadTask>>& readTasks();

/** Marks the source's read task cancelled and forgets it. Message thread. */
void cancelReadTask (CorvaneAudioSource* source);

/** The program's side of one host audio source: its copy of the host audio, the stretches queued
    and processed, and the result and mask the renderers play.

    Threads: the document controller drives it on the message thread, and every operation is for
    that thread unless its comment names others. The renderers' audio threads read the result and
    the mask through their slots and the busy flag; the state, the busy flag and the job folder
    are atomic (or exchanged under a lock), so that any thread reads them without waiting. */
class CorvaneAudioSource : public ara::AudioSource
{
public:
    enum class State : std::int32_t
    {
        empty = 0,
        reading = 1,
        ready = 2,
        processing = 3,
        failed = 4
    };

    using SampleRange = juce::Range<std::int64_t>;

    /** One processed stretch; copies share its result. */
    struct Piece
    {
        juce::String folder;
        std::shared_ptr<const StemSource> result;
        std::int64_t offset = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    /** The stretches of a request still to come, with its count of stretches and of those done. */
    struct PendingStretches
    {
        std::vector<SampleRange> queue;
        std::int32_t total = 0;
        std::int32_t done = 0;
    };

    CorvaneAudioSource (ara::Document& owner, const ara::AudioSourceProperties& initial, ara::HostAudioAccess* hostAudio);
    ~CorvaneAudioSource() override;

    /** A process-wide number, the first source's 1, never given to another source of the run:
        log events and the editor's clip layouts name sources by it. Any thread. */
    std::int32_t serial() const noexcept { return serialNumber; }

    /** Any thread. */
    State state() const noexcept { return static_cast<State> (stateWord.load()); }
    /** Atomic exchange; the previous state. */
    State exchangeState (State next) noexcept { return static_cast<State> (stateWord.exchange (static_cast<std::int32_t> (next))); }

    /** The folder of the stretch being prepared or processed, empty when none: any thread reads
        it; the message thread sets it. */
    juce::String jobFolder() const;
    void setJobFolder (const juce::String& folderPath);

    /** The source's own analysis folder, which holds the copy of the host audio; none until the
        first read. */
    const juce::File& folder() const noexcept { return copyFolder; }
    void setFolder (const juce::File& analysisFolder) { copyFolder = analysisFolder; }
    /** The copy of the host audio in the folder; none without a folder. */
    juce::File sourceWav() const;
    bool hasSourceWav() const;

    /** True while a host-audio read is under way: set on the message thread; the renderers' audio
        threads read it every block. */
    bool isBusy() const noexcept { return busy.load (std::memory_order_relaxed); }
    /** The progress of the host-audio read, 0..1. Any thread. */
    float readProgress() const noexcept { return readFraction.load(); }
    /** A read into the folder begins: reading, busy, no progress; returns the new host reader,
        which the read worker shares. */
    std::shared_ptr<ara::ARAAudioSourceReader> beginRead (const juce::File& analysisFolder);
    /** The read ended, finished or cancelled: the renderers may play the source again. */
    void endRead() noexcept { busy.store (false); }

    /** The running read or stretch worker; the previous one is stopped. */
    void runWorker (std::unique_ptr<OwnedJob> next);
    /** Stops the worker and lets its reader go (a worker that outlived the stop keeps its own
        share of it). */
    void stopWorker();
    /** Stops the read task, the worker and the engine job; the reader is released. */
    void stopWork();

    /** The engine job of the stretch being processed, or null. */
    AnalysisJob* job() const noexcept { return engineJob.get(); }
    AnalysisJob& adoptJob (std::unique_ptr<AnalysisJob> next);

    /** The text of the last failure, ending in its error code; empty when none. */
    const juce::String& error() const noexcept { return failure.text(); }
    /** The last failure with its code; empty when none. */
    const Failure& lastFailure() const noexcept { return failure; }
    /** Failed with this failure; the queued stretches go. */
    void fail (const Failure& why);
    void clearError() { failure = {}; }

    /** The options with which the pieces are (or are being) processed. */
    const AnalysisOptions& options() const noexcept { return processOptions; }
    void setOptions (const AnalysisOptions& next) { processOptions = next; }

    /** The processed stretches, sorted by start, never overlapping. */
    const std::vector<Piece>& pieces() const noexcept { return processed; }
    void setPieces (std::vector<Piece> next) { processed = std::move (next); }

    /** A new request with these options and stretches; fresh when it started with no pieces. The
        error goes and nothing of it is done yet. */
    void startRequest (const AnalysisOptions& requested, std::vector<SampleRange> stretches, bool isFresh);
    const std::vector<SampleRange>& queuedStretches() const noexcept { return queue; }
    /** The stretch being processed; empty when none. */
    SampleRange currentStretch() const noexcept { return current; }
    /** The stretches of the current request and how many of them are done. */
    std::int32_t queuedTotal() const noexcept { return stretchesTotal; }
    std::int32_t queuedDone() const noexcept { return stretchesDone; }
    /** Whether the current request started while the source had no pieces. */
    bool isFresh() const noexcept { return fresh; }
    /** Takes the front of the queue as the current stretch (the queue must not be empty). */
    SampleRange takeNextStretch();
    void countStretchDone() noexcept { ++stretchesDone; }
    /** The queue and the current stretch go; the counts stay. */
    void dropStretches();
    PendingStretches pendingStretches() const { return { queue, stretchesTotal, stretchesDone }; }
    void resumeStretches (PendingStretches pending);
    /** The request is over: no current stretch, job folder or job. True when it was fresh. */
    bool endRequest();

    /** The playable result and the processed ranges (seconds): published on the message thread,
        which reads counted copies; the renderers' audio threads read them once per block. Each
        published result raises the revision (0 when the source is made). */
    std::shared_ptr<const StemSource> result() const { return resultSlot.load(); }
    void publishResult (std::shared_ptr<const StemSource> next)
    {
        resultSlot.publish (std::move (next));
        revisionCount.fetch_add (1);
    }
    std::int32_t revision() const noexcept { return revisionCount.load(); }
    const StemSource* resultForAudio() noexcept { return resultSlot.readForAudio(); }
    std::shared_ptr<ScopeMask> mask() const { return maskSlot.load(); }
    void publishMask (std::shared_ptr<ScopeMask> next) { maskSlot.publish (std::move (next)); }
    const ScopeMask* maskForAudio() noexcept { return maskSlot.readForAudio(); }

private:
    friend struct CorvaneAudioSourceTestAccess;

    const std::int32_t serialNumber;
    std::atomic<std::int32_t> stateWord{ 0 };
    std::atomic<std::int32_t> revisionCount{ 0 }; // raised on the message thread, read by any
    juce::File copyFolder;
    Failure failure;
    DeferredReleaseSlot<const StemSource> resultSlot;
    DeferredReleaseSlot<ScopeMask> maskSlot;
    std::unique_ptr<AnalysisJob> engineJob;
    mutable SpinLock jobFolderLock;
    juce::String jobFolderPath; // guarded by jobFolderLock
    std::atomic<float> readFraction{ 0.0f };
    std::atomic<bool> busy{ false };
    AnalysisOptions processOptions;
    std::unique_ptr<OwnedJob> worker;
    /** Shared with the read worker, which may outlive a stop that gave up waiting. */
    std::shared_ptr<ara::ARAAudioSourceReader> reader;
    std::vector<Piece> processed;
    std::vector<SampleRange> queue;
    SampleRange current;
    std::int32_t stretchesTotal = 0;
    std::int32_t stretchesDone = 0;
    bool fresh = false;
};

/** One clip's edit state: its scene and that scene's undo history. Message thread; renderers
    read the scene as scenes are read. */
class CorvaneAudioModification : public ara::AudioModification
{
public:
    CorvaneAudioModification (ara::AudioSource& owner, const ara::AudioModificationProperties& initial)
        : ara::AudioModification (owner, initial)
    {
    }

    Scene scene;
    UndoHistory history;
};

/** The edit state of one host track in whole-track rendering. `inherited`: copied from another
    track sharing a clip, so the render core waits for the new rooms before it plays it. */
struct TrackScene
{
    Scene scene;
    UndoHistory history;
    bool inherited = false;
};

/** A track scene read from an archive, waiting for the region sequence that claims it. */
struct LegacyTrackScene
{
    juce::String name;
    std::int32_t order = 0;
    juce::StringArray clipIds;
    juce::ValueTree scene;
};
} // namespace rev
