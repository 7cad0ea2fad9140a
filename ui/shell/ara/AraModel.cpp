/*
 * Joins the ARA document to the panels: it picks a clip, resolves which scene the panels edit and
 * keeps a preview of the whole track current. Control enters through the host's selection
 * callbacks, the panels' setters and the timer's tick. Edits go to the scene that scene()
 * resolves, or for parameters in insert track mode through the processor's model; where they set
 * dirty, tick later sends the host a content notice. In the track modes tick also regathers the
 * clips and starts a preview job when their layout changed. A finished preview and a change of
 * selection both raise selectionGeneration, which feeds revision().
 */
#include "ui/shell/ara/AraModel.h"

#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneModel.h"
#include "ara/CorvaneRenderers.h"
#include "core/realtime/OwnedJob.h"
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/words/PartControls.h"
#include "rooms/StemMixer.h"

#include <algorithm>
#include <system_error>

namespace rev::ui
{
namespace
{
constexpr int timerIntervalMs = 100;
// An edit is reported on the fourth tick after it, so 300 to 400 ms later. Further edits do not
// restart the count, so a long drag of a room parameter is reported repeatedly and not just at its
// end.
constexpr int ticksBeforeContentNotice = 4;

using SourceStateKind = CorvaneAudioSource::State;

bool contains (const std::vector<ara::PlaybackRegion*>& regions, const ara::PlaybackRegion* wanted)
{
    return std::find (regions.begin(), regions.end(), wanted) != regions.end();
}

// Null when the clip's source is of another type; updateClips leaves such clips out.
CorvaneAudioSource* sourceOf (const ara::PlaybackRegion& clip)
{
    return dynamic_cast<CorvaneAudioSource*> (&clip.getAudioModification().getAudioSource());
}

} // namespace

// ownSide is declared before side and editorView, so it is filled before they read from it. The
// controller has to be found before the default selection, whose last resort is the controller's
// document.
AraModel::AraModel (std::unique_ptr<AraProcessorSide> processorSide)
    : ownSide (std::move (processorSide))
    , side (*ownSide)
    , editorView (side.editorView())
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (editorView != nullptr)
        editorView->addListener (this);
    controller = findController();
    selectDefaultRegion();
    startTimer (timerIntervalMs);
}

// Clearing the token first makes a preview result still waiting in the message queue return before
// it touches this object. The listeners come off so that neither the editor view nor the clip
// keeps a pointer to a dead model.
AraModel::~AraModel()
{
    JUCE_ASSERT_MESSAGE_THREAD
    alive->store (false);
    stopTimer();
    if (trackJob != nullptr)
        trackJob->stop();
    trackJob.reset();
    if (editorView != nullptr)
        editorView->removeListener (this);
    if (region != nullptr)
        region->removeListener (this);
    previewMixer.reset();
}

// Tries the editor view, then the playback renderer, then the editor renderer, since each may be
// absent or of another type. Callers must be ready for null.
CorvaneDocumentController* AraModel::findController() const
{
    if (editorView != nullptr)
        if (auto* found = dynamic_cast<CorvaneDocumentController*> (&editorView->getDocumentController()))
            return found;
    if (auto* playback = dynamic_cast<CorvanePlaybackRenderer*> (side.playbackRenderer()))
        return &playback->getDocumentController();
    if (auto* editor = dynamic_cast<CorvaneEditorRenderer*> (side.editorRenderer()))
        return &editor->getDocumentController();
    return nullptr;
}

//==================================================================================================
// Modes and selection

bool AraModel::isInsertTrackMode() const
{
    return side.insertController() != nullptr;
}

// Needs a selected clip that lies on a region sequence, so dropping the selection also leaves this
// mode. A true result guarantees that controller, region and its sequence are non-null, which
// scene(), history() and updateClips() rely on.
bool AraModel::isRendererTrackMode() const
{
    return !isInsertTrackMode() && controller != nullptr && controller->rendersWholeTracks() && region != nullptr
           && region->getRegionSequence() != nullptr;
}

