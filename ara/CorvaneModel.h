#pragma once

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

    Threads: the message thread owns every field; the renderers read `result` and `mask` through
    their slots on the audio thread; `state`, `busy` and `jobFolder` are atomic (or exchanged
    under a lock) so that the UI model reads them without a lock. */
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

    /** One processed stretch; copies share its result. */
    struct Piece
    {
        juce::String folder;
        std::shared_ptr<const StemSource> result;
        std::int64_t offset = 0;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    CorvaneAudioSource (ara::Document& owner, const ara::AudioSourceProperties& initial, ara::HostAudioAccess* hostAudio);
    ~CorvaneAudioSource() override;

    State getState() const noexcept { return static_cast<State> (state.load()); }
    /** Atomic exchange; the previous state. */
    State exchangeState (State next) noexcept { return static_cast<State> (state.exchange (static_cast<std::int32_t> (next))); }

    juce::String getJobFolder() const;
    void setJobFolder (const juce::String& folderPath);

    /** Stops the read worker and the engine job; the reader is released. Message thread. */
    void stopWork();

    const std::int32_t serial;
    juce::File folder;
    juce::String error;
    DeferredReleaseSlot<const StemSource> result;
    DeferredReleaseSlot<ScopeMask> mask;
    std::unique_ptr<AnalysisJob> job;
    std::atomic<float> readProgress{ 0.0f };
    std::atomic<bool> busy{ false };
    AnalysisOptions options;
    std::unique_ptr<OwnedJob> worker;
    /** Shared with the read worker, which may outlive a stop that gave up waiting. */
    std::shared_ptr<ara::ARAAudioSourceReader> reader;
    std::vector<Piece> pieces;
    std::vector<juce::Range<std::int64_t>> queue;
    juce::Range<std::int64_t> current;
    std::int32_t queuedTotal = 0;
    std::int32_t queuedDone = 0;
    bool fresh = false;

private:
    std::atomic<std::int32_t> state{ 0 };
    mutable SpinLock jobFolderLock;
    juce::String jobFolder;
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
