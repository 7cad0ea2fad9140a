/*
 * Drives the model that stands between the user interface and a real processor, and checks what
 * each call leaves behind in the scene, the session, the mixer, the undo history and the host.
 * Most tests build a Shown for one wrapper type, act through its model, then read the outcome back
 * from the model or straight from the processor. A HostJournal made after the Shown counts what
 * the host hears of the action. Test-access helpers put meters, scope and session into states
 * without a recording or a processing run. Some tables build a new Shown for each row; others
 * share one, so their rows run in order and see what earlier rows left.
 */
#include "ara/tests/SessionTestAccess.h"
#include "core/scene/Scene.h"
#include "core/words/Parameters.h"
#include "core/words/PartTable.h"
#include "processor/ProcessorModel.h"
#include "processor/tests/ProcessorTestSupport.h"
#include "rooms/presets/RoomPresets.h"
#include "rooms/tests/StemMixerTestAccess.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

namespace
{
using rev::CorvaneProcessor;
using rev::StemRow;
using rev::ui::ProcessorModel;

constexpr auto standalone = juce::AudioProcessor::wrapperType_Standalone;
constexpr auto vst3 = juce::AudioProcessor::wrapperType_VST3;

/** A processor of a wrapper type and the model over it. */
struct Shown
{
    explicit Shown (juce::AudioProcessor::WrapperType type)
        : processor (rev::testing::makeProcessorFor (type))
        , model (*processor)
    {
    }

    // The index is the one the listener callbacks carry, so it can be looked up in a HostJournal.
    // The id has to name a parameter of the tree, because the result is dereferenced without a
    // check.
    int indexOf (const juce::String& id) const { return processor->parameterTree().getParameter (id)->getParameterIndex(); }
    int indexOf (int part, int row) const { return processor->partParam (part, row)->getParameterIndex(); }

    // Declared before the model because members are built in this order and destroyed in reverse:
    // the model is made from a processor that exists, and is gone before the processor is.
    std::unique_ptr<CorvaneProcessor> processor;
    ProcessorModel model;
};

/** What the host hears of the processor: gestures and value changes per parameter index, and the
    notices of state that lies outside the parameters. */
struct HostJournal : juce::AudioProcessorListener
{
    // Counting starts here, so whatever the processor reported while it was being built is not in
    // the journal.
    explicit HostJournal (juce::AudioProcessor& p)
        : processor (p)
    {
        processor.addListener (this);
    }
    // The listener is a raw pointer on the processor's side, so it has to be taken off while the
    // processor still lives. The tests declare the journal after the Shown, which destroys it
    // first.
    ~HostJournal() override { processor.removeListener (this); }

    // An index seen for the first time gets a count of 0 from the map and is then raised to 1. The
    // new value itself is not kept, only that a change arrived.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }
    // Only a notice whose single flag is the non-parameter state is counted. One that also reports
    // latency, parameter info or a program change is ignored, so a test cannot pass on a notice
    // sent for another reason.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged && !details.latencyChanged && !details.parameterInfoChanged && !details.programChanged)
            ++stateNotices;
    }

    int gestureBegins() const { return total (begins); }
    int gestureEnds() const { return total (ends); }
    // Sums over all parameter indices. Compared with the count of one index, it shows whether any
    // other parameter had a gesture: 1 for the expected index and 1 in total leaves none for the
    // rest.
    static int total (const std::map<int, int>& counts)
    {
        int sum = 0;
        for (const auto& [index, count] : counts)
            sum += count;
        return sum;
    }

    juce::AudioProcessor& processor;
    // Keyed by parameter index. Reading an index that was never reported gives 0, which the rows
    // without a gesture rely on.
    std::map<int, int> changes, begins, ends;
    int stateNotices = 0;
};

