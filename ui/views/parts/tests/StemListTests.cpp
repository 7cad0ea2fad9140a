/*
 * Drives a real StemList on a fake model and checks which rows show, where things are laid out,
 * what is selected, and which calls reach the model. Tests change the model's values directly and
 * then call tick(), taking the timer's place, so each step is deterministic. Mouse tests send
 * synthetic events and compare the model's recorded calls in order. Painting goes through
 * snapshot(), which is also what clears a row's stale waveform.
 */
#include "ui/views/parts/StemList.h"

#include "rooms/ShapedIr.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/views/parts/tests/PartsTestSupport.h"

namespace rev::ui
{
namespace
{
// A unit impulse on both channels. Each call returns a new object, so two rooms of the same length
// have equal contents but different identities, which the replacement test relies on.
std::shared_ptr<const ShapedIr> roomOf (int samples)
{
    auto room = std::make_shared<ShapedIr>();
    room->ir.setSize (2, samples);
    // setSize() does not promise zeroed samples, so they are cleared before the impulse is set.
    room->ir.clear();
    room->ir.setSample (0, 0, 1.0f);
    room->ir.setSample (1, 0, 1.0f);
    return room;
}

// The model lives in the base class, so it exists before the list is built and outlives it.
struct StemListFixture : testing::PartsFixture
{
    StemList list{ model };
    std::vector<int> selections;

    StemListFixture()
    {
        // The callback records the part but does not pass it back to the list, so tests call
        // setSelectedPart() themselves where an owner would.
        list.onPartSelected = [this] (int part)
        { selections.push_back (part); };
        // The expected bounds in the tests below follow from this size.
        list.setSize (300, 600);
    }

    // Reads the rows' actual visibility, so it can be checked separately from what visibleParts()
    // reports.
    std::vector<int> shownRows()
    {
        std::vector<int> shown;
        for (int p = 0; p < kPartCount; ++p)
            if (list.row (p).isVisible())
                shown.push_back (p);
        return shown;
    }
};

TEST_F (StemListFixture, ShowsARowForEachPartTheAudioHolds)
{
    // Held here because some cases set the model's result to null and later ones need it back.
    const auto processed = model.values.source.result;
    struct Case
    {
        const char* what;
        int mode;
        bool usesProcessPanel, withResult;
        int partKind;
        std::vector<int> shown;
    };
    // The part kind matters where a single row shows. In the first two cases it is 0 and has no
    // effect, while 9 is clamped to 5, the last part.
    const Case cases[] = {
        { "a Studio result without the guitar", 1, false, true, 0, { 0, 1, 2, 4, 5 } },
        { "the standalone application before processing", 1, true, false, 0, { 0, 1, 2, 3, 4, 5 } },
        { "a plug-in in Studio mode before processing", 1, false, false, 2, { 2 } },
        { "Live mode shows the track's part", 0, true, true, 4, { 4 } },
        { "a part kind out of range is clamped", 0, false, false, 9, { 5 } },
    };
    // The cases share one list, so each tick must also undo the layout the previous case left.
    for (const auto& c : cases)
    {
        model.values.mode = c.mode;
        model.values.usesProcessPanel = c.usesProcessPanel;
        model.values.source.result = c.withResult ? processed : nullptr;
        model.values.partKind = c.partKind;
        list.tick();
        EXPECT_EQ (shownRows(), c.shown) << c.what;
        const auto flags = list.visibleParts();
        for (int p = 0; p < kPartCount; ++p)
            EXPECT_EQ (flags[static_cast<size_t> (p)], std::count (c.shown.begin(), c.shown.end(), p) == 1) << c.what << ", part " << p;
    }
}

// A row's height stays a sixth of the space even with five rows showing, which leaves the last
// place free for the hint.
TEST_F (StemListFixture, LaysTheShownRowsOutInSixthsUnderTheHeaderWithAHintBelow)
{
    list.tick();
    // c = 600 - 42 = 558, a sixth 93; the guitar's place is taken by the piano.
    EXPECT_EQ (list.row (0).getBounds(), juce::Rectangle<int> (0, 34, 300, 93));
    EXPECT_EQ (list.row (4).getBounds(), juce::Rectangle<int> (0, 34 + 3 * 93, 300, 93));
    // Five rows end at 34 + 465 = 499, and the hint starts 8 below, at 507. Its width is 300 less
    // 26 on each side.
    EXPECT_EQ (list.hintBounds(), juce::Rectangle<int> (26, 34 + 5 * 93 + 8, 248, 44));

    model.values.source.result = nullptr;
    model.values.usesProcessPanel = true;
    list.tick();
    EXPECT_TRUE (list.hintBounds().isEmpty()); // all six shown
}

TEST_F (StemListFixture, SelectsTheFirstShownPartWhenTheSelectedOneIsHidden)
{
    // A hidden part can be selected, and the list reports nothing yet; the correction comes with
    // the next tick.
    list.setSelectedPart (guitar);
    EXPECT_TRUE (list.row (guitar).isSelected());
    EXPECT_FALSE (list.row (0).isSelected());
    list.tick();
    EXPECT_EQ (selections, std::vector<int>{ 0 });

    model.values.mode = 0;
    model.values.partKind = 2;
    list.setSelectedPart (0);
    list.tick();
    // The earlier 0 is still recorded; the new entry is 2, the one part shown in Live mode.
    EXPECT_EQ (selections, (std::vector<int>{ 0, 2 }));
}

TEST_F (StemListFixture, ForwardsARowsClickAsTheSelectedPart)
{
    list.tick();
    testing::SyntheticMouse mouse (list.row (4));
    // This point lies on the room line, outside the mute, solo and level zones, so the click
    // selects and edits nothing.
    mouse.click ({ 100.0f, 40.0f });
    EXPECT_EQ (selections, std::vector<int>{ 4 });
}

TEST_F (StemListFixture, PlacesTheAllRoomsStripInTheStandaloneShape)
{
    list.tick();
    EXPECT_TRUE (list.roomsSwitchBounds().isEmpty()); // no rooms master (a plug-in)

    model.values.hasRoomsMaster = true;
    // Lays the strip out directly, without waiting for a tick to notice the new flag.
    list.resized();
    EXPECT_EQ (list.roomsReadoutBounds(), juce::Rectangle<int> (236, 0, 40, 36));
    // The switch ends at 214 + 22 = 236, exactly where the readout begins, so the two boxes touch
    // without overlapping.
    EXPECT_EQ (list.roomsSwitchBounds(), juce::Rectangle<int> (214, 0, 22, 36));

    model.values.mode = 0; // one row: no strip
    list.tick();
    EXPECT_TRUE (list.roomsSwitchBounds().isEmpty());
    EXPECT_TRUE (list.roomsReadoutBounds().isEmpty());
}

struct RoomsStripFixture : StemListFixture
{
    testing::SyntheticMouse mouse{ list };

