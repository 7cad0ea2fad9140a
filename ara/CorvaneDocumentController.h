#pragma once

#include "ara/AraOwner.h"
#include "ara/CorvaneModel.h"
#include "ara/HostPositionSlot.h"
#include "ara/RenderLock.h"
#include "core/Failure.h"
#include "core/realtime/SharedService.h"
#include "core/realtime/SpinLock.h"
#include "core/roomchoice/RoomChoice.h"
#include "jobs/EngineSpeed.h"
#include "platform/ara/DocumentControllerSpecialisation.h"
#include "rooms/SharedServices.h"

#include <juce_events/juce_events.h>

#include <map>
#include <optional>

namespace rev
{
struct RenderStats;
class LibraryRoomChoices;
class CorvanePlaybackRenderer;
class CorvaneEditorRenderer;

/** The renderer that reports a play-head position; its number is its slot in the controller. */
enum class PositionReporter : std::int32_t
{
    editorRenderer = 0,
    playbackRenderer = 1
};

/** How the document renders its clips: each through its own clip's scene, or whole host tracks
    through their track scenes. */
enum class TrackMode : std::int32_t
{
    clips = 0,
    wholeTracks = 1
};

/** The plug-in's ARA document controller: one per host document. It gives each host audio
    source its CorvaneAudioSource, each clip its scene, each track (in whole-track rendering) its
    TrackScene, and keeps the document-wide settings the editor shows and the bookkeeping of
    bound processors, host positions and tails.

    Threads: the host's ARA calls, the model callbacks and every operation here run on the
    message thread, except where an operation names its threads: the play-head reports and the
    limiter meter (the renderers' and processors' audio threads) and the document-wide words
    (compare, levels, limiter, quality, track mode, counters), single atomic words that any thread
    reads and the editor's model sets. `trackLock` guards the track scenes; `optionsLock` the
    default options. */
class CorvaneDocumentController : public ara::DocumentControllerSpecialisation,
                                  public ara::RegionSequence::Listener,
                                  public ara::AudioSource::Listener,
                                  public ara::Document::Listener,
                                  private juce::Timer
{
public:
    /** roomLibrary: where room decays and choices come from (the process's room choices, held
        for the controller's life, when null). */
    explicit CorvaneDocumentController (ara::HostNotifications* host, RoomChoiceLibrary* roomLibrary = nullptr);
    ~CorvaneDocumentController() override;

    void setDefaultOptions (const AnalysisOptions& options);
    AnalysisOptions defaultOptions() const;

    /** The newest play-head report at most 499 ms old: the editor renderer's before the playback
        renderer's; none when both are stale. Message thread. */
    std::optional<HostPosition> freshHostPosition() const;
    /** A renderer's report into its own slot. Audio thread; never waits. */
    void noteHostPosition (PositionReporter reporter, double seconds, bool playing) noexcept;
    /** The transport state the editor renderer last reported: written on its audio thread, read on
        the message thread. */
    bool isHostPlaying() const noexcept { return hostPlaying.load (std::memory_order_relaxed); }
    void setHostPlaying (bool playing) noexcept { hostPlaying.store (playing, std::memory_order_relaxed); }

    void resetSource (CorvaneAudioSource* source);
    /** New options for a source: with pieces already made, all of them are processed again. */
    void setSourceOptions (CorvaneAudioSource* source, const AnalysisOptions& options);

    /** Starts the next host read of the document when one is due: one read at a time, sources
        with queued stretches first, idle sources only while the host is not playing (unless
        forced). */
    void ensureRead (bool force);
    /** Copies the source's host audio into a new folder's source.wav on a worker. */
    void readHostAudio (CorvaneAudioSource* source);
    /** Starts the source's next queued stretch, or ends its request. */
    void runNext (CorvaneAudioSource* source);

    /** Processes the selection (seconds of the source; a range with a non-finite end counts as
        none) or, without one, the source's clips or the whole source; returns a message for the
        user, empty when processing started or nothing had to be said. */
    juce::String processRange (CorvaneAudioSource* source, const AnalysisOptions& options, juce::Range<double> seconds);
    juce::String processSelection (CorvaneAudioSource* source, const AnalysisOptions& options,
                                   const std::vector<juce::Range<double>>& seconds, bool explicitSelection);
    /** Combines the pieces into the playable result and publishes it with the processed ranges. */
    void publish (CorvaneAudioSource& source);
    void clearFailure (CorvaneAudioSource* source);
    void cancelSource (CorvaneAudioSource* source);

    TrackScene* trackScene (ara::RegionSequence* sequence);
    TrackScene* trackSceneIfAny (ara::RegionSequence* sequence);
    void addLegacyTrack (LegacyTrackScene legacy);

    /** Appends a TRACK child {name, order, clips joined with "\n"} with a copy of the scene. */
    static void writeTrackTree (juce::ValueTree& root, const juce::String& name, std::int32_t order, const juce::StringArray& clipIds,
                                const juce::ValueTree& scene);

    /** The longest tail among the scene's audible parts with rooms, seconds (at most 20). */
    double longestRoomTail (const Scene& scene);

    /** A source's processing settled: counts the change and, for its first result, gives every
        part of the result a room in every place that plays the source. */
    void sourceSettled (CorvaneAudioSource& source, bool fresh);

    /** The processors bound to this document in the insert shape. Attaching a null or an already
        bound processor does nothing; otherwise it joins the list (event 0x0303) and the timer
        runs. Detaching drops the mixers of every editor renderer it owns, removes it, and resets
        the sources only it listed that have processed pieces or are processing (event 0x0304);
        detaching one that never bound does nothing. Message thread. */
    void attachProcessor (AraOwner* processor);
    void detachProcessor (AraOwner* processor);
    int boundProcessorCount() const noexcept { return boundCount.load(); }

    /** Read (one attempt) by the renderers' audio threads; written by the renderers' region hooks,
        the render cores' map swaps and each host edit cycle. */
    RenderLock& renderLock() noexcept { return renderingLock; }

    /** Any thread: the render core's statistics join the once-a-second report (the timer is
        started by a posted call). */
    void watchStats (std::shared_ptr<RenderStats> stats);

    /** A playback renderer that renders whole tracks joins the renderers the timer rebuilds
        (once); the timer runs. Message thread. */
    void restartRenderer (CorvanePlaybackRenderer* renderer);

    /** Any thread reads it; the processor sets it on the message thread as it binds. */
    void setTrackMode (TrackMode next) noexcept { trackModeWord.store (next); }
    TrackMode trackMode() const noexcept { return trackModeWord.load(); }
    bool rendersWholeTracks() const noexcept { return trackMode() == TrackMode::wholeTracks; }
    void setSharedTailSeconds (double seconds) noexcept { sharedTailSeconds.store (seconds); }

    /** Raised once for each change the editor shows; any thread. */
    std::int32_t changes() const noexcept { return changeCount.load(); }
    void noteChange() noexcept { changeCount.fetch_add (1); }

    /** The document-wide listening controls: the renderers' audio threads read them every block;
        the message thread sets them, and each setter raises the change counter. */
    bool isComparing() const noexcept { return comparing.load (std::memory_order_relaxed); }
    void setComparing (bool compare) noexcept;
    float outputGainDb() const noexcept { return outputGain.load (std::memory_order_relaxed); }
    void setOutputGainDb (float gainDb) noexcept;
    float originalTrimDb() const noexcept { return originalTrim.load (std::memory_order_relaxed); }
    void setOriginalTrimDb (float trimDb) noexcept;
    /** The output limiter switch of the processors whose playback renderer this document feeds:
        their audio threads read it; the message thread sets it. */
    bool isLimiterOn() const noexcept { return limiterOn.load (std::memory_order_relaxed); }
    void setLimiterOn (bool on) noexcept;
    /** Those processors' audio threads lower the limiter meter to the gain they applied (never
        waits); the message thread takes the lowest gain since the last take, which starts the
        meter again at 2. */
    void lowerLimiterGain (float gain) noexcept;
    float takeLimiterGain() noexcept { return limiterGain.exchange (2.0f); }

    /** The document's processing quality, 0 realtime or 1 best, kept in the archive. Any thread;
        set on the message thread. */
    std::int32_t mode() const noexcept { return modeWord.load(); }
    void setMode (std::int32_t quality) noexcept { modeWord.store (quality); }

protected:
    std::unique_ptr<ara::AudioSource> doCreateAudioSource (ara::Document& doc, const ara::AudioSourceProperties& properties,
                                                           ara::HostAudioAccess* hostAudio) override;
    std::unique_ptr<ara::AudioModification> doCreateAudioModification (ara::AudioSource& source, const ara::AudioModificationProperties& properties,
                                                                       const ara::AudioModification* clone) override;
    void doGetPlaybackRegionHeadAndTailTime (const ara::PlaybackRegion* region, double* headSeconds, double* tailSeconds) override;
    std::unique_ptr<ara::PlaybackRenderer> doCreatePlaybackRenderer() override;
    std::unique_ptr<ara::EditorRenderer> doCreateEditorRenderer() override;
    void willDestroyRegionSequence (ara::RegionSequence* sequence) override;
    bool doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::StoreObjectsFilter* filter) override;
    bool doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::RestoreObjectsFilter* filter) override;
    void didEnableAudioSourceSamplesAccess (ara::AudioSource* source, bool enable) override;
    /** The host's edit cycle: the render lock is held for writing from its start to its end. */
    void willBeginEditing (ara::Document* document) override;
    void didEndEditing (ara::Document* document) override;