TEST (ProcessorModel, ParametersCrossInTheirOwnUnits)
{
    Shown shown (vst3);
    auto& model = shown.model;
    auto& scene = *model.scene();

    // The value goes in through the model and the stored one is read from the scene, so the two
    // differ only where the parameter's range or its steps change it.
    struct PartCase
    {
        int part, row;
        float value, stored;
    };
    const PartCase parts[] = {
        { 1, StemRow::size, 150.0f, 150.0f },
        { 0, StemRow::level, -6.0f, -6.0f },
        { 3, StemRow::predelay, 900.0f, 500.0f }, // clamped to the range
        { 4, StemRow::earlylate, -40.0f, -40.0f },
        { 2, StemRow::mute, 1.0f, 1.0f },
        { 5, StemRow::reverse, 0.7f, 1.0f }, // a switch snaps to a whole value
    };
    // A size of 150 has to come back as 150 and not as a share of its range between 0 and 1. The
    // tolerance of 0.001 leaves room for float rounding only.
    for (const auto& c : parts)
    {
        model.setParam (c.part, c.row, c.value);
        EXPECT_NEAR (scene.param (c.part, c.row), c.stored, 1.0e-3f) << "part " << c.part << " row " << c.row;
    }
    model.setParam (6, 0, 1.0f); // no such part: nothing happens

    // Writing and reading are separate functions so that a row can set a value through the model
    // and read it from the scene, which shows that both look at the same state.
    struct GlobalCase
    {
        const char* name;
        std::function<void()> set;
        std::function<float()> read;
        float expected;
    };
    // The rows share one processor. The rooms mix goes to 1.5, 0.25, 2.0 and 0.0 in turn, so each
    // later row has to move it away from what the row before left. The last row asks for rooms off
    // a second time, to read the same state from the scene.
    const GlobalCase globals[] = {
        { "output -6 dB", [&]
          { model.setOutputGainDb (-6.0f); },
          [&]
          { return model.outputGainDb(); },
          -6.0f },
        { "output above its range", [&]
          { model.setOutputGainDb (40.0f); },
          [&]
          { return model.outputGainDb(); },
          12.0f },
        { "original trim -3.5 dB", [&]
          { model.setOriginalTrimDb (-3.5f); },
          [&]
          { return model.originalTrimDb(); },
          -3.5f },
        { "rooms mix 1.5", [&]
          { model.setRoomsMix (1.5f); },
          [&]
          { return model.roomsMix(); },
          1.5f },
        { "rooms mix in the scene", [&]
          { model.setRoomsMix (0.25f); },
          [&]
          { return scene.roomsMix(); },
          0.25f },
        { "rooms mix above 200 %", [&]
          { model.setRoomsMix (3.0f); },
          [&]
          { return model.roomsMix(); },
          2.0f },
        { "rooms mix below 0", [&]
          { model.setRoomsMix (-1.0f); },
          [&]
          { return model.roomsMix(); },
          0.0f },
        { "compare on", [&]
          { model.setComparing (true); },
          [&]
          { return model.isComparing() ? 1.0f : 0.0f; },
          1.0f },
        { "limiter off", [&]
          { model.setLimiterOn (false); },
          [&]
          { return model.limiterOn() ? 1.0f : 0.0f; },
          0.0f },
        { "rooms off", [&]
          { model.setRoomsOn (false); },
          [&]
          { return model.roomsOn() ? 1.0f : 0.0f; },
          0.0f },
        { "rooms off in the scene", [&]
          { model.setRoomsOn (false); },
          [&]
          { return scene.isRoomsOn() ? 1.0f : 0.0f; },
          0.0f },
    };
    for (const auto& c : globals)
    {
        c.set();
        EXPECT_NEAR (c.read(), c.expected, 1.0e-4f) << c.name;
    }
}

