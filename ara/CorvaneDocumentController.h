#pragma once

#include "ara/AraOwner.h"
#include "ara/CorvaneModel.h"
#include "ara/HostPositionSlot.h"
#include "core/RoomChoice.h"
#include "core/SpinLock.h"
#include "platform/ara/DocumentControllerSpecialisation.h"
#include "rooms/SharedServices.h"

#include <juce_events/juce_events.h>

#include <map>

namespace rev
{
/** The plug-in's ARA document controller: one per host document. It gives each host audio
    source its CorvaneAudioSource, each clip its scene, each track (in whole-track rendering) its
    TrackScene, and keeps the document-wide settings the editor shows and the bookkeeping of
    bound processors, host positions and tails.

    Threads: the host's ARA calls, the model callbacks and every operation here run on the
    message thread, except noteHostPosition (the renderers' audio threads) and the atomics, which
    any thread reads. `trackLock` guards the track scenes; `optionsLock` the default options. */
class CorvaneDocumentController : public ara::DocumentControllerSpecialisation,
                                  public ara::RegionSequence::Listener,
                                  public ara::AudioSource::Listener,
                                  private juce::Timer
{
public:
    /** roomLibrary: where room decays and choices come from (the process's room library when
        null). */
    explicit CorvaneDocumentController (ara::HostNotifications* host, RoomChoiceLibrary* roomLibrary = nullptr);
    ~CorvaneDocumentController() override;

    void setDefaultOptions (const AnalysisOptions& options);
    AnalysisOptions defaultOptions() const;

    /** The newest play-head report at most 499 ms old: the editor renderer's (slot 0) before the
        playback renderer's (slot 1); none when both are stale. */
    std::optional<HostPosition> freshHostPosition() const;
    /** Audio thread: a renderer's report into its slot (0 editor, 1 playback). */
    void noteHostPosition (int slot, double seconds, bool playing) noexcept;
    bool isHostPlaying() const noexcept { return hostPlaying.load (std::memory_order_relaxed); }
    void setHostPlaying (bool playing) noexcept { hostPlaying.store (playing, std::memory_order_relaxed); }

    void resetSource (CorvaneAudioSource* source);
    void clearFailure (CorvaneAudioSource* source);
    void cancelSource (CorvaneAudioSource* source);

    TrackScene* trackScene (ara::RegionSequence* sequence);
    TrackScene* trackSceneIfAny (ara::RegionSequence* sequence);
    void addLegacyTrack (LegacyTrackScene legacy);

    /** The longest tail among the scene's audible parts with rooms, seconds (at most 20). */
    double longestRoomTail (const Scene& scene);

    /** A source's processing settled: counts the change and, for its first result, gives every
        part of the result a room in every place that plays the source. */
    void sourceSettled (CorvaneAudioSource& source, bool fresh);

    /** The processors bound to this document (kept by the renderer set). */
    void attachProcessor (AraOwner& processor);
    void detachProcessor (AraOwner& processor);
    int boundProcessorCount() const noexcept { return boundCount.load(); }

    void setTrackMode (bool renderWholeTracks) noexcept { trackMode.store (renderWholeTracks ? 1 : 0); }
    bool isTrackMode() const noexcept { return trackMode.load() == 1; }
    void setSharedTailSeconds (double seconds) noexcept { sharedTailSeconds.store (seconds); }

    std::int32_t changes() const noexcept { return changeCount.load(); }
    void noteChange() noexcept { changeCount.fetch_add (1); }

    std::atomic<bool> comparing{ false };
    std::atomic<float> outputGainDb{ 0.0f };
    std::atomic<float> originalTrimDb{ 0.0f };
    std::atomic<bool> limiterOn{ true };
    std::atomic<float> limiterGain{ 2.0f };
    std::atomic<std::int32_t> mode{ 1 };

protected:
    std::unique_ptr<ara::AudioSource> doCreateAudioSource (ara::Document& doc, const ara::AudioSourceProperties& properties,
                                                           ara::HostAudioAccess* hostAudio) override;
    std::unique_ptr<ara::AudioModification> doCreateAudioModification (ara::AudioSource& source, const ara::AudioModificationProperties& properties,
                                                                       const ara::AudioModification* clone) override;
    void doGetPlaybackRegionHeadAndTailTime (const ara::PlaybackRegion* region, double* headSeconds, double* tailSeconds) override;
    void willDestroyRegionSequence (ara::RegionSequence* sequence) override;
    void didEnableAudioSourceSamplesAccess (ara::AudioSource* source, bool enable) override;

    /** Runs when a source's host audio becomes readable; reading arrives with the read worker. */
    virtual void ensureRead (CorvaneAudioSource&, bool /*force*/) {}

private:
    void timerCallback() override {}
    bool takeLegacyTrackScene (ara::RegionSequence* sequence, TrackScene& track);
    bool copySharingTrackScene (ara::RegionSequence* sequence, TrackScene& track);
    void settleState (CorvaneAudioSource& source);
    void applyChoice (Scene& scene, int part, const RoomChoice& choice);

    SharedServices::Handle services;
    RoomChoiceLibrary& rooms;
    std::atomic<std::int32_t> changeCount{ 0 };
    std::atomic<std::int32_t> trackMode{ 0 };
    std::map<ara::RegionSequence*, std::unique_ptr<TrackScene>> trackScenes;
    juce::CriticalSection trackLock;
    std::vector<LegacyTrackScene> legacyTracks;
    std::vector<std::unique_ptr<TrackScene>> retiredTrackScenes;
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

/** Whether two option sets ask for the same processing. */
bool isSameRequest (const AnalysisOptions& a, const AnalysisOptions& b) noexcept;

/** The log token of a chosen room: 0 none, 1 an imported file, else its FNV-1a hash (2 for 0/1). */
std::uint32_t roomToken (const juce::String& room) noexcept;
} // namespace rev
