/*
 * Gives the editor one interface over the processor's session, scene, mixer and host parameters.
 * Reads go straight to the object that holds the value. Writes take one of two routes: parameters
 * are changed through setThroughHost, while the scene and the session are changed directly, with
 * markStateChanged afterwards where the change has to be noted. Many answers depend on whether the
 * processor runs standalone, with files and its own transport, or as a plug-in, with recording and
 * the host's transport.
 */
#include "processor/ProcessorModel.h"

#include "core/words/Parameters.h"
#include "processor/CorvaneProcessor.h"

namespace rev::ui
{
namespace
{
// Guards the calls that index by part, so an editor that asks with -1 for "no part" or with too
// high an index does no harm.
bool isPart (int stem) noexcept
{
    return stem >= 0 && stem < kPartCount;
}
} // namespace

ProcessorModel::ProcessorModel (CorvaneProcessor& processorToShow) noexcept
    : processor (processorToShow)
{
}

Scene* ProcessorModel::scene()
{
    return processor.scene();
}

UndoHistory* ProcessorModel::history()
{
    return &processor.history();
}

// Null for an index outside the parts; callers must allow for it.
std::shared_ptr<const ShapedIr> ProcessorModel::roomIr (int stem)
{
    return isPart (stem) ? processor.mixer().shapedIr (stem) : nullptr;
}

SourceState ProcessorModel::sourceState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& session = processor.session();
    SourceState state;
    // The cast goes by number, so the session's states and SourceState::State must keep the same
    // order and values.
    state.state = static_cast<SourceState::State> (session.state());
    state.name = session.audioName();
    state.status = session.statusText();
    state.setFailure (session.lastFailure());
    state.progress = session.progress();
    // One call supplies the three times, so they belong to the same moment of the job.
    const auto times = session.jobTimes();
    state.elapsedSeconds = times.elapsedSeconds;
    state.expectedSeconds = times.expectedSeconds;
    state.remainingSeconds = times.remainingSeconds;
    state.result = session.sourceSlot().load();
    state.recordedSeconds = session.captureSeconds();
    return state;
}

// The counterpart of canRecord: standalone takes files, a plug-in records from the host, and no
// instance does both.
bool ProcessorModel::acceptsFiles()
{
    return processor.runsStandalone();
}

bool ProcessorModel::canRecord()
{
    return !processor.runsStandalone();
}

bool ProcessorModel::liveOverloaded()
{
    return processor.isLiveOverloaded();
}

bool ProcessorModel::liveTuning()
{
    return processor.liveDereverb().isTuning();
}

void ProcessorModel::loadFile (const juce::File& file)
{
    processor.session().importFile (file);
}

void ProcessorModel::discardUnprocessed()
{
    processor.session().discardUnprocessed();
}

void ProcessorModel::setRecording (bool armed)
{
    processor.session().setRecording (armed);
}

void ProcessorModel::cancelProcessing()
{
    processor.session().cancelProcessing();
}

AnalysisOptions ProcessorModel::analysisOptions()
{
    return processor.session().analysisOptions();
}

// The state is marked after the session has taken the options, so whoever reacts to the mark finds
// the new ones.
void ProcessorModel::startProcessing (const AnalysisOptions& options)
{
    processor.session().process (options);
    processor.markStateChanged();
}

bool ProcessorModel::takeAutoProcess()
{
    return processor.session().takeAutoProcess();
}

bool ProcessorModel::usesProcessPanel()
{
    return processor.runsStandalone();
}

AnalysisOptions ProcessorModel::trackOptions()
{
    return processor.session().trackOptions();
}

void ProcessorModel::setStrength (int value)
{
    processor.session().setStrength (value);
    processor.markStateChanged();
}

std::vector<Model::Range> ProcessorModel::processedRanges()
{
    return processor.session().scopeRanges();
}

bool ProcessorModel::hasTrack()
{
    return !processor.runsStandalone();
}

// Standalone has no track, so it gives an empty list, just as hasTrack gives false.
std::vector<juce::File> ProcessorModel::trackCacheFolders()
{
    if (processor.runsStandalone())
        return {};
    return processor.session().usedFolders();
}

// Asks the Session class rather than this instance's session, so the answer is not limited to this
// processor and also holds when run standalone.
std::vector<juce::File> ProcessorModel::cacheKeepFolders()
{
    return Session::allUsedFolders();
}

// Returns the folders that the session gave up, for the caller to deal with; nothing is deleted in
// this method. Standalone gives up nothing and leaves its state unmarked.
std::vector<juce::File> ProcessorModel::releaseTrackCache()
{
    if (processor.runsStandalone())
        return {};
    auto folders = processor.session().releaseTrackFolders();
    processor.markStateChanged();
    return folders;
}

float ProcessorModel::takeInputPeak()
{
    return processor.session().takeInputPeak();
}

