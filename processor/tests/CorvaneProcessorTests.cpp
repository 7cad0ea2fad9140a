/*
 * Drives the processor through its public calls and checks what arrives in the scene, the
 * parameters, the session and the host. Processors are built for a chosen wrapper type, since
 * buses, default rooms and ARA behaviour depend on it. Small fakes take the host's side: a room
 * library whose rooms can be removed, a listener that counts changes, a play head and empty ARA
 * renderers. Tests often move a value away from its default first, so that a later reset, or the
 * lack of one, can be seen. State tests feed blocks from a real save or hand-framed XML.
 */
#include "core/roomchoice/RoomChoice.h"
#include "core/words/Parameters.h"
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "processor/CorvaneProcessor.h"
#include "processor/tests/ProcessorTestSupport.h"
#include "rooms/SharedServices.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"
#include "ui/editor/window/CorvaneEditor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

namespace
{
/** A processor built as the plug-in client of the given format builds it. */
std::unique_ptr<rev::CorvaneProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    // JUCE reads the wrapper type from these two globals while a processor is constructed, so both
    // must be set beforehand. They are reset afterwards so that the type does not leak into the
    // next construction; the instance keeps its own.
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<rev::CorvaneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return processor;
}

// Parameters hold a normalised value from 0 to 1; this converts it to the parameter's own range.
// The id must exist, as the pointer is used unchecked.
float plainValue (rev::CorvaneProcessor& processor, const juce::String& id)
{
    auto* p = processor.parameterTree().getParameter (id);
    return p->convertFrom0to1 (p->getValue());
}

// Adds nothing to its base: the binding test only needs a pointer that is not null.
struct FakePlayback : rev::ara::PlaybackRenderer
{
};
struct FakeEditorRenderer : rev::ara::EditorRenderer
{
};

TEST (CorvaneProcessor, EachWrapperGetsItsBuses)
{
    const auto standalone = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_EQ (standalone->getBusCount (true), 0);
    // An assertion and not an expectation, because the next line dereferences the bus at index 0.
    ASSERT_EQ (standalone->getBusCount (false), 1);
    EXPECT_EQ (standalone->getBus (false, 0)->getName(), "Output");

    const auto aax = makeProcessor (juce::AudioProcessor::wrapperType_AAX);
    EXPECT_EQ (aax->getBusCount (true), 1);
    EXPECT_EQ (aax->getBusCount (false), 1);

    const auto vst3 = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (vst3->getBusCount (true), 1);
    ASSERT_EQ (vst3->getBusCount (false), 7);
    EXPECT_EQ (vst3->getBus (false, 6)->getName(), "Other");
    // The last of the seven outputs exists from the start but is disabled until it is asked for.
    EXPECT_FALSE (vst3->getBus (false, 6)->isEnabled());
}

TEST (CorvaneProcessor, ParametersReachTheSceneFromTheStart)
{
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto& scene = *processor->scene();
    // No parameter has been touched yet, so these are the defaults, already copied to the scene by
    // construction: 3 for the drums and 11 for the vocals.
    EXPECT_FLOAT_EQ (scene.param (1, rev::StemRow::mix), 3.0f);
    EXPECT_FLOAT_EQ (scene.param (0, rev::StemRow::mix), 11.0f);
    EXPECT_FLOAT_EQ (scene.param (2, rev::StemRow::roomon), 1.0f);

    auto* predelay = processor->parameterTree().getParameter ("drums_predelay");
    predelay->setValueNotifyingHost (0.5f);
    EXPECT_NEAR (scene.param (1, rev::StemRow::predelay), 80.0f, 1e-3f);

    auto* roomsMix = processor->parameterTree().getParameter ("roomsmix");
    // The parameter is in percent and the scene holds a factor: 150 becomes 1.5, and the
    // normalised top of the range gives 2.0.
    roomsMix->setValueNotifyingHost (roomsMix->convertTo0to1 (150.0f));
    EXPECT_FLOAT_EQ (scene.roomsMix(), 1.5f);
    roomsMix->setValueNotifyingHost (1.0f);
    EXPECT_FLOAT_EQ (scene.roomsMix(), 2.0f);

    processor->parameterTree().getParameter ("roomson")->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (scene.isRoomsOn());
}