    RoomsStripFixture()
    {
        model.values.hasRoomsMaster = true;
        list.tick();
        list.resized();
        // Drops whatever the setup recorded, so tests can compare the full list of calls.
        model.clearCalls();
    }

    juce::Point<float> readout() const { return list.roomsReadoutBounds().toFloat().getCentre(); }
};

TEST_F (RoomsStripFixture, TheSwitchTurnsEveryRoomOffAndOn)
{
    const auto at = list.roomsSwitchBounds().toFloat().getCentre();
    mouse.click (at);
    // The second click has to read the state the first one left, or both would send the same
    // value.
    mouse.click (at);
    EXPECT_EQ (model.calls, (std::vector<juce::String>{ "setRoomsOn 0", "setRoomsOn 1" }));
}

TEST_F (RoomsStripFixture, DraggingTheReadoutIsOneGestureThatSnapsToOneHundredPercentUnlessShiftIsHeld)
{
    mouse.press (readout());
    // A pixel is worth 0.005, so 3 px up gives 1.015, close enough to 1 to snap.
    mouse.drag (readout() + juce::Point<float> (0.0f, -3.0f));  // 1.015: snapped
    // Measured from the press, not from the previous event: 20 px give 0.1, with the snapped step
    // leaving no trace.
    mouse.drag (readout() + juce::Point<float> (0.0f, -20.0f)); // 1.1
    mouse.release (readout() + juce::Point<float> (0.0f, -20.0f));
    EXPECT_EQ (model.calls, (std::vector<juce::String>{ "beginRoomsMixGesture", "setRoomsMix 1", "setRoomsMix 1.1", "endRoomsMixGesture" }));

    model.clearCalls();
    // Starts the second gesture from 1 again. With Shift a pixel is worth 0.001, and 3 px to the
    // right give 1.003 without snapping.
    model.values.roomsMix = 1.0f;
    mouse.mods = juce::ModifierKeys::shiftModifier;
    mouse.press (readout());
    mouse.drag (readout() + juce::Point<float> (3.0f, 0.0f));
    mouse.release (readout() + juce::Point<float> (3.0f, 0.0f));
    EXPECT_EQ (model.calls, (std::vector<juce::String>{ "beginRoomsMixGesture", "setRoomsMix 1.003", "endRoomsMixGesture" }));
}

TEST_F (RoomsStripFixture, TheReadoutResetsOnDoubleClickAndStepsByATenthOfTheWheel)
{
    model.values.roomsMix = 1.5f;
    mouse.doubleClick (readout());
    EXPECT_EQ (model.calls.back(), "endRoomsMixGesture");
    EXPECT_EQ (model.countCalls ("setRoomsMix 1"), 1);

    model.clearCalls();
    mouse.press (readout());
    mouse.release();
    model.clearCalls();
    // 0.5 times a tenth adds 0.05 to the 1 left by the reset. The next turn would add 2 and is
    // held at the upper limit of 2. Each wheel event is a complete gesture.
    mouse.wheel (0.0f, 0.5f);
    mouse.wheel (0.0f, 20.0f);
    EXPECT_EQ (model.calls, (std::vector<juce::String>{ "beginRoomsMixGesture", "setRoomsMix 1.05", "endRoomsMixGesture",
                                                        "beginRoomsMixGesture", "setRoomsMix 2", "endRoomsMixGesture" }));

    model.clearCalls();
    model.values.roomsOn = false; // off: no drag and no wheel
    mouse.press (readout());
    mouse.drag (readout() + juce::Point<float> (0.0f, -20.0f));
    mouse.release();
    mouse.wheel (0.0f, 1.0f);
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
}

TEST_F (StemListFixture, TakesEachMeterOncePerTickAndNeverWhilePainting)
{
    list.tick();
    // Two reads for each of the six rows, including the hidden guitar, so a hidden row's meters
    // are emptied as well.
    EXPECT_EQ (model.meterTakes, 2 * kPartCount);
    model.values.stemMeters[0][0] = 0.5f;
    model.values.stemMeters[0][2] = 0.25f;
    list.tick();
    EXPECT_EQ (model.meterTakes, 4 * kPartCount);
    EXPECT_EQ (list.row (0).shownMeter (0), 0.5f);
    // Meter 2 is the row's second value; shownMeter() maps any index other than 0 to it.
    EXPECT_EQ (list.row (0).shownMeter (2), 0.25f);

    snapshot (list);
    EXPECT_EQ (model.meterTakes, 4 * kPartCount);
    list.tick();
    // The peak was handed out on the previous tick, so this one reads nothing new and the value
    // falls by one step, to 0.43.
    EXPECT_NEAR (list.row (0).shownMeter (0), 0.5f * 0.86f, 1e-6f);
}

TEST_F (StemListFixture, RendersTheWaveformsAgainOnlyWhenTheRevisionOrARoomMoved)
{
    // Ticks and paints first to clear the stale flag, so the value returned reflects just the
    // given change. It reports that a row was marked for rendering, not that it was rendered.
    const auto renderedAfter = [this] (auto&& change)
    {
        list.tick();
        snapshot (list);
        EXPECT_FALSE (list.row (0).isImageStale());
        change();
        list.tick();
        return list.row (0).isImageStale();
    };

    EXPECT_FALSE (renderedAfter ([] {})) << "nothing moved";
    EXPECT_FALSE (renderedAfter ([this]
                                 { model.values.stemMeters[0][0] = 0.7f; }))
        << "a meter moved";
    EXPECT_TRUE (renderedAfter ([this]
                                { model.bumpRevision(); }))
        << "the revision moved";
    EXPECT_TRUE (renderedAfter ([this]
                                { model.values.roomIrs[0] = roomOf (4800); }))
        << "a room came";
    // The room goes and one of the same length takes its place, between two ticks.
    EXPECT_TRUE (renderedAfter ([this]
                                {
        // Releasing the old room before making the new one means the new object may get the same
        // address, so comparing address and length would not be enough to notice the swap.
        model.values.roomIrs[0].reset();
        model.values.roomIrs[0] = roomOf (4800); }))
        << "a room was replaced by one of the same length";
    // The replacement is reported once: after the next paint, the same room no longer counts as a
    // change.
    EXPECT_FALSE (renderedAfter ([] {})) << "nothing moved again";
}
} // namespace
} // namespace rev::ui