// The session and the default room get the same clamped index, so they cannot end up on different
// parts.
void ProcessorModel::setPartKind (int part)
{
    const int clamped = juce::jlimit (0, kPartCount - 1, part);
    processor.session().setPart (clamped);
    processor.applyDefaultRoom (clamped);
    processor.markStateChanged();
}

int ProcessorModel::mode()
{
    if (processor.runsStandalone())
        return static_cast<int> (Session::WorkingMode::studio);
    return static_cast<int> (processor.session().workingMode());
}

// The session's mode must be set first, because updateLiveMode reads it to decide whether Live is
// wanted. Values outside 0 to 1 are clamped, so 5 acts as 1. Choosing Live here is a wish: without
// a loaded model or the host's leave, the processor keeps playing Studio.
void ProcessorModel::setMode (int newMode)
{
    if (processor.runsStandalone())
        return;
    // A session in application mode keeps Studio whatever it is asked.
    processor.session().setWorkingMode (static_cast<Session::WorkingMode> (juce::jlimit (0, 1, newMode)));
    processor.updateLiveMode();
    processor.markStateChanged();
}

// Checks that the model file is there without loading it, so it can be asked before Live is first
// used.
bool ProcessorModel::liveAvailable()
{
    return realtimeModelPresent() && processor.hostAllowsLive();
}

// Gives false until a model is loaded, because what the model offers is known only then.
bool ProcessorModel::liveHasXHigh()
{
    const auto& dereverb = processor.liveDereverb();
    return dereverb.isLoaded() && dereverb.hasXHighStrength();
}

double ProcessorModel::playheadSeconds()
{
    return processor.playheadSeconds();
}

bool ProcessorModel::isPlaying()
{
    return processor.runsStandalone() ? processor.isTransportPlaying() : processor.isHostPlaying();
}

bool ProcessorModel::hasTransport()
{
    return processor.runsStandalone();
}

void ProcessorModel::setPlaying (bool shouldPlay)
{
    processor.setTransportPlaying (shouldPlay);
}

void ProcessorModel::setPlayhead (double seconds)
{
    processor.requestSeek (seconds);
}

Model::Range ProcessorModel::loopRange()
{
    return processor.loopRange();
}

void ProcessorModel::setLoopRange (Range seconds)
{
    processor.setLoopRange (seconds.getStart(), seconds.getEnd());
}

// Standalone plays its source from 0; in a plug-in the source has its own place on the host's
// timeline.
double ProcessorModel::hostStartSeconds()
{
    return processor.runsStandalone() ? 0.0 : processor.session().sourceStartSeconds();
}

// getValue is the normalised value from 0 to 1, so a switch counts as on above 0.5. A missing
// parameter counts as off.
bool ProcessorModel::isComparing()
{
    const auto* compare = globalParameter (globalParam::compare);
    return compare != nullptr && compare->getValue() > 0.5f;
}

void ProcessorModel::setComparing (bool on)
{
    CorvaneProcessor::setThroughHost (globalParameter (globalParam::compare), on ? 1.0f : 0.0f, true);
}

// plainValue gives decibels, not the normalised figure; with no parameter the gain is 0 dB, which
// changes nothing.
float ProcessorModel::outputGainDb()
{
    const auto* output = globalParameter (globalParam::output);
    return output != nullptr ? CorvaneProcessor::plainValue (*output) : 0.0f;
}

void ProcessorModel::setOutputGainDb (float dB)
{
    CorvaneProcessor::setThroughHost (globalParameter (globalParam::output), dB, false);
}

float ProcessorModel::originalTrimDb()
{
    const auto* trim = globalParameter (globalParam::origTrim);
    return trim != nullptr ? CorvaneProcessor::plainValue (*trim) : 0.0f;
}

void ProcessorModel::setOriginalTrimDb (float dB)
{
    CorvaneProcessor::setThroughHost (globalParameter (globalParam::origTrim), dB, false);
}

// Unlike compare, a missing parameter counts as on here.
bool ProcessorModel::limiterOn()
{
    const auto* limiter = globalParameter (globalParam::limiter);
    return limiter == nullptr || limiter->getValue() > 0.5f;
}

void ProcessorModel::setLimiterOn (bool on)
{
    CorvaneProcessor::setThroughHost (globalParameter (globalParam::limiter), on ? 1.0f : 0.0f, true);
}

float ProcessorModel::takeLimiterGain()
{
    return processor.takeLowestLimiterGain();
}

// The tap is chosen on the mixer before the read, so this call also changes what the mixer's scope
// follows: callers that want different stems or signals would switch it under one another.
// sampleRate may be null when the caller does not need it.
int ProcessorModel::readScope (int stem, float* dst, int count, double* sampleRate, bool partSignal)
{
    auto& mixer = processor.mixer();
    mixer.setScope (stem, partSignal ? StemMixer::scopePartPass : StemMixer::scopeRoomPass);
    if (sampleRate != nullptr)
        *sampleRate = mixer.getSampleRate();
    return mixer.readScope (dst, count);
}