TEST (CorvaneProcessor, APlugInGivesTheSessionsPartItsDefaultRoom)
{
    const auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (plugin->scene()->roomName (0), "Plates/Vocal Plate");
    EXPECT_TRUE (plugin->scene()->roomName (1).isEmpty());

    // Only the session's current part gets a default room. Part 1 therefore had none above, and
    // gets one once the session has moved to it and the check has run again.
    plugin->session().setPart (1);
    plugin->ensurePartRoom();
    EXPECT_EQ (plugin->scene()->roomName (1), "Rooms/Drum Room");
    EXPECT_FLOAT_EQ (plainValue (*plugin, "drums_mix"), 3.0f);
    EXPECT_FLOAT_EQ (plainValue (*plugin, "drums_origroom"), 0.0f);

    // The standalone application chooses no room by itself.
    const auto app = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_TRUE (app->scene()->roomName (0).isEmpty());
}

TEST (CorvaneProcessor, ApplyRoomSetsTheRoomAndItsMixThroughTheHost)
{
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Moved off zero first, so that the zero expected below proves that applying a room resets
    // this parameter.
    processor->parameterTree().getParameter ("guitar_origroom")->setValueNotifyingHost (0.5f);
    processor->applyRoom (3, "Halls/Big Hall", 42.0f);
    EXPECT_EQ (processor->scene()->roomName (3), "Halls/Big Hall");
    EXPECT_NEAR (plainValue (*processor, "guitar_mix"), 42.0f, 1e-3f);
    EXPECT_FLOAT_EQ (plainValue (*processor, "guitar_origroom"), 0.0f);
    // The scene is checked as well as the parameter, since the mix has to travel on from the
    // parameter to the scene.
    EXPECT_NEAR (processor->scene()->param (3, rev::StemRow::mix), 42.0f, 1e-3f);
}

/** An open room pack of every candidate, fallback and default room (decays as the table has them,
    unknown for the others), each room's response a 2-channel unit impulse; rooms can be taken out. */
struct PackOfRooms : rev::RoomChoiceLibrary
{
    PackOfRooms()
    {
        for (const auto& row : rev::roomCandidates())
            decays[row.room] = row.referenceDecaySeconds;
        for (int part = 0; part < 6; ++part)
        {
            // emplace leaves an existing entry alone, so a fallback or default room that is also a
            // candidate keeps its decay from the table.
            decays.emplace (rev::fallbackRoomForStem (part), 0.0f);
            decays.emplace (rev::defaultRoomForPart (part).room, 0.0f);
        }
    }
    bool isPackOpen() override { return true; }
    // Two answers must stay distinct: 0 for a room that is present with unknown decay, and no
    // value for a room that the pack lacks.
    std::optional<float> roomRt60 (const juce::String& room) override
    {
        const auto found = decays.find (room);
        return found != decays.end() ? std::optional<float> (found->second) : std::nullopt;
    }
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String& room, double& sampleRate) override
    {
        if (!roomExists (room))
            return nullptr;
        sampleRate = 48000.0;
        auto impulse = std::make_shared<juce::AudioBuffer<float>> (2, 512);
        // A new AudioBuffer has undefined contents; without this, the samples after the first
        // would not be silent and the measured level would be off.
        impulse->clear();
        impulse->setSample (0, 0, 1.0f);
        impulse->setSample (1, 0, 1.0f);
        return impulse;
    }

    // Erasing a key removes the room from both lookups at once, as the impulse response checks
    // this map too.
    std::map<juce::String, float> decays;
};

/** Counts the parameter changes the host hears and the gestures it is told of. */
struct HostEar : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    // Pure virtual in the base, so it needs a body; other kinds of change are not counted.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

    int changes = 0;
    int gestures = 0;
};

// All bands get the same level, so only the decay and the room level distinguish one measurement
// from another.
rev::MeasuredRoomLevels measured (float t60Seconds, float roomDb)
{
    rev::MeasuredRoomLevels room;
    room.isMeasured = true;
    room.t60Seconds = t60Seconds;
    room.roomDb = roomDb;
    room.bandDb.fill (-30.0f);
    return room;
}