bool AraModel::liveConditions() const
{
    return isInsertTrackMode() && side.allowsLive();
}

// Compares addresses and never reads through the candidate, so it can be asked about a clip that
// has left the document.
bool AraModel::isInDocument (const ara::PlaybackRegion* candidate) const
{
    if (controller == nullptr || candidate == nullptr)
        return false;
    for (auto* sequence : controller->getDocument().getRegionSequences())
        if (contains (sequence->getPlaybackRegions(), candidate))
            return true;
    return false;
}

CorvaneAudioSource* AraModel::selectedSource() const
{
    return modification != nullptr ? dynamic_cast<CorvaneAudioSource*> (&modification->getAudioSource()) : nullptr;
}

void AraModel::setRegion (ara::PlaybackRegion* next)
{
    if (region != nullptr)
        region->removeListener (this);
    region = next;
    // Derived from region and must change together with it. It is null for a modification of
    // another type even while region is set.
    modification = region != nullptr ? dynamic_cast<CorvaneAudioModification*> (&region->getAudioModification()) : nullptr;
    // The host tells a region's listeners before it destroys it: the selection never outlives it.
    if (region != nullptr)
        region->addListener (this);
}

void AraModel::selectRegion (ara::PlaybackRegion* next)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (next == region)
        return;
    // Has to come before setRegion, which overwrites the modification whose history holds the open
    // edits.
    if (modification != nullptr)
        modification->history.endAllEdits (modification->scene);
    setRegion (next);
    previewMixer.reset();
    // scene() depends on the selection just made, so the mixer can only be built now. With no
    // scene there is no mixer, and roomIr returns an empty pointer.
    if (auto* shown = scene())
    {
        previewMixer = std::make_unique<StemMixer> (*shown);
        previewMixer->prepare (48000.0, 512);
    }
    ++selectionGeneration;
}

// Unlike selectRegion, this closes no edits and builds no mixer; it also serves the callback for a
// clip that is about to be destroyed.
void AraModel::dropSelection()
{
    setRegion (nullptr);
    previewMixer.reset();
    ++selectionGeneration;
}

void AraModel::selectDefaultRegion()
{
    ara::PlaybackRegion* pick = nullptr;
    if (isInsertTrackMode())
    {
        // The strict comparison keeps the first listed clip on a tie: starts of 8, 2 and 2 seconds
        // pick the second clip.
        for (auto* candidate : side.editorRegions())
            if (pick == nullptr || candidate->getStartInPlaybackTime() < pick->getStartInPlaybackTime())
                pick = candidate;
    }
    else
    {
        // Passes over tracks without clips, so an empty first track does not end the search.
        auto firstOfSequences = [] (const std::vector<ara::RegionSequence*>& sequences) -> ara::PlaybackRegion*
        {
            for (auto* sequence : sequences)
                if (!sequence->getPlaybackRegions().empty())
                    return sequence->getPlaybackRegions().front();
            return nullptr;
        };
        if (auto* playback = side.playbackRenderer(); playback != nullptr && !playback->getPlaybackRegions().empty())
            pick = playback->getPlaybackRegions().front();
        else if (auto* editor = side.editorRenderer())
            pick = !editor->getPlaybackRegions().empty() ? editor->getPlaybackRegions().front() : firstOfSequences (editor->getRegionSequences());
        if (pick == nullptr && controller != nullptr)
            pick = firstOfSequences (controller->getDocument().getRegionSequences());
    }
    selectRegion (pick);
}

void AraModel::onNewSelection (const ara::ViewSelection& selection)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const bool insert = isInsertTrackMode();
    const auto shown = insert ? side.editorRegions() : std::vector<ara::PlaybackRegion*>();
    // The first acceptable clip wins. In insert track mode clips outside the editor renderer's are
    // passed over, and when none qualifies the present selection stays.
    for (auto* candidate : selection.playbackRegions)
    {
        if (insert && !contains (shown, candidate))
            continue;
        selectRegion (candidate);
        return;
    }
}

