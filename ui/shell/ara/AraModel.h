#pragma once

#include "ara/HostPositionSlot.h"
#include "platform/ara/AraModel.h"
#include "platform/ara/AraRenderers.h"
#include "ui/shell/ara/AraProcessorSide.h"
#include "ui/shell/ara/TrackClips.h"
#include "ui/shell/model/Model.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <vector>

namespace rev
{
class CorvaneAudioModification;
class OwnedJob;
class StemMixer;
} // namespace rev

namespace rev::ui
{
/** The editor's model when the processor is bound to ARA. It follows the host's selection and
    works in one of three modes, decided afresh at each call: insert track mode (the processor is
    bound in the insert shape: the panels edit the processor's own scene and the shown audio is
    every clip of its editor renderer), renderer track mode (the host plays through the ARA
    renderers and the selected clip lies on a track: the panels edit that track's scene and the
    shown audio is the track) and clip mode (the selected clip's own scene and audio source). In
    the track modes a worker job ("Corvane track view") builds a playable preview of the track.

    Threads: every operation, the 100 ms timer and the preview's completion run on the message
    thread. The preview job works on copies of the clip lists and shared references to the
    sources' results, and reaches the model only by a posted call that first checks the alive
    token and its generation. The processor outlives the model. */
class AraModel final : public Model,
                       private ara::EditorView::Listener,
                       private ara::PlaybackRegion::Listener,
                       private juce::Timer
{
public:
    /** The model owns the processor's side for its life. */
    explicit AraModel (std::unique_ptr<AraProcessorSide> processorSide);
    ~AraModel() override;

    Scene* scene() override;
    UndoHistory* history() override;
    std::shared_ptr<const ShapedIr> roomIr (int stem) override;
    SourceState sourceState() override;
    bool liveOverloaded() override;
    bool liveTuning() override;
    void cancelProcessing() override;
    void clearFailure() override;
    AnalysisOptions analysisOptions() override;
    void startProcessing (const AnalysisOptions& options) override;
    double durationSeconds() override;
    double sampleRate() override;
    AnalysisOptions trackOptions() override;
    int strength() override;
    void setStrength (int value) override;
    juce::String processRange (const Range& seconds) override;
    std::vector<Range> processedRanges() override;
    bool canSeek() override;
    void seek (double seconds) override;
    bool hasTrack() override { return true; }
    std::vector<juce::File> trackCacheFolders() override;
    std::vector<juce::File> releaseTrackCache() override;
    float takeInputPeak() override { return 0.0f; }
    int partKind() override;
    void setPartKind (int part) override;
    int mode() override;
    void setMode (int value) override;
    bool liveAvailable() override;
    bool liveHasXHigh() override;
    double playheadSeconds() override;
    bool isPlaying() override;
    Range loopRange() override { return {}; }
    double hostStartSeconds() override;
    std::vector<Range> clipRanges() override;
    Range focusRange() override;
    juce::String title() override;
    bool isComparing() override;
    void setComparing (bool on) override;
    float outputGainDb() override;
    void setOutputGainDb (float dB) override;
    float originalTrimDb() override;
    void setOriginalTrimDb (float dB) override;
    bool limiterOn() override;
    void setLimiterOn (bool on) override;
    float takeLimiterGain() override;
    int readScope (int, float*, int, double*, bool) override { return 0; }
    float roomsMix() override { return 1.0f; }
    bool roomsOn() override { return true; }
    int scopeGeneration() override { return 0; }
    float takeStemMeter (int, int) override { return 0.0f; }
    int revision() override;
    bool isAra() override { return true; }
    void beginParamGesture (int stem, int param) override;
    void setParam (int stem, int param, float value) override;
    void endParamGesture (int stem, int param) override;
    void setRoom (int stem, const juce::String& roomId) override;
    void setEqBands (int stem, const EqBands& bands, int which) override;
    void setPreset (int stem, const juce::String& name) override;
    void markStateChanged() override;

    /** Selects the clip (null for none): the edits left open on the clip it leaves are closed,
        the room preview follows the new scene and the selection generation moves. */
    void selectRegion (ara::PlaybackRegion* region);
    /** In insert track mode the earliest of the editor renderer's clips; otherwise the first clip
        of the playback renderer, the editor renderer or the document. */
    void selectDefaultRegion();
    ara::PlaybackRegion* selectedRegion() const noexcept { return region; }

    /** The shown track's clips, and a new preview job when their layout changed. */
    void refreshTrack();
    /** Each preview job started raises it. */
    int trackGeneration() const noexcept { return previewGeneration; }

    /** New processing options for the shown sources that have processed pieces, else for the
        sources to come. */
    void setOptions (const AnalysisOptions& options);

    struct HostTime
    {
        double seconds = 0.0;
        bool playing = false;
    };
    /** The freshest host position the processor or the controller reported. */
    HostTime hostPosition();

    /** How far the host has shared the track's audio; empty when nothing waits for it. */
    juce::String trackReadStatus();

    /** The timer's work, every 100 ms (tests call it in the timer's place). */
    void tick();

private:
    void timerCallback() override;
    void onNewSelection (const ara::ViewSelection& selection) override;
    void willDestroyPlaybackRegion (ara::PlaybackRegion* destroyed) override;

    CorvaneDocumentController* findController() const;
    bool isInsertTrackMode() const;
    bool isRendererTrackMode() const;
    bool isTrackMode() const { return isInsertTrackMode() || isRendererTrackMode(); }
    bool liveConditions() const;
    bool isInDocument (const ara::PlaybackRegion* candidate) const;
    CorvaneAudioSource* selectedSource() const;
    void dropSelection();
    void setRegion (ara::PlaybackRegion* next);
    void tellHost();

    /** Gathers the shown track's clips afresh (none outside the track modes), sorted by start,
        with the track's start, end and rate. */
    void updateClips();
    std::vector<CorvaneAudioSource*> distinctSources() const;
    void startPreview (const TrackPreview& preview);

    SourceState clipSourceState();
    SourceState trackSourceState();
    juce::String processTrack (const AnalysisOptions& options);
    juce::String processTrackRange (const Range& seconds, const AnalysisOptions& options);
    void reportContentChanged (const std::vector<ara::PlaybackRegion*>& regions);

    std::unique_ptr<AraProcessorSide> ownSide;
    AraProcessorSide& side;
    double lastHostPosition = 0.0;
    std::uint32_t emptySinceMs = 0;
    std::vector<TrackClip> clips;
    double trackStart = 0.0;
    double trackEnd = 0.0;
    double trackRate = 44100.0;
    std::shared_ptr<const StemSource> trackSource;
    juce::String clipSignature;
    int previewGeneration = 0;
    std::unique_ptr<OwnedJob> trackJob;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    ara::EditorView* editorView = nullptr;
    CorvaneDocumentController* controller = nullptr;
    ara::PlaybackRegion* region = nullptr;
    CorvaneAudioModification* modification = nullptr;
    std::unique_ptr<StemMixer> previewMixer;
    int selectionGeneration = 0;
    bool dirty = false;
    int dirtyTicks = 0;

    JUCE_DECLARE_NON_COPYABLE (AraModel)
};
} // namespace rev::ui