// A switch is a whole user action in one call, so its setter sends the begin and the end itself.
// The setters of continuous values send neither: a drag is framed by the caller's begin and end
// calls, and a value set without them reaches the host with no gesture at all.
TEST (ProcessorModel, EachGestureReachesTheHostAsOneBeginAndEndPair)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorModel&)> act;
        // A function and not a number, because the index can only be asked of a processor that
        // exists, and each row makes its own.
        std::function<int (const Shown&)> parameter; // the index that moves
        int gesturePairs;
    };
    const Case cases[] = {
        { "compare", [] (ProcessorModel& m)
          { m.setComparing (true); },
          [] (const Shown& s)
          { return s.indexOf (rev::globalParam::compare); },
          1 },
        { "limiter", [] (ProcessorModel& m)
          { m.setLimiterOn (false); },
          [] (const Shown& s)
          { return s.indexOf (rev::globalParam::limiter); },
          1 },
        { "rooms on", [] (ProcessorModel& m)
          { m.setRoomsOn (false); },
          [] (const Shown& s)
          { return s.indexOf (rev::globalParam::roomsOn); },
          1 },
        { "rooms mix drag",
          [] (ProcessorModel& m)
          {
              // Two values inside one frame still count as one gesture; a host that records
              // automation sees a single move from begin to end.
              m.beginRoomsMixGesture();
              m.setRoomsMix (0.5f);
              m.setRoomsMix (0.75f);
              m.endRoomsMixGesture();
          },
          [] (const Shown& s)
          { return s.indexOf (rev::globalParam::roomsMix); },
          1 },
        { "Size drag",
          [] (ProcessorModel& m)
          {
              m.beginParamGesture (2, StemRow::size);
              m.setParam (2, StemRow::size, 120.0f);
              m.setParam (2, StemRow::size, 140.0f);
              m.endParamGesture (2, StemRow::size);
          },
          [] (const Shown& s)
          { return s.indexOf (2, StemRow::size); },
          1 },
        { "output level", [] (ProcessorModel& m)
          { m.setOutputGainDb (-3.0f); },
          [] (const Shown& s)
          { return s.indexOf (rev::globalParam::output); },
          0 },
        { "original trim", [] (ProcessorModel& m)
          { m.setOriginalTrimDb (-3.0f); },
          [] (const Shown& s)
          { return s.indexOf (rev::globalParam::origTrim); },
          0 },
        { "a parameter set alone", [] (ProcessorModel& m)
          { m.setParam (0, StemRow::decay, 200.0f); },
          [] (const Shown& s)
          { return s.indexOf (0, StemRow::decay); },
          0 },
    };
    for (const auto& c : cases)
    {
        // A fresh processor for each row starts the counts at zero and makes sure that no earlier
        // row has already moved the parameter.
        Shown shown (vst3);
        HostJournal host (*shown.processor);
        c.act (shown.model);
        const int index = c.parameter (shown);
        EXPECT_EQ (host.begins[index], c.gesturePairs) << c.name;
        EXPECT_EQ (host.ends[index], c.gesturePairs) << c.name;
        // Together with the two checks above, an equal total means that the gesture belonged to
        // the expected index alone.
        EXPECT_EQ (host.gestureBegins(), c.gesturePairs) << c.name << ": no other parameter's gesture";
        // A lower bound, since the drag rows send two values and the other rows one.
        EXPECT_GE (host.changes[index], 1) << c.name << ": the value reached the host";
    }

    Shown shown (vst3);
    HostJournal host (*shown.processor);
    // The begin is tried with a part outside the table and the end with a row outside it, so both
    // coordinates are covered. Neither call may reach the host, not even as a lone begin or end.
    shown.model.beginParamGesture (6, 0);
    shown.model.endParamGesture (0, 19);
    EXPECT_EQ (host.gestureBegins() + host.gestureEnds(), 0) << "no gesture for a parameter outside the table";
}

// A host hears of parameter moves through the parameters themselves. Rooms, EQ bands, preset names
// and modes are not parameters, so without a separate notice the host could not know that its
// saved project is out of date.
TEST (ProcessorModel, TellsTheHostOfEveryChangeOutsideTheParameters)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorModel&)> act;
    };
    // The processing row starts from a plug-in that has recorded nothing, and the notice is still
    // expected.
    const Case cases[] = {
        { "room", [] (ProcessorModel& m)
          { m.setRoom (1, "Rooms/Drum Room"); } },
        { "EQ",
          [] (ProcessorModel& m)
          {
              // The bands are read, changed in the local variable and handed back as a set.
              // Changing the local alone would tell nobody; the notice comes from setEqBands.
              auto bands = m.eqBands (2, 1);
              bands[0].used = true;
              m.setEqBands (2, bands, 1);
          } },
        { "preset", [] (ProcessorModel& m)
          { m.setPreset (0, "Warm"); } },
        { "strength", [] (ProcessorModel& m)
          { m.setStrength (0); } },
        { "mode", [] (ProcessorModel& m)
          { m.setMode (1); } },
        { "part kind", [] (ProcessorModel& m)
          { m.setPartKind (3); } },
        { "processing", [] (ProcessorModel& m)
          { m.startProcessing (m.trackOptions()); } },
        { "state", [] (ProcessorModel& m)
          { m.markStateChanged(); } },
    };
    for (const auto& c : cases)
    {
        Shown shown (vst3);
        HostJournal host (*shown.processor);
        c.act (shown.model);
        // At least one notice is required. How many a single action sends is left open, so an
        // action may touch several things and report each.
        EXPECT_GE (host.stateNotices, 1) << c.name;
    }
}

