/*
 * Connects the host, or the standalone wrapper, to the part scene, the work session, the room
 * choices and ARA. Host parameter changes reach partScene through listeners, and stemMixer is
 * built on that scene. Room choices set the room's name in the scene directly but send their
 * levels through the host parameters, so that host and scene agree. Binding to ARA picks one of
 * three shapes, which decides whether this instance runs its output stage and whether it streams.
 * Parameters must be bound before a room is applied, and the ARA links must be cut before the
 * members they refer to are destroyed.
 */
#include "processor/CorvaneProcessor.h"

#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneRenderers.h"
#include "ara/HostShape.h"
#include "core/CoreVersion.h"
#include "core/logging/Logger.h"
#include "core/status/InstanceCounts.h"
#include "core/text/GuardedXml.h"
#include "core/text/TreeNumbers.h"
#include "core/words/Parameters.h"
#include "platform/ara/DocumentControllerSpecialisation.h"
#include "processor/ProcessorAraSide.h"
#include "processor/ProcessorModel.h"
#include "rooms/library/LibraryRoomChoices.h"
#include "telemetry/Instance.h"
#include "telemetry/TelemetryService.h"
#include "ui/editor/window/CorvaneEditor.h"
#include "ui/shell/ara/AraModel.h"

#include <cmath>