void AraModel::willDestroyPlaybackRegion (ara::PlaybackRegion* destroyed)
{
    if (destroyed == region)
        dropSelection();
}

//==================================================================================================
// The timer and the track preview

void AraModel::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    tick();
}

void AraModel::tick()
{
    // Outside insert track mode the scene hangs on the selected clip, so one that has left the
    // document is dropped and a default is sought within the same tick.
    if (!isInsertTrackMode())
    {
        if (region != nullptr && !isInDocument (region))
            dropSelection();
        if (region == nullptr)
            selectDefaultRegion();
    }

    if (isTrackMode())
    {
        refreshTrack();
        // The increment sits behind the dirty test, so ticks count only while an edit waits.
        // refreshTrack has just regathered the clips, so the pointers sent are current.
        if (dirty && ++dirtyTicks >= ticksBeforeContentNotice)
        {
            std::vector<ara::PlaybackRegion*> regions;
            for (const auto& clip : clips)
                regions.push_back (clip.region);
            reportContentChanged (regions);
        }
        return;
    }

    auto* source = selectedSource();
    // Host audio is asked for only while the transport is stopped, and again on each tick for as
    // long as the source stays empty with its samples accessible.
    if (controller != nullptr && source != nullptr && !hostPosition().playing && source->state() == SourceStateKind::empty
        && source->isSampleAccessEnabled())
        controller->readHostAudio (source);
    if (dirty && modification != nullptr && ++dirtyTicks >= ticksBeforeContentNotice)
        reportContentChanged (modification->getPlaybackRegions());
}

void AraModel::reportContentChanged (const std::vector<ara::PlaybackRegion*>& regions)
{
    // Cleared before the notices go out, so an edit made in response to one stays pending for the
    // next round.
    dirty = false;
    dirtyTicks = 0;
    for (auto* changed : regions)
        changed->notifyContentChanged (ara::ContentUpdate::samplesOnly, true);
}

void AraModel::updateClips()
{
    std::vector<ara::PlaybackRegion*> regions;
    if (isInsertTrackMode())
        regions = side.editorRegions();
    else if (isRendererTrackMode())
        regions = region->getRegionSequence()->getPlaybackRegions();

    clips.clear();
    for (auto* clip : regions)
        if (auto* source = sourceOf (*clip))
        {
            const auto& properties = clip->getProperties();
            clips.push_back ({ clip, source, properties.startInPlaybackTime, properties.durationInPlaybackTime, properties.startInModificationTime });
        }
    // Clips that start together keep the order in which they were gathered.
    std::stable_sort (clips.begin(), clips.end(), [] (const TrackClip& a, const TrackClip& b)
                      { return a.start < b.start; });

    trackStart = clips.empty() ? 0.0 : clips.front().start;
    trackEnd = trackStart;
    // The clip that starts last need not end last: clips at 0 to 10 s and 2 to 5 s give a trackEnd
    // of 10.
    for (const auto& clip : clips)
        trackEnd = std::max (trackEnd, clip.start + clip.duration);
    // The earliest clip sets the rate for the whole track, even where later sources differ.
    trackRate = clips.empty() ? 44100.0 : clips.front().source->getSampleRate();
    if (!clips.empty())
        emptySinceMs = 0;
}

// Several clips may play the same source; each source is listed once, in the order of its first
// clip.
std::vector<CorvaneAudioSource*> AraModel::distinctSources() const
{
    std::vector<CorvaneAudioSource*> sources;
    for (const auto& clip : clips)
        if (std::find (sources.begin(), sources.end(), clip.source) == sources.end())
            sources.push_back (clip.source);
    return sources;
}

void AraModel::refreshTrack()
{
    JUCE_ASSERT_MESSAGE_THREAD
    updateClips();
    auto signature = ui::clipSignature (clips);
    // This runs on every tick in a track mode, and without the early return an unchanged layout
    // would restart the job each time.
    if (signature == clipSignature)
        return;
    // Stored before the start, because startPreview clears it again when no thread can be had.
    clipSignature = std::move (signature);
    startPreview (trackPreview (clips, trackStart, trackEnd, trackRate));
}