TEST (ProcessorModel, TheStandaloneApplicationAndAPlugInAnswerForTheirOwnWorkflow)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType type;
        bool isStandalone;
    };
    // Two plug-in formats stand against the standalone application, so the answers are shown to
    // depend on standalone or not, rather than on one particular format.
    for (const auto c : { Case{ standalone, true }, Case{ vst3, false }, Case{ juce::AudioProcessor::wrapperType_AAX, false } })
    {
        SCOPED_TRACE (c.isStandalone ? "standalone" : "plug-in");
        Shown shown (c.type);
        auto& model = shown.model;
        EXPECT_EQ (model.acceptsFiles(), c.isStandalone);
        EXPECT_EQ (model.usesProcessPanel(), c.isStandalone);
        EXPECT_EQ (model.hasTransport(), c.isStandalone);
        EXPECT_EQ (model.hasRoomsMaster(), c.isStandalone);
        EXPECT_EQ (model.canRecord(), !c.isStandalone);
        EXPECT_EQ (model.hasTrack(), !c.isStandalone);
        // Live needs both a plug-in and an installed model. The expectation asks for the model's
        // presence at run time, so the test holds on machines with and without it.
        EXPECT_EQ (model.liveAvailable(), !c.isStandalone && rev::realtimeModelPresent());
        EXPECT_FALSE (model.isAra());
        // These compare addresses: the model hands out the processor's own scene and history, so a
        // change made through one side is seen by the other.
        EXPECT_EQ (model.scene(), shown.processor->scene());
        EXPECT_EQ (model.history(), &shown.processor->history());

        // The request sets the processor's transport flag in both workflows, but the plug-in's
        // answer follows its host. No host is playing here, so the plug-in still says no.
        model.setPlaying (true);
        EXPECT_EQ (model.isPlaying(), c.isStandalone) << "a plug-in plays when its host does";
        EXPECT_TRUE (shown.processor->isTransportPlaying());

        // Mode 0 is Live and 1 is Studio. The standalone application stays in Studio whatever is
        // asked.
        model.setMode (0);
        EXPECT_EQ (model.mode(), c.isStandalone ? 1 : 0);
        // Questions about a host track have neutral answers in the standalone application, empty
        // lists and a start of 0 seconds, so a caller can ask without checking the workflow first.
        if (c.isStandalone)
        {
            EXPECT_TRUE (model.trackCacheFolders().empty());
            EXPECT_TRUE (model.releaseTrackCache().empty());
            EXPECT_EQ (model.hostStartSeconds(), 0.0);
        }
    }
}

TEST (ProcessorModel, SetModeClampsAndAStandaloneKeepsStudioInItsSession)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType type;
        int asked, mode;
    };
    // In a plug-in the number is limited to 0 and 1, so 7 becomes 1 and -2 becomes 0. In the
    // standalone application even a valid 0 ends as 1.
    const Case cases[] = {
        { vst3, 0, 0 },
        { vst3, 1, 1 },
        { vst3, 7, 1 },
        { vst3, -2, 0 },
        { standalone, 0, 1 },
        { standalone, 1, 1 },
    };
    for (const auto& c : cases)
    {
        Shown shown (c.type);
        shown.model.setMode (c.asked);
        EXPECT_EQ (shown.model.mode(), c.mode) << "asked " << c.asked;
        // The model speaks in integers and the session in an enumeration. Comparing both shows
        // that the session really holds the limited mode and that the model does not merely
        // display it.
        EXPECT_EQ (static_cast<int> (shown.processor->session().workingMode()), c.mode) << "asked " << c.asked;
    }
}