namespace rev
{
struct CorvaneProcessor::TelemetryHold
{
    SharedServiceHandle<telem::TelemetryService> service;
};

namespace
{
bool isStandaloneWrapper (juce::AudioProcessor::WrapperType type)
{
    return type == juce::AudioProcessor::wrapperType_Standalone;
}

// Asks JUCE's static record because makeBuses() runs while the base class's constructor arguments
// are evaluated, before this object's wrapperType exists.
juce::AudioProcessor::WrapperType wrapperBeingCreated()
{
    return juce::PluginHostType::getPluginLoadedAs();
}
} // namespace

void CorvaneProcessor::ParamListener::parameterChanged (const juce::String&, float newValue)
{
    // The parameter tree hands over the plain value, not the 0 to 1 one, which is the same scale
    // bindParameters() uses for the starting values.
    processor.partScene.setParam (part, row, newValue);
}

// The standalone gets a stereo output and no input, AAX one stereo pair, and other formats a
// further output for each part. Those part outputs start disabled, and part p sits on output bus p
// + 1, since bus 0 is the main mix.
CorvaneProcessor::BusesProperties CorvaneProcessor::makeBuses()
{
    const auto type = wrapperBeingCreated();
    BusesProperties buses;
    if (isStandaloneWrapper (type))
        return buses.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    buses = buses.withInput ("Input", juce::AudioChannelSet::stereo(), true)
                .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    if (type == wrapperType_AAX)
        return buses;

    for (int part = 0; part < kPartCount; ++part)
        buses = buses.withOutput (partDisplayName (part), juce::AudioChannelSet::stereo(), false);
    return buses;
}

CorvaneProcessor::CorvaneProcessor()
    : AudioProcessor (makeBuses())
    , telemetry (std::make_unique<TelemetryHold>())
    , workSession (isStandaloneWrapper (wrapperType))
    , stemMixer (partScene)
    , hostParameters (*this, nullptr, "PARAMS", makeLayout())
    , roomChoices (processRoomChoices.get())
{
    // The order of these steps matters. ensurePartRoom() sets levels through the table that
    // bindParameters() fills, and with null entries there setThroughHost() would silently do
    // nothing. The command line comes last and is only queued here.
    announceInstance();
    bindParameters();
    workSession.setResultCallback ([this]
                                   { applyResultRooms(); });
    ensurePartRoom();
    stageDelaySamples = output.delaySamples();
    updateLatency();
    startTimer (250);
    InstanceCounts::instance().add (1, 0);
    importCommandLineFilesLater();
}

void CorvaneProcessor::announceInstance()
{
    diag::Instance instance;
    instance.wrapperType = static_cast<int> (wrapperType);
    instance.standalone = isStandaloneWrapper (wrapperType);
    instance.formatName = getWrapperTypeDescription (wrapperType);
    instance.version = versionText();
    diag::instanceCreated (instance, *telemetry->service);
}

// Fills the parameter table, connects the listeners and brings the scene up to the current values.
// The listeners are kept in vectors because the parameter tree holds only raw pointers to them;
// the destructor unregisters each one.
void CorvaneProcessor::bindParameters()
{
    for (int part = 0; part < kPartCount; ++part)
    {
        for (int row = 0; row < kStemParamCount; ++row)
        {
            const auto id = partParamId (part, row);
            auto* parameter = hostParameters.getParameter (id);
            partParams[static_cast<size_t> (part)][static_cast<size_t> (row)] = parameter;
            // An id missing from the layout leaves a null in the table and gets no listener;
            // setThroughHost() accepts such a null.
            if (parameter == nullptr)
                continue;
            paramListeners.push_back (std::make_unique<ParamListener> (*this, part, row));
            hostParameters.addParameterListener (id, paramListeners.back().get());
            // A listener hears only later changes, so the starting value is pushed into the scene
            // by hand.
            partScene.setParam (part, row, parameter->convertFrom0to1 (parameter->getValue()));
        }
    }

    outputParam = hostParameters.getParameter (globalParam::output);
    compareParam = hostParameters.getParameter (globalParam::compare);
    origTrimParam = hostParameters.getParameter (globalParam::origTrim);
    roomsMixParam = hostParameters.getParameter (globalParam::roomsMix);
    roomsOnParam = hostParameters.getParameter (globalParam::roomsOn);

    // The destructor removes these by index, so roomsMix must stay first and roomsOn second.
    for (const auto* id : { globalParam::roomsMix, globalParam::roomsOn })
    {
        globalListeners.push_back (std::make_unique<GlobalListener> (*this));
        hostParameters.addParameterListener (id, globalListeners.back().get());
    }
    syncGlobalParams();

    limiterParam = hostParameters.getParameter (globalParam::limiter);
}

void CorvaneProcessor::importCommandLineFilesLater()
{
    if (!isStandaloneWrapper (wrapperType) || !juce::JUCEApplicationBase::isStandaloneApp())
        return;
    // The import waits for the message loop, so it runs after construction has finished. The weak
    // reference turns the call into nothing if the processor is gone by then, and the arguments
    // are captured by value.
    juce::WeakReference<CorvaneProcessor> weak (this);
    auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    juce::MessageManager::callAsync ([weak, arguments]
                                     {
                                         if (auto* processor = weak.get())
                                             processor->importCommandLineFiles (arguments); });
}

CorvaneProcessor::~CorvaneProcessor()
{
    // The two noteTeardown() calls bracket the teardown. Inside them the timer stops first, so no
    // tick meets a half-dismantled object, then ARA is detached, then the listeners go while the
    // parameter tree still exists.
    telemetry->service->noteTeardown (true);
    stopTimer();
    // Takes back the constructor's count, and the second count only if countedLive says this
    // instance was added to it.
    InstanceCounts::instance().add (-1, countedLive ? -1 : 0);
    unbindFromAra();

    for (auto& listener : paramListeners)
        hostParameters.removeParameterListener (partParamId (listener->part, listener->row), listener.get());
    hostParameters.removeParameterListener (globalParam::roomsMix, globalListeners[0].get());
    hostParameters.removeParameterListener (globalParam::roomsOn, globalListeners[1].get());

    telemetry->service->noteTeardown (false);
    rev::logEvent (rev::LogCode::instanceDestroyed, rev::LogFields (rev::diag::instanceDestroyed()));
    // From here on, weak references to this processor yield null, so calls still queued with
    // callAsync do nothing.
    masterReference.clear();
    araController = nullptr;
}

// Returns null for a part or row out of range, as for an id the layout lacks, so callers need a
// single null check.
juce::RangedAudioParameter* CorvaneProcessor::partParam (int part, int row) const noexcept
{
    if (part < 0 || part >= kPartCount || row < 0 || row >= kStemParamCount)
        return nullptr;
    return partParams[static_cast<size_t> (part)][static_cast<size_t> (row)];
}

// The main output must be stereo. The main input may be stereo, mono or disabled, and each further
// output stereo or disabled, so a host may switch on just some of the parts.
bool CorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (layout.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    const auto input = layout.getMainInputChannelSet();
    if (!input.isDisabled() && input != juce::AudioChannelSet::stereo() && input != juce::AudioChannelSet::mono())
        return false;

    for (int bus = 1; bus < layout.outputBuses.size(); ++bus)
    {
        const auto& set = layout.outputBuses.getReference (bus);
        if (!set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

void CorvaneProcessor::syncGlobalParams()
{
    // The parameter is in percent and the scene takes a factor: 100 becomes 1.0, and 200 reaches
    // the upper limit of 2.0.
    if (roomsMixParam != nullptr)
        partScene.setRoomsMix (juce::jlimit (0.0f, 2.0f, plainValue (*roomsMixParam) * 0.01f));
    if (roomsOnParam != nullptr)
        partScene.setRoomsOn (roomsOnParam->getValue() > 0.5f);
}

// Gives the value in the parameter's own units, held inside its range and snapped to its step even
// if the stored normalised value strays.
float CorvaneProcessor::plainValue (const juce::RangedAudioParameter& parameter) noexcept
{
    const auto normalised = juce::jlimit (0.0f, 1.0f, parameter.getValue());
    return parameter.getNormalisableRange().snapToLegalValue (parameter.convertFrom0to1 (normalised));
}

// Takes a plain value, snaps it to a legal one and only then normalises it. The gesture marks the
// change to the host as one complete touch; automatic room choices go without it, while
// applyRoom() uses it.
void CorvaneProcessor::setThroughHost (juce::RangedAudioParameter* parameter, float value, bool withGesture)
{
    if (parameter == nullptr)
        return;
    if (withGesture)
        parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (parameter->getNormalisableRange().snapToLegalValue (value)));
    if (withGesture)
        parameter->endChangeGesture();
}

// The name is set in the scene directly, while the levels travel through the host and come back to
// the scene by ParamListener. An empty room name forces the mix to zero, whatever mix the choice
// carries.
void CorvaneProcessor::applyRoomChoice (int part, const RoomChoice& choice)
{
    partScene.setRoomName (part, choice.room);
    setThroughHost (partParam (part, StemRow::mix), choice.room.isNotEmpty() ? choice.mix : 0.0f, false);
    setThroughHost (partParam (part, StemRow::origroom), 0.0f, false);
}

void CorvaneProcessor::applyDefaultRoom (int part)
{
    if (part < 0 || part >= kPartCount)
        return;
    applyRoomChoice (part, defaultRoomChoice (part, *roomChoices));
}

// Gives a plug-in instance a default room for the part it works on, but leaves a room already set
// alone. The clamp keeps an out-of-range kind usable: -1 becomes part 0.
void CorvaneProcessor::ensurePartRoom()
{
    if (isStandaloneWrapper (wrapperType))
        return;
    const int part = juce::jlimit (0, kPartCount - 1, workSession.partKind());
    if (partScene.roomName (part).isEmpty())
        applyDefaultRoom (part);
}

// Called by the work session's result callback; an empty source slot changes nothing.
void CorvaneProcessor::applyResultRooms()
{
    if (const auto result = workSession.sourceSlot().load())
        applyResultRooms (*result);
}

void CorvaneProcessor::applyResultRooms (const StemSource& result)
{
    if (!result.isProcessed())
        return;
    // Each part present in the result gets a room chosen from its measured room, replacing the one
    // it had. Absent parts keep theirs.
    for (int part = 0; part < kPartCount; ++part)
        if (result.isPresent (part))
            applyRoomChoice (part, chooseRoomForStem (result.measuredRoom (part), part, *roomChoices));
}

// Differs from applyRoomChoice() in that it sends gestures, marks the state as changed and takes
// the mix as given, even with an empty room id.
void CorvaneProcessor::applyRoom (int part, const juce::String& roomId, float mix)
{
    if (part < 0 || part >= kPartCount)
        return;
    partScene.setRoomName (part, roomId);
    setThroughHost (partParam (part, StemRow::mix), mix, true);
    setThroughHost (partParam (part, StemRow::origroom), 0.0f, true);
    markStateChanged();
}

// Imports the first argument that passes every check and ignores the rest. The test for a leading
// slash comes before juce::File is built, because that class expects an absolute path.
void CorvaneProcessor::importCommandLineFiles (const juce::StringArray& arguments)
{
    for (const auto& argument : arguments)
    {
        const auto path = argument.unquoted();
        if (!path.startsWithChar ('/'))
            continue;
        const juce::File file (path);
        if (file.getFullPathName().isEmpty() || !file.existsAsFile())
            continue;
        if (!file.hasFileExtension ("wav;aif;aiff;flac;mp3;m4a;caf;ogg"))
            continue;
        workSession.importFile (file);
        return;
    }
}

// Chooses how this instance works inside an ARA document. Hosts for which useAraRenderers() holds
// get the renderers shape. Elsewhere, an editor renderer without a playback renderer makes it an
// insert with its own output stage; other combinations leave that stage off.
void CorvaneProcessor::didBindToARA()
{
    const bool useRenderers = useAraRenderers (static_cast<int> (wrapperType));
    auto* playback = dynamic_cast<CorvanePlaybackRenderer*> (getPlaybackRenderer());
    auto* editor = dynamic_cast<CorvaneEditorRenderer*> (getEditorRenderer());
    const bool hasPlayback = getPlaybackRenderer() != nullptr;
    const bool hasEditor = getEditorRenderer() != nullptr;
    const bool hasView = getEditorView() != nullptr;

    if (playback != nullptr)
    {
        playback->getDocumentController().setTrackMode (useRenderers ? TrackMode::wholeTracks : TrackMode::clips);
        if (useRenderers)
            playback->useTrackRender (wrapperType == wrapperType_AAX);
    }
    if (editor != nullptr && hasView)
        editor->getDocumentController().setTrackMode (useRenderers ? TrackMode::wholeTracks : TrackMode::clips);

    const bool insertShape = !useRenderers && hasEditor && !hasPlayback;
    if (useRenderers)
        bindRenderersShape (playback);
    else if (insertShape)
        bindInsertShape (editor);
    else
        outputStageActive = false; // the renderers of another instance play the clips
    // Only bindInsertShape() can turn streaming on, so other shapes clear what an earlier binding
    // may have left. This must come before the working mode is chosen below, which depends on it.
    if (!insertShape)
        araStreamMode = false;

    // An ARA-bound instance works in Studio mode unless it streams.
    if (!araStreamMode && workSession.workingMode() == Session::WorkingMode::live)
        workSession.setWorkingMode (Session::WorkingMode::studio);

    juce::WeakReference<CorvaneProcessor> weak (this);
    juce::MessageManager::callAsync ([weak]
                                     {
                                         if (auto* processor = weak.get())
                                             processor->updateLiveMode(); });

    // Logged after the shape is bound, so the stream flag is the one just decided.
    LogFields fields;
    fields.add (hasPlayback).add (hasEditor).add (hasView).add (insertShape).add (useRenderers).add (araStreamMode.load());
    fields.add (static_cast<int> (wrapperType));
    rev::logEvent (rev::LogCode::araShapeChosen, fields);
}

void CorvaneProcessor::bindRenderersShape (CorvanePlaybackRenderer* playback)
{
    const bool hasPlayback = getPlaybackRenderer() != nullptr;
    // Any playback renderer switches the output stage on, but the limiter link below needs one of
    // our own class, hence the separate null check.
    outputStageActive = hasPlayback;
    renderAheadMode = hasPlayback && wrapperType == wrapperType_AAX;
    if (playback == nullptr)
        return;
    // This instance's output stage follows the limiter switch that the ARA editor shows, and
    // feeds its light.
    limiterController.store (&playback->getDocumentController());
}

void CorvaneProcessor::bindInsertShape (CorvaneEditorRenderer* editor)
{
    // These links run both ways: the renderer and the controller each learn of this processor.
    // unbindFromAra() undoes them, and must do so before the processor dies.
    if (editor != nullptr)
    {
        editor->setOwner (this);
        ownedEditor = editor;
        araController = &editor->getDocumentController();
        araController->attachProcessor (this);
    }
    outputStageActive = true;
    // Streaming is on in REAPER, or in another host when the environment variable is exactly "1".
    araStreamMode = juce::PluginHostType().isReaper() || juce::SystemStats::getEnvironmentVariable ("CORVANE_ARA_STREAMS", {}) == "1";
}

std::vector<ara::PlaybackRegion*> CorvaneProcessor::editorRegions()
{
    if (auto* editor = dynamic_cast<CorvaneEditorRenderer*> (getEditorRenderer()))
        return editor->regions();
    return {};
}

std::vector<ara::AudioSource*> CorvaneProcessor::editorTracks()
{
    auto* editor = dynamic_cast<CorvaneEditorRenderer*> (getEditorRenderer());
    if (editor == nullptr)
        return {};
    // The selection is brought up to date first, because selectedSources() is read straight after
    // it.
    editor->refreshSelection();
    return editor->selectedSources();
}

void CorvaneProcessor::unbindFromAra()
{
    if (auto* controller = araController.get())
        controller->detachProcessor (this);
    // The editor renderer's mixers follow this processor's scene: they go before it does.
    if (ownedEditor != nullptr && ownedEditor->owner() == this)
        ownedEditor->setOwner (nullptr);
    ownedEditor = nullptr;
}

double CorvaneProcessor::getTailLengthSeconds() const
{
    if (isBoundToARA())
    {
        // The longest tail that the document gives the clips this instance plays.
        double longest = 0.0;
        if (const auto* playback = getPlaybackRenderer())
            for (const auto* region : playback->getPlaybackRegions())
            {
                double headSeconds = 0.0, tailSeconds = 0.0;
                auto& controller = region->getAudioModification().getAudioSource().getDocument().getDocumentController();
                controller.getPlaybackRegionHeadAndTailTime (region, headSeconds, tailSeconds);
                longest = juce::jmax (longest, tailSeconds);
            }
        return longest;
    }
    // Half a second is added to the longest room tail and the sum capped at 30: a tail of 2.0 s
    // reports 2.5 s, one of 29.8 s reports 30 s.
    return juce::jmin (stemMixer.longestTailSeconds() + 0.5, 30.0);
}

// The ARA document's switch wins once bindRenderersShape() has stored a controller. Otherwise the
// parameter decides, and a missing parameter counts as on.
bool CorvaneProcessor::isLimiterOn() const noexcept
{
    if (const auto* controller = limiterController.load (std::memory_order_acquire))
        return controller->isLimiterOn();
    return limiterParam == nullptr || limiterParam->getValue() > 0.5f;
}

// The trim applies only while compare is on; otherwise the answer is 0 dB, which is no change.
float CorvaneProcessor::originalTrimDb() const noexcept
{
    if (compareParam == nullptr || origTrimParam == nullptr || compareParam->getValue() <= 0.5f)
        return 0.0f;
    return plainValue (*origTrimParam);
}

// A negative pendingSeek means that no request waits, so the position is held at zero or above: a
// seek to -3 s becomes a real request for 0. The playhead moves at once, without waiting for the
// request to be taken.
void CorvaneProcessor::requestSeek (double seconds) noexcept
{
    const auto position = juce::jmax (seconds, 0.0);
    pendingSeek = position;
    playhead = position;
}

std::optional<double> CorvaneProcessor::takeSeekRequest() noexcept
{
    // The exchange reads and clears in one step, so a request is taken once. Of two seeks made
    // before this call, only the later one is seen.
    const auto position = pendingSeek.exchange (-1.0);
    if (position < 0.0)
        return std::nullopt;
    return position;
}

// The same editor class serves both cases; only the model behind it differs, depending on whether
// the instance is bound to ARA when the editor is opened. The caller owns the returned editor.
juce::AudioProcessorEditor* CorvaneProcessor::createEditor()
{
    EditorHost host;
    host.wrapper = wrapperType;
    host.isBoundToAra = isBoundToARA();
    host.hasAraEditorView = getEditorView() != nullptr;
    if (host.isBoundToAra)
        return new CorvaneEditor (*this, std::make_unique<ui::AraModel> (std::make_unique<ProcessorAraSide> (*this)), host);
    return new CorvaneEditor (*this, std::make_unique<ui::ProcessorModel> (*this), host);
}

} // namespace rev

// The function JUCE's wrappers call to create the plug-in; the wrapper takes ownership of the
// processor.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new rev::CorvaneProcessor();
}