bool ProcessorModel::hasRoomsMaster()
{
    return processor.runsStandalone();
}

// The parameter is a percentage and the editor works with a factor: 150 becomes 1.5, and a missing
// parameter gives 1.
float ProcessorModel::roomsMix()
{
    const auto* mix = globalParameter (globalParam::roomsMix);
    return mix != nullptr ? CorvaneProcessor::plainValue (*mix) * 0.01f : 1.0f;
}

// The way back from roomsMix: 1.5 becomes 150, while 2.5 would be 250 and is held at 200.
void ProcessorModel::setRoomsMix (float factor)
{
    CorvaneProcessor::setThroughHost (globalParameter (globalParam::roomsMix), juce::jlimit (0.0f, 200.0f, factor * 100.0f), false);
}

// Each begin needs its matching endRoomsMixGesture, with the setRoomsMix calls of one drag between
// them, so that the host takes them as one movement.
void ProcessorModel::beginRoomsMixGesture()
{
    if (auto* mix = globalParameter (globalParam::roomsMix))
        mix->beginChangeGesture();
}

void ProcessorModel::endRoomsMixGesture()
{
    if (auto* mix = globalParameter (globalParam::roomsMix))
        mix->endChangeGesture();
}

// A missing parameter counts as on, which fits roomsMix giving 1 in the same case.
bool ProcessorModel::roomsOn()
{
    const auto* on = globalParameter (globalParam::roomsOn);
    return on == nullptr || on->getValue() > 0.5f;
}

void ProcessorModel::setRoomsOn (bool on)
{
    CorvaneProcessor::setThroughHost (globalParameter (globalParam::roomsOn), on ? 1.0f : 0.0f, true);
}

int ProcessorModel::scopeGeneration()
{
    return processor.mixer().scopeWrites();
}

// 0 selects the dry tap, 1 the original room, and other values the new room. An index outside the
// parts reads as silence.
float ProcessorModel::takeStemMeter (int stem, int which)
{
    if (!isPart (stem))
        return 0.0f;
    const auto tap = which == 0 ? StemMixer::MeterTap::dry : (which == 1 ? StemMixer::MeterTap::originalRoom : StemMixer::MeterTap::newRoom);
    return processor.mixer().takeMeter (stem, tap);
}

// Changes when the scene or the session does, so the editor can compare it with the value it saw
// last. Compare for equality only, since the sum may wrap to a negative number. The factor keeps
// the two counts apart: 10 and 2 give 15848, 2 and 10 give 79192, where a plain sum would give 12
// for both.
int ProcessorModel::revision()
{
    // Wrapping 32-bit arithmetic, done unsigned so that the wrap is defined.
    const auto sceneCount = static_cast<std::uint32_t> (processor.scene()->revision());
    const auto optionsCount = static_cast<std::uint32_t> (processor.session().revision());
    return static_cast<int> (sceneCount + optionsCount * 7919u);
}

// Must be paired with endParamGesture for the same stem and param; a pair that names no parameter
// is ignored at both ends.
void ProcessorModel::beginParamGesture (int stem, int param)
{
    if (auto* parameter = processor.partParam (stem, param))
        parameter->beginChangeGesture();
}

void ProcessorModel::setParam (int stem, int param, float value)
{
    CorvaneProcessor::setThroughHost (processor.partParam (stem, param), value, false);
}

void ProcessorModel::endParamGesture (int stem, int param)
{
    if (auto* parameter = processor.partParam (stem, param))
        parameter->endChangeGesture();
}

// An index outside the parts is ignored and does not mark the state as changed; setEqBands and
// setPreset do the same.
void ProcessorModel::setRoom (int stem, const juce::String& roomId)
{
    if (!isPart (stem))
        return;
    processor.scene()->setRoomName (stem, roomId);
    processor.markStateChanged();
}

void ProcessorModel::setEqBands (int stem, const EqBands& bands, int which)
{
    if (!isPart (stem))
        return;
    // 0 selects the room's bands, and other values select the part's own.
    processor.scene()->setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
    processor.markStateChanged();
}

void ProcessorModel::setPreset (int stem, const juce::String& name)
{
    if (!isPart (stem))
        return;
    processor.scene()->setPresetName (stem, name);
    processor.markStateChanged();
}

void ProcessorModel::markStateChanged()
{
    processor.markStateChanged();
}

// Gives null for an id that the tree does not know, so the getters here each have a fallback
// value.
juce::RangedAudioParameter* ProcessorModel::globalParameter (const char* id) const
{
    return processor.parameterTree().getParameter (id);
}
} // namespace rev::ui
