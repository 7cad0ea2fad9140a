/*
 * Stands in for the model behind the editor's views, keeping its state in `values` and its log in
 * `calls`. Setters for plain state store the argument as given, so the matching getter returns it
 * at once. Operations on a part's parameters, room or bands write their line first and only then
 * reach for the scene, so the log shows what the view asked for even when the scene gets nothing.
 * Loading, recording and processing requests leave a line and change no scripted state.
 */
#include "ui/shell/testing/FakeModel.h"

#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace rev::ui
{
namespace
{
juce::String flag (bool on)
{
    return on ? "1" : "0";
}

bool isPart (int stem)
{
    return stem >= 0 && stem < Scene::kParts;
}
} // namespace

// Float arguments arrive widened to double, and six significant digits hide the widening: 0.1f is
// about 0.10000000149 as a double and still prints as "0.1", so tests can compare lines as text.
juce::String callNumber (double value)
{
    std::ostringstream text;
    text << std::setprecision (6) << value;
    return text.str();
}

FakeModel::FakeModel (Backing backing)
{
    if (backing != Backing::none)
    {
        ownedScene = std::make_unique<Scene>();
        shownScene = ownedScene.get();
    }
    // Builds on the block above: this backing also passes the first test, so a history made here
    // always comes with a scene.
    if (backing == Backing::sceneAndHistory)
    {
        ownedHistory = std::make_unique<UndoHistory>();
        shownHistory = ownedHistory.get();
    }
}

// Defaulted here because the header only forward-declares Scene and UndoHistory, and unique_ptr
// needs the complete types to delete them.
FakeModel::~FakeModel() = default;

juce::String FakeModel::callsText() const
{
    juce::StringArray lines;
    for (const auto& line : calls)
        lines.add (line);
    return lines.joinIntoString ("\n");
}

int FakeModel::countCalls (const juce::String& prefix) const
{
    // The match is on plain text, not whole words: "setRoom" also counts "setRoomsMix" and
    // "setRoomsOn", while "setRoom " with the space counts setRoom alone.
    return static_cast<int> (std::count_if (calls.begin(), calls.end(), [&prefix] (const juce::String& line)
                                            { return line.startsWith (prefix); }));
}

std::shared_ptr<const ShapedIr> FakeModel::roomIr (int stem)
{
    return isPart (stem) ? values.roomIrs[static_cast<size_t> (stem)] : nullptr;
}

// Leaves values.source untouched, so a test that wants the view to see a loaded file must script
// that state itself.
void FakeModel::loadFile (const juce::File& file)
{
    record ("loadFile " + file.getFullPathName());
}

void FakeModel::discardUnprocessed()
{
    record ("discardUnprocessed");
}

void FakeModel::setRecording (bool armed)
{
    record ("setRecording " + flag (armed));
}

void FakeModel::cancelProcessing()
{
    record ("cancelProcessing");
}

void FakeModel::clearFailure()
{
    record ("clearFailure");
}

void FakeModel::startProcessing (const AnalysisOptions& options)
{
    record ("startProcessing " + options.toText());
}

void FakeModel::setStrength (int strengthToUse)
{
    // Fills the optional, so from here on strength() returns this value and no longer falls back
    // to the base model.
    values.strength = strengthToUse;
    record ("setStrength " + juce::String (strengthToUse));
}

juce::String FakeModel::processRange (const Range& seconds)
{
    record ("processRange " + callNumber (seconds.getStart()) + " " + callNumber (seconds.getEnd()));
    return values.processRangeMessage ? *values.processRangeMessage : Model::processRange (seconds);
}

// Does not move values.playheadSeconds, unlike setPlayhead; a test sees the request only in the
// record.
void FakeModel::seek (double seconds)
{
    record ("seek " + callNumber (seconds));
}

std::vector<juce::File> FakeModel::releaseTrackCache()
{
    record ("releaseTrackCache");
    // The exchange empties the scripted list as it returns it, so trackCacheFolders() reports
    // nothing afterwards and a second release returns an empty list, though it is recorded again.
    return std::exchange (values.trackCacheFolders, {});
}

void FakeModel::setPartKind (int part)
{
    values.partKind = part;
    record ("setPartKind " + juce::String (part));
}

void FakeModel::setMode (int modeToUse)
{
    values.mode = modeToUse;
    record ("setMode " + juce::String (modeToUse));
}

void FakeModel::setPlaying (bool shouldPlay)
{
    values.isPlaying = shouldPlay;
    record ("setPlaying " + flag (shouldPlay));
}

void FakeModel::setPlayhead (double seconds)
{
    values.playheadSeconds = seconds;
    record ("setPlayhead " + callNumber (seconds));
}

void FakeModel::setLoopRange (Range range)
{
    values.loopRange = range;
    record ("setLoopRange " + callNumber (range.getStart()) + " " + callNumber (range.getEnd()));
}

void FakeModel::setComparing (bool on)
{
    values.isComparing = on;
    record ("setComparing " + flag (on));
}

void FakeModel::setOutputGainDb (float dB)
{
    values.outputGainDb = dB;
    record ("setOutputGainDb " + callNumber (dB));
}

void FakeModel::setOriginalTrimDb (float dB)
{
    values.originalTrimDb = dB;
    record ("setOriginalTrimDb " + callNumber (dB));
}

void FakeModel::setLimiterOn (bool on)
{
    values.limiterOn = on;
    record ("setLimiterOn " + flag (on));
}

int FakeModel::readScope (int stem, float* dst, int count, double* rate, bool partSignal)
{
    // The tap and the rate are set before the early return, so a call with a null dst or a zero
    // count still updates them.
    scopeStem = stem;
    scopePartSignal = partSignal;
    if (rate != nullptr)
        *rate = values.scopeSampleRate;
    if (dst == nullptr || count <= 0)
        return 0;

    const auto& samples = values.scopeSamples;
    const auto copied = std::min (static_cast<size_t> (count), samples.size());
    // Copies from the tail to keep the newest samples, oldest first: with 8192 held and a count of
    // 512, it starts at index 7680. With 100 held and the same count, it returns 100 and leaves
    // the rest of dst untouched.
    std::copy (samples.end() - static_cast<std::ptrdiff_t> (copied), samples.end(), dst);
    return static_cast<int> (copied);
}

void FakeModel::setRoomsMix (float factor)
{
    values.roomsMix = factor;
    record ("setRoomsMix " + callNumber (factor));
}

void FakeModel::beginRoomsMixGesture()
{
    record ("beginRoomsMixGesture");
}

void FakeModel::endRoomsMixGesture()
{
    record ("endRoomsMixGesture");
}

void FakeModel::setRoomsOn (bool on)
{
    values.roomsOn = on;
    record ("setRoomsOn " + flag (on));
}

float FakeModel::takeStemMeter (int stem, int which)
{
    // Each part has three meters, so `which` runs from 0 to 2; a request outside the ranges
    // returns silence and resets nothing.
    if (!isPart (stem) || which < 0 || which > 2)
        return 0.0f;
    return std::exchange (values.stemMeters[static_cast<size_t> (stem)][static_cast<size_t> (which)], 0.0f);
}

int FakeModel::revision()
{
    // A scene counter of 12 with an offset of 3 gives 15; without a scene the offset alone is the
    // revision.
    return (shownScene != nullptr ? static_cast<int> (shownScene->revision()) : 0) + values.revisionOffset;
}

void FakeModel::beginParamGesture (int stem, int param)
{
    record ("beginParamGesture " + juce::String (stem) + " " + juce::String (param));
}

void FakeModel::setParam (int stem, int param, float value)
{
    record ("setParam " + juce::String (stem) + " " + juce::String (param) + " " + callNumber (value));
    // The record keeps the value as passed, even where the scene's setter clamps it. A stem of -1
    // leaves its line and never reaches the scene.
    if (shownScene != nullptr && isPart (stem) && param >= 0 && param < Scene::kRows)
        shownScene->setParam (stem, param, value);
}

void FakeModel::endParamGesture (int stem, int param)
{
    record ("endParamGesture " + juce::String (stem) + " " + juce::String (param));
}

void FakeModel::setRoom (int stem, const juce::String& roomId)
{
    record ("setRoom " + juce::String (stem) + " " + roomId);
    if (shownScene != nullptr && isPart (stem))
        shownScene->setRoomName (stem, roomId);
}

void FakeModel::setEqBands (int stem, const EqBands& bands, int which)
{
    record ("setEqBands " + juce::String (stem) + " " + juce::String (which));
    // Only 0 selects the room's bands; any other `which` goes to the part's.
    if (shownScene != nullptr && isPart (stem))
        shownScene->setEqBands (stem, bands, which == 0 ? EqSet::room : EqSet::part);
}

void FakeModel::setPreset (int stem, const juce::String& name)
{
    // Recorded before the base version runs, so lines from any recorded operations it calls come
    // after this one.
    record ("setPreset " + juce::String (stem) + " " + name);
    Model::setPreset (stem, name);
}

void FakeModel::markStateChanged()
{
    record ("markStateChanged");
}
} // namespace rev::ui