TEST (CorvaneProcessor, ANewResultGivesItsPresentPartsTheirChosenRoomsThroughTheHostWithoutGestures)
{
    // Declared before the processor and so destroyed after it, which keeps the library alive for
    // as long as the processor may use it.
    PackOfRooms pack;
    pack.decays.erase ("Rooms/Guitar Room");
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    processor->useRoomChoiceLibrary (pack);
    // Gives the drums a room and mix that differ from their defaults. The end of the test can then
    // tell "left alone" from "set to the default".
    processor->applyRoom (1, "Halls/Big Hall", 42.0f);
    for (const auto* id : { "vocals_origroom", "bass_origroom", "drums_origroom" })
        processor->parameterTree().getParameter (id)->setValueNotifyingHost (0.5f);

    // Only vocals, bass and guitar are present; a unit impulse measures 10 log10 (0.25) dB.
    rev::StemSource result;
    auto& built = rev::StemSourceTestAccess::contents (result);
    built.processed = true;
    // Parts 0, 2 and 3 are present. Part 1 is absent but still gets a measurement below, so
    // choosing by measurement alone would wrongly change the drums.
    built.present = { true, false, true, true, false, false };
    const float impulseDb = 10.0f * std::log10 (0.25f);
    // The unit impulse measures about -6.02 dB, so this room level is about -0.02 dB, 6 dB above
    // what the pack's responses give.
    built.rooms[0] = measured (1.5f, impulseDb + 6.0f);
    built.rooms[1] = measured (0.3f, impulseDb);
    built.rooms[2] = measured (0.5f, -40.0f); // too quiet: the default room
    built.rooms[3] = measured (0.0f, -60.0f); // too quiet, and the default room is missing

    const float drumsOrigRoom = plainValue (*processor, "drums_origroom");
    HostEar ear;
    // Added only after the setup and removed straight after the call, so the counts cover this one
    // call. The removal also matters because the listener is destroyed before the processor.
    processor->addListener (&ear);
    processor->applyResultRooms (result);
    processor->removeListener (&ear);

    const auto& scene = *processor->scene();
    EXPECT_EQ (scene.roomName (0), "Plates/Glassy Vocal Plate");
    EXPECT_NEAR (plainValue (*processor, "vocals_mix"), 74.94f, 0.1f);
    // Bass falls back to its default room and that room's mix of 6. Guitar takes the same path,
    // but its default was erased from the pack, so it ends with no room and a mix of 0.
    EXPECT_EQ (scene.roomName (2), "Rooms/Tight Space");
    EXPECT_FLOAT_EQ (plainValue (*processor, "bass_mix"), 6.0f);
    EXPECT_TRUE (scene.roomName (3).isEmpty());
    EXPECT_FLOAT_EQ (plainValue (*processor, "guitar_mix"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (*processor, "vocals_origroom"), 0.0f);
    EXPECT_FLOAT_EQ (plainValue (*processor, "bass_origroom"), 0.0f);
    EXPECT_NEAR (scene.param (0, rev::StemRow::mix), 74.94f, 0.1f);
    // The host must hear the changes so that it can store them, but a gesture would look like a
    // user moving the control.
    EXPECT_GT (ear.changes, 0);
    EXPECT_EQ (ear.gestures, 0);

    // The drums were not in the result and keep what they had.
    EXPECT_EQ (scene.roomName (1), "Halls/Big Hall");
    EXPECT_NEAR (plainValue (*processor, "drums_mix"), 42.0f, 1e-3f);
    EXPECT_FLOAT_EQ (plainValue (*processor, "drums_origroom"), drumsOrigRoom);
}

TEST (CorvaneProcessor, AResultWithoutProcessedPartsAndTheMissingPublishedResultChangeNoRoom)
{
    PackOfRooms pack;
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    processor->useRoomChoiceLibrary (pack);
    const auto before = processor->scene()->roomName (0);

    rev::StemSource original;
    auto& built = rev::StemSourceTestAccess::contents (original);
    // Every part is present and the vocals have a strong measurement, but the processed flag is
    // not set here. That flag alone has to stop the change.
    built.present.fill (true);
    built.rooms[0] = measured (3.5f, -10.0f);
    processor->applyResultRooms (original);
    // Without an argument the published result is used. This processor has none, so the call must
    // do nothing.
    processor->applyResultRooms();
    EXPECT_EQ (processor->scene()->roomName (0), before);
    EXPECT_FLOAT_EQ (plainValue (*processor, "vocals_mix"), 11.0f);
}

TEST (CorvaneProcessor, TheDefaultRoomOfAnOpenPackThatLacksItIsNoRoomAndNoMix)
{
    PackOfRooms pack;
    pack.decays.erase ("Rooms/Drum Room");
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    processor->useRoomChoiceLibrary (pack);
    // Puts a room and a mix in place, so that the empty name and the zero below show that they
    // were cleared.
    processor->applyRoom (1, "Halls/Big Hall", 42.0f);
    processor->applyDefaultRoom (1);
    EXPECT_TRUE (processor->scene()->roomName (1).isEmpty());
    EXPECT_FLOAT_EQ (plainValue (*processor, "drums_mix"), 0.0f);

    // The counterpart: the vocals' default room is still in the pack, so it is applied with its
    // mix of 11.
    processor->applyDefaultRoom (0);
    EXPECT_EQ (processor->scene()->roomName (0), "Plates/Vocal Plate");
    EXPECT_FLOAT_EQ (plainValue (*processor, "vocals_mix"), 11.0f);
}

TEST (CorvaneProcessor, ImportsOnlyTheFirstAbsolutePathOfAnExistingAudioFile)
{
    rev::testing::TempFolder folder;
    const auto text = folder / "notes.txt";
    // The capital extension checks that upper and lower case are treated alike.
    const auto first = folder / "First.WAV";
    const auto second = folder / "second.flac";
    const auto folderNamedAudio = folder / "folder.mp3";
    ASSERT_TRUE (text.replaceWithText ("x") && first.replaceWithText ("RIFF") && second.replaceWithText ("fLaC"));
    ASSERT_TRUE (folderNamedAudio.createDirectory());

    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // Each entry fails for a different reason: a relative path, a folder with an audio extension,
    // a file that is not audio, and a path where nothing exists.
    processor->importCommandLineFiles ({ "First.WAV", folderNamedAudio.getFullPathName(), text.getFullPathName(),
                                         (folder / "missing.wav").getFullPathName() });
    EXPECT_EQ (processor->session().importedFile(), juce::File());

    // The relative path and the text file are passed over, the quotes around the third entry are
    // removed, and the search ends there: the equally valid fourth file is not taken. The file
    // holds just four characters, so the import does not depend on decodable audio.
    processor->importCommandLineFiles ({ "relative/First.WAV", text.getFullPathName(), "\"" + first.getFullPathName() + "\"",
                                         second.getFullPathName() });
    EXPECT_EQ (processor->session().importedFile(), first);
}

TEST (CorvaneProcessor, ReportsTheOutputStageDelayAsLatency)
{
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (processor->getLatencySamples(), 23);
    processor->prepareToPlay (48000.0, 256);
    // The delay is constant in time, not in samples: 23 samples at 44.1 kHz are about 0.52 ms,
    // which is 25 samples at 48 kHz. Before the first prepare, the value for 44.1 kHz is reported.
    EXPECT_EQ (processor->getLatencySamples(), 25);
    processor->prepareToPlay (44100.0, 64);
    EXPECT_EQ (processor->getLatencySamples(), 23);
}

TEST (CorvaneProcessor, ASeekRequestMovesThePlayheadAtOnceAndIsTakenOnce)
{
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_FALSE (processor->takeSeekRequest().has_value());

    processor->requestSeek (12.5);
    EXPECT_DOUBLE_EQ (processor->playheadSeconds(), 12.5);
    // Taking the request empties it, so the audio side performs one seek per request and the
    // second call finds nothing.
    EXPECT_EQ (processor->takeSeekRequest(), std::optional<double> (12.5));
    EXPECT_FALSE (processor->takeSeekRequest().has_value());

    // A negative position is clamped to 0 in both places, the playhead and the pending request.
    processor->requestSeek (-3.0);
    EXPECT_DOUBLE_EQ (processor->playheadSeconds(), 0.0);
    EXPECT_EQ (processor->takeSeekRequest(), std::optional<double> (0.0));
}

TEST (CorvaneProcessor, TheLimiterMeterKeepsTheLowestGainUntilItIsTaken)
{
    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    processor->prepareToPlay (44100.0, 512);
    // 2.0 is what the meter returns when nothing has been measured. It lies above any gain of a
    // limiter that only turns down, so the first real gain always replaces it.
    EXPECT_FLOAT_EQ (processor->takeLowestLimiterGain(), 2.0f);

    juce::AudioBuffer<float> loud (processor->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 8; ++block)
    {
        // Filled anew for every block because processBlock writes its output into the same buffer.
        // Only the first two channels are loud, at 4.0; the rest stay silent.
        for (int channel = 0; channel < loud.getNumChannels(); ++channel)
            juce::FloatVectorOperations::fill (loud.getWritePointer (channel), channel < 2 ? 4.0f : 0.0f, loud.getNumSamples());
        processor->processBlock (loud, midi);
    }
    EXPECT_LT (processor->takeLowestLimiterGain(), 1.0f);
    // The first take reset the meter, and with no block processed in between it is back at its
    // resting value.
    EXPECT_FLOAT_EQ (processor->takeLowestLimiterGain(), 2.0f);
}

TEST (CorvaneProcessor, TheAraBindingShapeDecidesTheOutputStageAndStreamMode)
{
    struct Case
    {
        const char* what;
        juce::AudioProcessor::WrapperType type;
        const char* hostShape;
        const char* streams;
        bool playback, editor;
        int latency; // after the binding, at 44.1 kHz
        bool studioAfterwards;
    };
    // With the renderer shape, the output stage's 23 samples appear when a playback renderer is
    // bound; with the insert shape, when there is only an editor renderer. AAX with a playback
    // renderer reports 0. Live mode survives in a single row: insert shape, no playback renderer
    // and a streams value of exactly "1". The last row shows that "1" is not enough once a
    // playback renderer is bound.
    const Case cases[] = {
        { "renderer shape with a playback renderer", juce::AudioProcessor::wrapperType_VST3, "renderers", nullptr, true, true, 23, true },
        { "renderer shape, editor renderer only", juce::AudioProcessor::wrapperType_VST3, "renderers", nullptr, false, true, 0, true },
        { "AAX renders ahead", juce::AudioProcessor::wrapperType_AAX, nullptr, nullptr, true, false, 0, true },
        { "insert shape streams with CORVANE_ARA_STREAMS=1", juce::AudioProcessor::wrapperType_VST3, "insert", "1", false, true, 23, false },
        { "insert shape: \"true\" does not count", juce::AudioProcessor::wrapperType_VST3, "insert", "true", false, true, 23, true },
        { "insert shape with a playback renderer", juce::AudioProcessor::wrapperType_VST3, "insert", "1", true, true, 0, true },
    };
    for (const auto& c : cases)
    {
        // Both variables are set before the processor is built and end with each pass of the loop,
        // so one case cannot affect the next.
        const rev::testing::ScopedEnvironmentVariable shape ("CORVANE_ARA_HOST_SHAPE", c.hostShape);
        const rev::testing::ScopedEnvironmentVariable streams ("CORVANE_ARA_STREAMS", c.streams);
        // The host's renderers outlive the instance bound to them.
        FakePlayback playback;
        FakeEditorRenderer editor;
        const auto processor = makeProcessor (c.type);
        // Starts in live mode, so that a switch to studio by the binding can be seen.
        processor->session().setWorkingMode (rev::Session::WorkingMode::live);
        ASSERT_TRUE (processor->bindToARA (c.playback ? &playback : nullptr, c.editor ? &editor : nullptr, nullptr)) << c.what;
        // An instance is bound once; a second attempt is refused, and the checks below still see
        // the first binding.
        EXPECT_FALSE (processor->bindToARA (nullptr, nullptr, nullptr)) << c.what;

        // What the update that the binding posts to the message thread does.
        processor->updateLatency();
        EXPECT_EQ (processor->getLatencySamples(), c.latency) << c.what;
        EXPECT_EQ (processor->session().workingMode() == rev::Session::WorkingMode::studio, c.studioAfterwards) << c.what;
        EXPECT_EQ (processor->getTailLengthSeconds(), 0.0) << c.what;
    }
}

TEST (CorvaneProcessor, OpensTheEditorWindowOverItsOwnModel)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool processPanel;
    };
    for (const auto& c : { Case{ juce::AudioProcessor::wrapperType_Standalone, true }, Case{ juce::AudioProcessor::wrapperType_VST3, false } })
    {
        const auto processor = rev::testing::makeProcessorFor (c.wrapper);
        // The caller owns the created editor. Declared after the processor, it is destroyed first,
        // as JUCE requires.
        const std::unique_ptr<juce::AudioProcessorEditor> window (processor->createEditor());
        auto* editor = dynamic_cast<rev::CorvaneEditor*> (window.get());
        ASSERT_NE (editor, nullptr);
        SCOPED_TRACE (static_cast<int> (c.wrapper));
        EXPECT_FALSE (editor->model().isAra());
        // Compares pointers: the editor must show the processor's own scene object, not an equal
        // copy.
        EXPECT_EQ (editor->model().scene(), processor->scene());
        EXPECT_EQ (editor->sizingMode(), rev::CorvaneEditor::SizingMode::user);
        EXPECT_EQ (editor->content().isApplicationWorkflow(), c.processPanel);
        EXPECT_EQ (editor->content().modeSwitch().isVisible(), !c.processPanel) << "the standalone application has its own transport";
        editor->tick();
    }
}