private:
    friend class CorvanePlaybackRenderer;
    friend class CorvaneEditorRenderer;
    friend struct RendererSetTestAccess;

    /** Once a second: the next host read, the whole-track rebuilds, the shared tail, the render
        cores' heads and tails, and one statistics line per core that rendered. */
    void timerCallback() override;
    void startTimerUnlessRunning();
    void refreshSharedTail();
    void logRenderStatistics();
    /** The audio sources of ours that the processor's editor renderer lists, each once. */
    static std::vector<CorvaneAudioSource*> listedSources (AraOwner& processor);
    void forgetRenderer (CorvanePlaybackRenderer* renderer);
    void addEditorRenderer (CorvaneEditorRenderer* renderer);
    void forgetEditorRenderer (CorvaneEditorRenderer* renderer);
    bool takeLegacyTrackScene (ara::RegionSequence* sequence, TrackScene& track);
    bool copySharingTrackScene (ara::RegionSequence* sequence, TrackScene& track);
    void settleState (CorvaneAudioSource& source);
    void readFinished (CorvaneAudioSource& source, bool succeeded, const Failure& failure);
    void stretchPrepared (CorvaneAudioSource& source, bool ok, const juce::String& folder, std::int64_t offset,
                          juce::Range<std::int64_t> stretch);
    void startJob (CorvaneAudioSource& source, const juce::String& folder, std::int64_t offset, juce::Range<std::int64_t> stretch);
    void jobFinished (CorvaneAudioSource& source, const AnalysisJob::Result& result, std::int64_t offset,
                      juce::Range<std::int64_t> stretch);
    void failSource (CorvaneAudioSource& source, int stage, const Failure& failure);
    juce::ValueTree archiveTree (const ara::StoreObjectsFilter& filter);
    void writeTracks (juce::ValueTree& root);
    void restoreOptions (const juce::ValueTree& root);
    void restoreTracks (const juce::ValueTree& root);
    void restoreSource (CorvaneAudioSource& source, const juce::ValueTree& tree);
    std::shared_ptr<ReadTask> newReadTask (CorvaneAudioSource& source);
    /** Posts fn to the message thread; it runs only while this controller and the task live. */
    void postWhileAlive (const std::shared_ptr<ReadTask>& task, std::function<void()> fn);
    void applyChoice (Scene& scene, int part, const RoomChoice& choice);

    SharedServices::Handle services;
    SharedServiceHandle<EngineSpeed> engineSpeed;                              // held for the controller's life
    std::optional<SharedServiceHandle<LibraryRoomChoices>> processRoomChoices; // held unless given a library
    RoomChoiceLibrary& rooms;
    std::atomic<std::int32_t> changeCount{ 0 };
    std::atomic<TrackMode> trackModeWord{ TrackMode::clips };
    std::atomic<bool> comparing{ false };
    std::atomic<float> outputGain{ 0.0f };
    std::atomic<float> originalTrim{ 0.0f };
    std::atomic<bool> limiterOn{ true };
    std::atomic<float> limiterGain{ 2.0f };
    std::atomic<std::int32_t> modeWord{ 1 };
    std::map<ara::RegionSequence*, std::unique_ptr<TrackScene>> trackScenes;
    juce::CriticalSection trackLock;
    std::vector<LegacyTrackScene> legacyTracks;
    std::vector<std::unique_ptr<TrackScene>> retiredTrackScenes;
    std::vector<std::weak_ptr<RenderStats>> watchedStats; // guarded by statsLock
    juce::CriticalSection statsLock;
    std::vector<CorvanePlaybackRenderer*> renderers;     // whole-track renderers, message thread
    std::vector<CorvaneEditorRenderer*> editorRenderers; // every live editor renderer, message thread
    RenderLock renderingLock;
    bool editingHoldsRenderLock = false; // message thread
    std::vector<AraOwner*> boundProcessors;
    std::atomic<std::int32_t> boundCount{ 0 };
    /** Written by the editor renderer's audio thread, read by the message thread. */
    std::atomic<bool> hostPlaying{ false };
    std::array<HostPositionSlot, 2> hostPositions;
    std::atomic<double> sharedTailSeconds{ 4.0 };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    mutable SpinLock optionsLock;
    AnalysisOptions defaults;
    juce::WeakReference<CorvaneDocumentController>::Master masterReference;
    friend struct DocumentControllerTestAccess;
    friend class juce::WeakReference<CorvaneDocumentController>;
};

/** Sorted, empty ranges dropped, overlapping and touching ranges merged. */
std::vector<juce::Range<std::int64_t>> normaliseSampleRanges (std::vector<juce::Range<std::int64_t>> ranges);

/** The parts of the wanted ranges that the processed ones leave out (both normalised). */
std::vector<juce::Range<std::int64_t>> unprocessedParts (const std::vector<juce::Range<std::int64_t>>& wanted,
                                                         const std::vector<juce::Range<std::int64_t>>& processed);

/** The source's processed sample ranges, merged. */
std::vector<juce::Range<std::int64_t>> processedRangesOf (const CorvaneAudioSource& source);

/** The pieces with the new one in place: it wins where it overlaps older ones, which keep what
    lies outside it; sorted by start. */
std::vector<CorvaneAudioSource::Piece> withPiece (std::vector<CorvaneAudioSource::Piece> pieces, const CorvaneAudioSource::Piece& piece);

/** Whether two option sets ask for the same processing. */
bool isSameRequest (const AnalysisOptions& a, const AnalysisOptions& b) noexcept;

/** The log token of a chosen room: 0 none, 1 an imported file, else its FNV-1a hash (2 for 0/1). */
std::uint32_t roomToken (const juce::String& room) noexcept;
} // namespace rev