TEST (ProcessorModel, ANegativePlayheadIsZeroInTheSeekRequestAndThePlayhead)
{
    for (const auto type : { standalone, vst3 })
    {
        Shown shown (type);
        struct Case
        {
            double asked, stored;
        };
        // The 2.5 comes before the 0.0 so that the last row has to move the playhead back to the
        // start instead of finding it there.
        for (const auto c : { Case{ -3.0, 0.0 }, Case{ 2.5, 2.5 }, Case{ 0.0, 0.0 } })
        {
            shown.model.setPlayhead (c.asked);
            EXPECT_DOUBLE_EQ (shown.model.playheadSeconds(), c.stored) << c.asked;
            // The request is an optional, so a seek to 0.0 differs from no request. A playhead of
            // -3.0 must therefore leave a request holding 0.0, not an empty one.
            EXPECT_EQ (shown.processor->takeSeekRequest(), std::optional<double> (c.stored)) << c.asked;
        }
    }
}

TEST (ProcessorModel, ALoopEndBeforeItsStartReadsAsAnEmptyRangeAtTheStart)
{
    Shown shown (standalone);
    shown.model.setLoopRange ({ 4.0, 9.0 });
    EXPECT_EQ (shown.model.loopRange(), juce::Range<double> (4.0, 9.0));

    // The processor takes the two ends as plain numbers, so they can be given out of order here. A
    // juce::Range made by a caller would already have raised its end to its start.
    shown.processor->setLoopRange (5.0, 2.0);
    const auto loop = shown.model.loopRange();
    EXPECT_EQ (loop.getStart(), 5.0);
    EXPECT_TRUE (loop.isEmpty());
}