TEST (CorvaneProcessor, TheLastProcessorReleasesTheSharedServices)
{
    // The count is taken as a baseline, so the test does not rely on no other processor being
    // alive.
    const int before = rev::SharedServices::users();
    {
        const auto a = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        const auto b = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        EXPECT_EQ (rev::SharedServices::users(), before + 2);
    }
    EXPECT_EQ (rev::SharedServices::users(), before);
}

TEST (CorvaneProcessor, StateKeepsTheParameters)
{
    const auto first = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    first->parameterTree().getParameter ("piano_decay")->setValueNotifyingHost (0.8f);
    juce::MemoryBlock state;
    first->getStateInformation (state);

    const auto second = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    EXPECT_NEAR (second->parameterTree().getParameter ("piano_decay")->getValue(), 0.8f, 1e-6f);
    // Part 4 is the piano. The scene holds the plain value, so it is compared with the converted
    // parameter and not with 0.8.
    EXPECT_NEAR (second->scene()->param (4, rev::StemRow::decay), plainValue (*first, "piano_decay"), 1e-3f);

    // This text has no JUCE framing, so no tree comes of it and the restore ends before it touches
    // a parameter.
    const char garbage[] = "not a state";
    second->setStateInformation (garbage, static_cast<int> (sizeof (garbage)));
    EXPECT_NEAR (second->parameterTree().getParameter ("piano_decay")->getValue(), 0.8f, 1e-6f);
}