void AraModel::startPreview (const TrackPreview& preview)
{
    // Raised before the old job is stopped: if job 4 has already posted its result when job 5
    // starts, that result carries 4, no longer matches and is discarded.
    const auto generation = ++previewGeneration;
    if (trackJob != nullptr)
        trackJob->stop();
    trackJob.reset();

    auto token = alive;
    auto* self = this;
    try
    {
        // The worker carries self but does not use it; only the posted call does, after checking
        // the token. That call and the destructor both run on the message thread, so the model
        // cannot vanish between the check and the use.
        trackJob = std::make_unique<OwnedJob> ("Corvane track view", [token, generation, self, preview] (OwnedJob::State& state)
                                               {
            auto combined = StemSource::combineTrack (preview.rate, preview.originals, preview.pieces, preview.length, &state.cancel);
            if (state.isCancelled())
                return;
            juce::MessageManager::callAsync ([token, generation, self, combined]
                                             {
                if (!token->load() || self->previewGeneration != generation)
                    return;
                // The former preview stays in place until this point, so a rebuild leaves no gap.
                self->trackSource = combined;
                ++self->selectionGeneration; }); });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: the next tick tries again.
        clipSignature.clear();
    }
}

//==================================================================================================
// What the panels edit

Scene* AraModel::scene()
{
    if (isInsertTrackMode())
        return &side.scene();
    // A track without a scene of its own falls through to the selected clip's scene. Null is left
    // for the case where no usable clip is selected.
    if (isRendererTrackMode())
        if (auto* track = controller->trackScene (region->getRegionSequence()))
            return &track->scene;
    return modification != nullptr ? &modification->scene : nullptr;
}

UndoHistory* AraModel::history()
{
    // Has to resolve in the same order as scene(), or undo would act on a different scene from the
    // one being edited.
    if (isInsertTrackMode())
        return &side.history();
    if (isRendererTrackMode())
        if (auto* track = controller->trackScene (region->getRegionSequence()))
            return &track->history;
    return modification != nullptr ? &modification->history : nullptr;
}

std::shared_ptr<const ShapedIr> AraModel::roomIr (int stem)
{
    if (previewMixer == nullptr || stem < 0 || stem >= kPartCount)
        return {};
    return previewMixer->shapedIr (stem);
}

int AraModel::revision()
{
    const auto* shown = scene();
    // Unsigned arithmetic lets the sum wrap where signed overflow would be undefined. The
    // selection counter tells apart two scenes that happen to have equal revisions. With a scene
    // count of 3, a selection generation of 2 and 1 controller change the result is 3 + 15838 + 31
    // = 15872; compare it for equality, not order.
    const auto sceneCount = static_cast<std::uint32_t> (shown != nullptr ? shown->revision() : 0);
    const auto changeCount = static_cast<std::uint32_t> (controller != nullptr ? controller->changes() : 0);
    return static_cast<int> (sceneCount + static_cast<std::uint32_t> (selectionGeneration) * 7919u + changeCount * 31u);
}

void AraModel::tellHost()
{
    side.processorModel().markStateChanged();
}

void AraModel::beginParamGesture (int stem, int param)
{
    if (isInsertTrackMode())
        side.processorModel().beginParamGesture (stem, param);
}

void AraModel::setParam (int stem, int param, float value)
{
    if (stem < 0 || stem >= kPartCount || param < 0 || param >= kStemParamCount)
        return;
    if (isInsertTrackMode())
        side.processorModel().setParam (stem, param, value);
    else if (auto* shown = scene())
        shown->setParam (stem, param, value);
    // Room parameters and the predelay mark the content as changed while the drag is still going
    // on. Other parameters wait for endParamGesture, which sets dirty whichever parameter was
    // moved.
    if (partParamSpec (param).roomFlag || param == StemRow::predelay)
        dirty = true;
}