TEST (ProcessorModel, ReadScopeCopiesTheNewestSamplesOfTheChosenTapWhileItIsFresh)
{
    constexpr double rate = 48000.0;
    Shown shown (standalone);
    shown.processor->prepareToPlay (rate, 512);
    auto& mixer = shown.processor->mixer();
    auto& model = shown.model;

    // The ramp written later holds no negative value, so -1 marks a place that readScope did not
    // touch.
    std::vector<float> dst (20000, -1.0f);
    double tapRate = 0.0;
    EXPECT_EQ (model.readScope (2, dst.data(), 16, &tapRate, true), 0) << "nothing written yet";
    // The rate is reported even when no sample is copied, so a caller can set up its display
    // before sound arrives.
    EXPECT_EQ (tapRate, rate);

    // Each sample holds its own position, which tells both the order and the age of whatever is
    // read back. A float holds whole numbers of this size exactly, so the later comparison needs
    // no tolerance.
    std::vector<float> ramp (20000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float> (i);
    rev::StemMixerTestAccess::tapScope (mixer, 2, ramp.data(), ramp.data(), 100, rev::StemMixer::scopeRoomPass);
    EXPECT_EQ (model.scopeGeneration(), 0) << "the room signal was not chosen";
    rev::StemMixerTestAccess::tapScope (mixer, 2, ramp.data(), ramp.data(), static_cast<int> (ramp.size()), rev::StemMixer::scopePartPass);
    // The generation counts the samples written, not those still held: it reads 20000 although the
    // ring keeps fewer.
    EXPECT_EQ (model.scopeGeneration(), 20000);

    const auto now = juce::Time::getMillisecondCounter();
    struct Case
    {
        const char* name;
        int count;
        juce::uint32 idleMs;
        int copied;
    };
    // The two idle rows lie on either side of the age at which a tap stops counting as fresh: 1.4
    // s still copies all 10 samples and 1.6 s copies none. The first row expects the ring's full
    // size, which has to stay below 20000 because the check after the copy reads one place further
    // in dst.
    const Case cases[] = {
        { "more than the ring holds", 20000, 0, rev::StemMixer::scopeSize },
        { "a few", 3, 0, 3 },
        { "none asked", 0, 0, 0 },
        { "idle for 1.4 s", 10, 1400, 10 },
        { "idle for 1.6 s", 10, 1600, 0 },
    };
    for (const auto& c : cases)
    {
        // Only the time of the last write is moved. Writing samples again would refresh the tap
        // too, but would also change which samples are the newest.
        rev::StemMixerTestAccess::setLastScopeWriteMs (mixer, now - c.idleMs);
        // Clears what the row before copied, so that old samples cannot pass for new ones.
        std::fill (dst.begin(), dst.end(), -1.0f);
        tapRate = 0.0;
        const int n = model.readScope (2, dst.data(), c.count, &tapRate, true);
        // The loop below runs to n, so a wrong count ends the test here instead of causing a run
        // of misleading sample failures.
        ASSERT_EQ (n, c.copied) << c.name;
        EXPECT_EQ (tapRate, rate) << c.name;
        // The copy ends with the newest sample. For 3 samples the expected values are 20000 - 3 +
        // i, so 19997, 19998 and 19999.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (dst[static_cast<size_t> (i)], static_cast<float> (20000 - n + i)) << c.name << ", sample " << i << " (oldest first)";
        EXPECT_EQ (dst[static_cast<size_t> (n)], -1.0f) << c.name << ": nothing past the count";
    }
}

TEST (ProcessorModel, EachTakeReadsOnceAndThenTheValueThatMeansNothingNew)
{
    Shown shown (vst3);
    auto& model = shown.model;
    auto& mixer = shown.processor->mixer();
    auto& session = shown.processor->session();

    // The three taps get different levels so that a read from the wrong one shows at once.
    rev::StemMixerTestAccess::raiseMeter (mixer, 1, rev::StemMixer::MeterTap::dry, 0.1f);
    rev::StemMixerTestAccess::raiseMeter (mixer, 1, rev::StemMixer::MeterTap::originalRoom, 0.2f);
    rev::StemMixerTestAccess::raiseMeter (mixer, 1, rev::StemMixer::MeterTap::newRoom, 0.3f);
    rev::CorvaneProcessorTestAccess::lowerLimiterMeter (*shown.processor, 0.6f);
    rev::SessionTestAccess::raiseInputPeak (session, 0.8f);
    rev::SessionTestAccess::requestAutoProcess (session);

    struct Case
    {
        const char* name;
        std::function<float()> take;
        float first, again;
    };
    // A meter number above the last one is limited to it, so 7 takes the new room's 0.3 and uses
    // it up; that is why there is no row for meter 2. The limiter reports a gain, where 0 would be
    // a real reading, so its value for nothing new is 2.0, while the peaks go back to 0.
    const Case cases[] = {
        { "meter 7 reads meter 2", [&]
          { return model.takeStemMeter (1, 7); },
          0.3f, 0.0f },
        { "meter 1", [&]
          { return model.takeStemMeter (1, 1); },
          0.2f, 0.0f },
        { "meter 0", [&]
          { return model.takeStemMeter (1, 0); },
          0.1f, 0.0f },
        { "a part outside the table", [&]
          { return model.takeStemMeter (6, 0); },
          0.0f, 0.0f },
        { "limiter gain", [&]
          { return model.takeLimiterGain(); },
          0.6f, 2.0f },
        { "input peak", [&]
          { return model.takeInputPeak(); },
          0.8f, 0.0f },
        { "auto-process request", [&]
          { return model.takeAutoProcess() ? 1.0f : 0.0f; },
          1.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // The first take also clears the value. The second follows with nothing raised in between,
        // so it must give the resting value.
        EXPECT_FLOAT_EQ (c.take(), c.first) << c.name;
        EXPECT_FLOAT_EQ (c.take(), c.again) << c.name << ", taken again";
    }
}

// The revision lets a reader notice a change by comparing two numbers. A write of the value
// already held must leave it alone, or every repeated write would look like a change.
TEST (ProcessorModel, TheRevisionMovesWithTheSceneAndTheProcessingOptions)
{
    struct Case
    {
        const char* name;
        std::function<void (ProcessorModel&)> act;
        bool moves;
    };
    // The last two rows rely on a new plug-in starting with strength 2 and mode 1. If those
    // defaults move, these rows have to follow.
    const Case cases[] = {
        { "a parameter", [] (ProcessorModel& m)
          { m.setParam (0, StemRow::size, 180.0f); },
          true },
        { "a room", [] (ProcessorModel& m)
          { m.setRoom (3, "Halls/Studio Hall"); },
          true },
        { "a preset name", [] (ProcessorModel& m)
          { m.setPreset (3, "Big"); },
          true },
        { "Live mode", [] (ProcessorModel& m)
          { m.setMode (0); },
          true },
        { "the part kind", [] (ProcessorModel& m)
          { m.setPartKind (4); },
          true },
        { "the strength", [] (ProcessorModel& m)
          { m.setStrength (0); },
          true },
        { "the strength it has", [] (ProcessorModel& m)
          { m.setStrength (2); },
          false },
        { "the mode it has", [] (ProcessorModel& m)
          { m.setMode (1); },
          false },
    };
    for (const auto& c : cases)
    {
        Shown shown (vst3);
        const int before = shown.model.revision();
        c.act (shown.model);
        // Only a difference is asked for, not a certain step, because one action may raise the
        // number more than once.
        EXPECT_EQ (shown.model.revision() != before, c.moves) << c.name;
    }
}

TEST (ProcessorModel, TheSourceStateShowsTheSecondOfThreeTakesHalfProcessed)
{
    rev::testing::TempFolder work;
    Shown shown (vst3);
    auto& session = shown.processor->session();

    auto job = std::make_unique<rev::AnalysisJob> (work.get(), rev::AnalysisOptions{}, [] (const rev::AnalysisJob::Result&) {});
    // The bar moves smoothly towards the engine's figure; times past now settle it at 0.5.
    const double t = juce::Time::getMillisecondCounterHiRes() + 1.0e6;
    // The job is never started; its progress is fed by hand with times chosen here, so the result
    // does not depend on how fast the test runs.
    job->noteProgressAt (0.5f, -1.0, t);
    for (int step = 1; step <= 30; ++step)
        job->displayProgressAt (t + 1000.0 * step);
    job->setExpectedSeconds (12.0);
    // The session takes over the job, so everything about it has to be set before this. The last
    // argument counts from 0: 1 of 3 takes is the second, which the status shows as take 2.
    rev::SessionTestAccess::showRun (session, std::move (job), 3, 1);
    // 88200 samples at 44100 per second are the 2.0 seconds expected below.
    rev::SessionTestAccess::setCaptured (session, 88200, 44100.0);

    const auto state = shown.model.sourceState();
    EXPECT_EQ (state.state, rev::ui::SourceState::State::processing);
    // One finished take and half of the second, over three takes, give 1.5 / 3 = 0.5 for the whole
    // run.
    EXPECT_NEAR (state.progress, (1.0f + 0.5f) / 3.0f, 1.0e-4f);
    EXPECT_TRUE (state.status.endsWith ("(take 2 of 3)")) << state.status;
    EXPECT_EQ (state.elapsedSeconds, 0.0);
    EXPECT_EQ (state.expectedSeconds, 12.0);
    EXPECT_EQ (state.remainingSeconds, -1.0) << "the job's thread has not started";
    EXPECT_EQ (state.result, nullptr);
    EXPECT_DOUBLE_EQ (state.recordedSeconds, 2.0);

    // A rate of 0 can stand here before audio has set one. The division then uses 1, so 300
    // samples read as 300 seconds instead of dividing by zero.
    rev::SessionTestAccess::setCaptured (session, 300, 0.0);
    EXPECT_DOUBLE_EQ (shown.model.sourceState().recordedSeconds, 300.0) << "the rate counts as at least 1";
}

TEST (ProcessorModel, TheEditOperationsNameTheirUndoStepsThroughTheProcessorsHistory)
{
    rev::RoomPreset preset;
    preset.name = "Warm hall";
    preset.room = "Halls/Piano Hall";
    preset.values = { { StemRow::decay, 180.0f } };

    struct Case
    {
        const char* name;
        std::function<void (ProcessorModel&)> edit;
        const char* label;
    };
    const Case cases[] = {
        { "a Size drag",
          [] (ProcessorModel& m)
          {
              // An edit frames a drag as a gesture does, and also names an undo step after the
              // row, so that the label speaks of Size and not of a parameter in general.
              m.beginParamEdit (2, StemRow::size);
              m.setParam (2, StemRow::size, 120.0f);
              m.setParam (2, StemRow::size, 150.0f);
              m.endParamEdit (2, StemRow::size);
          },
          "Size change" },
        { "a chosen room", [] (ProcessorModel& m)
          { m.chooseRoom (1, "Rooms/Tight Space"); },
          "room change" },
        { "a room preset", [&] (ProcessorModel& m)
          { m.applyRoomPreset (4, preset); },
          "preset" },
    };
    for (const auto& c : cases)
    {
        Shown shown (vst3);
        HostJournal host (*shown.processor);
        c.edit (shown.model);
        EXPECT_EQ (shown.model.undoLabel(), juce::String (c.label)) << c.name;
        // The model keeps no history of its own, so the same label has to be found in the
        // processor's.
        EXPECT_EQ (shown.processor->history().undoLabel(), juce::String (c.label)) << c.name;
        // The number of gestures is left open, since a preset may move several parameters. What
        // counts is the balance: a begin without its end would leave the host thinking that a
        // control is still held.
        EXPECT_EQ (host.gestureBegins(), host.gestureEnds()) << c.name << ": every gesture ended";
    }
}

TEST (ProcessorModel, TheSourceStateCarriesTheSessionsFailureWithItsCode)
{
    struct Case
    {
        const char* name;
        std::function<void (rev::Session&)> fail;
        rev::ErrorCode code;
        const char* text;
    };
    const Case cases[] = {
        { "the restored audio is gone", [] (rev::Session& s)
          {
              // A saved state that names a folder which does not exist stands for a session whose
              // audio was moved or deleted.
              juce::ValueTree tree ("SESSION");
              tree.setProperty ("folder", "/nonexistent/corvane/analysis", nullptr);
              s.restoreState (tree);
          },
          rev::ErrorCode::sessionAudioMissing, "The audio for this session is no longer on this computer. (error 204)" },
        { "the engine reported a failure", [] (rev::Session& s)
          {
              // Only the error is filled in, as for a run that ended without audio, and the
              // session is told that the analysis has finished.
              rev::AnalysisJob::Result result;
              result.error = rev::Failure (rev::ErrorCode::engineReportedFailure, "Processing stopped.");
              rev::SessionTestAccess::finishAnalysis (s, result);
          },
          rev::ErrorCode::engineReportedFailure, "Processing stopped. (error 103)" },
    };
    for (const auto& c : cases)
    {
        Shown shown (standalone);
        c.fail (shown.processor->session());
        const auto state = shown.model.sourceState();
        EXPECT_EQ (state.state, rev::ui::SourceState::State::failed) << c.name;
        EXPECT_EQ (state.failure.code(), c.code) << c.name;
        // The code's number is appended to the message: the failure made with "Processing
        // stopped." is shown as "Processing stopped. (error 103)".
        EXPECT_EQ (state.error, juce::String (c.text)) << c.name;
        EXPECT_EQ (state.failure.text(), state.error) << c.name;
    }
}

TEST (ProcessorModel, WithoutAJobTheSourceStateKeepsItsDefaultTimes)
{
    Shown shown (standalone);
    const auto state = shown.model.sourceState();
    EXPECT_EQ (state.state, rev::ui::SourceState::State::empty);
    EXPECT_EQ (state.progress, 0.0f);
    EXPECT_EQ (state.elapsedSeconds, 0.0);
    // -1 stands for no estimate, which differs from an estimate of 0 seconds. Elapsed and recorded
    // time are plain amounts and start at 0.
    EXPECT_EQ (state.expectedSeconds, -1.0);
    EXPECT_EQ (state.remainingSeconds, -1.0);
    EXPECT_EQ (state.recordedSeconds, 0.0);
    EXPECT_EQ (shown.model.durationSeconds(), 0.0);
    // The processor has not been prepared and there is no source, so this is the model's fallback
    // rate and not one that was measured.
    EXPECT_EQ (shown.model.sampleRate(), 44100.0);
}
} // namespace