/** A host transport that plays from a position and moves on by each block. */
struct MovingPlayHead : juce::AudioPlayHead
{
    // Only the playing flag and the sample position are filled in; the other optional fields stay
    // empty. The test moves the position itself, after each block.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }
    bool playing = true;
    juce::int64 position = 0;
};

TEST (CorvaneProcessor, APlugInRecordsATakeFromHostPlaybackAndKeepsItInItsState)
{
    const auto first = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    MovingPlayHead head;
    // 22050 samples at 44.1 kHz are 0.5 s, which the take must report as its start.
    head.position = 22050;
    first->setPlayHead (&head);
    first->prepareToPlay (44100.0, 512);
    auto& session = first->session();
    session.setWorkingMode (rev::Session::WorkingMode::live); // keep the take unprocessed
    session.setRecording (true);
    juce::AudioBuffer<float> block (first->getTotalNumOutputChannels(), 512);
    juce::MidiBuffer midi;
    // 100 blocks of 512 samples make the expected length of 51200. The position moves on after
    // each block, so the host time runs without a gap.
    for (int n = 0; n < 100; ++n, head.position += 512)
    {
        block.clear();
        juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.25f, 512);
        first->processBlock (block, midi);
    }
    head.playing = false;
    // The stop is noticed only when a block arrives with the transport halted, so one more is
    // needed. Its samples do not count towards the take.
    first->processBlock (block, midi);
    EXPECT_EQ (session.stopReason(), rev::Session::StopReason::hostStopped);
    session.setRecording (false);
    ASSERT_EQ (session.takeList().size(), 1u);
    EXPECT_DOUBLE_EQ (session.takeList().front().start, 0.5);
    EXPECT_EQ (session.takeList().front().length, 51200);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    const auto recording = session.takeList().front().recording;
    const auto id = session.instanceId();
    // The play head is declared after the processor and destroyed before it, so the pointer is
    // withdrawn first.
    first->setPlayHead (nullptr);

    const auto second = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    second->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_EQ (second->session().takeList().size(), 1u);
    // The restored take refers to the same recording, while the instance id must differ so that
    // two living instances do not share one.
    EXPECT_EQ (second->session().takeList().front().recording, recording);
    EXPECT_NE (second->session().instanceId(), id) << "the first instance still lives with that id";
    EXPECT_EQ (second->session().state(), rev::Session::State::readyToProcess);
    EXPECT_EQ (second->session().workingMode(), rev::Session::WorkingMode::live);
}