void AraModel::endParamGesture (int stem, int param)
{
    if (isInsertTrackMode())
        side.processorModel().endParamGesture (stem, param);
    dirty = true;
}

void AraModel::setRoom (int stem, const juce::String& roomId)
{
    auto* shown = scene();
    if (shown == nullptr || stem < 0 || stem >= kPartCount)
        return;
    shown->setRoomName (stem, roomId);
    dirty = true;
    if (isInsertTrackMode())
        tellHost();
}

void AraModel::setEqBands (int stem, const EqBands& bands, int which)
{
    auto* shown = scene();
    if (shown == nullptr || stem < 0 || stem >= kPartCount)
        return;
    // Zero selects the room's bands and any other value the part's.
    shown->setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
    dirty = true;
    if (isInsertTrackMode())
        tellHost();
}

void AraModel::setPreset (int stem, const juce::String& name)
{
    auto* shown = scene();
    if (shown == nullptr || stem < 0 || stem >= kPartCount)
        return;
    // Stores the name alone and leaves dirty as it was, so a preset's name by itself causes no
    // content notice.
    shown->setPresetName (stem, name);
    if (isInsertTrackMode())
        tellHost();
}

void AraModel::markStateChanged()
{
    if (isInsertTrackMode())
        tellHost();
}

//==================================================================================================
// The output stage

bool AraModel::isComparing()
{
    // Comparing, output gain and original trim belong to the controller in every mode. Without one
    // the getters return neutral values and the setters do nothing.
    return controller != nullptr && controller->isComparing();
}

void AraModel::setComparing (bool on)
{
    if (controller != nullptr)
        controller->setComparing (on);
}

float AraModel::outputGainDb()
{
    return controller != nullptr ? controller->outputGainDb() : 0.0f;
}

void AraModel::setOutputGainDb (float dB)
{
    if (controller != nullptr)
        controller->setOutputGainDb (dB);
}

float AraModel::originalTrimDb()
{
    return controller != nullptr ? controller->originalTrimDb() : 0.0f;
}

void AraModel::setOriginalTrimDb (float dB)
{
    if (controller != nullptr)
        controller->setOriginalTrimDb (dB);
}

bool AraModel::limiterOn()
{
    // Unlike the gains above, the limiter belongs to the processor's model in insert track mode.
    // Elsewhere it is the controller's, and counts as on when there is none.
    if (isInsertTrackMode())
        return side.processorModel().limiterOn();
    return controller == nullptr || controller->isLimiterOn();
}

void AraModel::setLimiterOn (bool on)
{
    if (isInsertTrackMode())
        side.processorModel().setLimiterOn (on);
    else if (controller != nullptr)
        controller->setLimiterOn (on);
}

float AraModel::takeLimiterGain()
{
    if (isInsertTrackMode())
        return side.processorModel().takeLimiterGain();
    return controller != nullptr ? controller->takeLimiterGain() : 2.0f;
}

//==================================================================================================
// Live mode: what the processor's own model does, where Live may run

bool AraModel::liveOverloaded()
{
    // The live conditions are tested first, so the processor's model is not asked where Live may
    // not run.
    return liveConditions() && side.processorModel().liveOverloaded();
}

bool AraModel::liveTuning()
{
    return liveConditions() && side.processorModel().liveTuning();
}

int AraModel::mode()
{
    // Outside the live conditions the mode reads as 1 and setMode is ignored, so a mode held by
    // the processor's model does not show through.
    return liveConditions() ? side.processorModel().mode() : 1;
}

void AraModel::setMode (int value)
{
    if (liveConditions())
        side.processorModel().setMode (value);
}

bool AraModel::liveAvailable()
{
    return liveConditions() && side.processorModel().liveAvailable();
}

bool AraModel::liveHasXHigh()
{
    return liveConditions() && side.processorModel().liveHasXHigh();
}
} // namespace rev::ui