/** A state block in JUCE's binary framing around any text. */
juce::MemoryBlock framedState (const std::string& text)
{
    juce::MemoryBlock block;
    const auto length = static_cast<std::uint32_t> (text.size());
    // The text length follows the four fixed bytes, lowest byte first: a length of 300 (0x12C) is
    // written as 2C 01 00 00.
    const unsigned char header[] = { 0x56, 0x43, 0x32, 0x21, static_cast<unsigned char> (length), static_cast<unsigned char> (length >> 8),
                                     static_cast<unsigned char> (length >> 16), static_cast<unsigned char> (length >> 24) };
    block.append (header, sizeof (header));
    block.append (text.data(), text.size());
    // Adds the terminating zero that follows the text; the length in the header does not include
    // it.
    block.append ("", 1);
    return block;
}

TEST (CorvaneProcessor, AStateJucesParserCannotTakeLeavesTheStateAsItWas)
{
    std::string deep;
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    // In order: an entity that refers to itself, a processing instruction followed by loose text,
    // a three-byte UTF-8 character cut after its second byte, and 50000 elements that are opened
    // and never closed. The last three begin with the right root name, so the root type alone
    // would not turn them away.
    const std::string dangerous[] = {
        "<!DOCTYPE a[<!ENTITY x \"&x;&x;\">]><a>&x;</a>",
        "<CORVANE><PARAMS><?x?>b</PARAMS></CORVANE>",
        "<CORVANE><PARAMS><PARAM id=\"piano_decay\" value=\"\xe2\x82\"/></PARAMS></CORVANE>",
        "<CORVANE><PARAMS>" + deep,
    };

    const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    processor->parameterTree().getParameter ("piano_decay")->setValueNotifyingHost (0.8f);
    for (const auto& text : dangerous)
    {
        const auto block = framedState (text);
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        // The message shows only the first 60 characters, as the nested text is 150000 characters
        // long.
        EXPECT_NEAR (processor->parameterTree().getParameter ("piano_decay")->getValue(), 0.8f, 1e-6f) << text.substr (0, 60);
    }

    // The instance still takes a sound state.
    const auto good = framedState (R"(<CORVANE version="1"><PARAMS><PARAM id="piano_decay" value="250.0"/></PARAMS></CORVANE>)");
    processor->setStateInformation (good.getData(), static_cast<int> (good.getSize()));
    EXPECT_NEAR (plainValue (*processor, "piano_decay"), 250.0f, 1e-2f);
}

TEST (CorvaneProcessor, AStateValueThatIsNoNumberGivesTheParameterItsDefault)
{
    const auto fresh = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Read from an untouched instance, so the test keeps working when the default changes.
    const auto defaultValue = fresh->parameterTree().getParameter ("piano_decay")->getValue();

    for (const auto* text : { "1e9999999999", "nan", "inf", "abc", "" })
    {
        const auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
        // Set away from the default, so the result shows that the old value is not kept either.
        processor->parameterTree().getParameter ("piano_decay")->setValueNotifyingHost (0.8f);
        // The XML around the value is well formed and has the right root, so the state is accepted
        // as a whole. Only the value is dropped, and the parameter tree then uses the default for
        // a parameter without one.
        const auto block = framedState (std::string (R"(<CORVANE version="1"><PARAMS><PARAM id="piano_decay" value=")") + text + R"("/></PARAMS></CORVANE>)");
        processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        EXPECT_NEAR (processor->parameterTree().getParameter ("piano_decay")->getValue(), defaultValue, 1e-6f) << text;
    }
}
} // namespace
