/*
 * Drives a dial with synthetic mouse events and checks the value that reaches the scene, the undo
 * steps it leaves and, in one case, the pixels it paints. Values are compared on the normalised
 * scale, where equal mouse distances are equal changes whatever the parameter's own range. Most
 * cases set the scene directly, note the number of steps, then act, so that just the dial's own
 * steps are counted. Further tests cover a double-click that takes its value from a measured room
 * and a dial that has no scene to write to.
 */
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "ui/shell/controls/Dial.h"
#include "ui/shell/controls/StemParamNormalised.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/ControlsTestSupport.h"

namespace
{
using namespace rev::ui::testing;
using rev::StemRow;
using rev::ui::stemParamFromNormalised;
using rev::ui::stemParamToNormalised;

// Puts one Size dial over the fixture's model. Members are built in order, so the dial exists
// before the mouse that is bound to it.
struct DialTest : ControlsTest
{
    rev::ui::Dial dial{ &model, StemRow::size, "Size", juce::Colour (0xfff0a65e) };
    SyntheticMouse mouse{ dial };

    DialTest() { dial.setSize (90, 110); }
};

// The change is the distance to the right plus the distance upwards, divided by 220, or by 900
// with Shift. From (50, 50) to (30, 60) is 20 left and 10 down, so -30 / 220. With Shift, 90 to
// the right gives 90 / 900 = 0.1, the same as 22 without it.
TEST_F (DialTest, ADragMovesByTheDistanceOverItsStepAndIsOneStep)
{
    struct Case
    {
        const char* name;
        juce::Point<float> to;
        bool shift;
        float normalisedChange;
    };
    const Case cases[] = {
        { "right", { 72, 50 }, false, 22.0f / 220.0f },
        { "up", { 50, 6 }, false, 44.0f / 220.0f },
        { "left and down", { 30, 60 }, false, -30.0f / 220.0f },
        { "right with Shift", { 140, 50 }, true, 90.0f / 900.0f },
        { "rounded to whole units", { 72.4f, 50 }, false, 22.0f / 220.0f },
    };
    for (const auto& c : cases)
    {
        // Each case starts from 120 again, so one drag's result doesn't shift the next. The step
        // count is read after this line, and the dial's drag must raise it by exactly one.
        scene.setParam (0, StemRow::size, 120.0f);
        const auto before = history.numSteps();
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        mouse.press ({ 50, 50 });
        mouse.drag (c.to);
        // Checked before the release, while the gesture is still open.
        EXPECT_TRUE (dial.isEditing()) << c.name;
        mouse.release (c.to);
        // The change is added on the normalised scale and then converted back, since the
        // parameter's own units need not be linear in the distance.
        const auto expected = stemParamFromNormalised (StemRow::size, stemParamToNormalised (StemRow::size, 120.0f) + c.normalisedChange);
        EXPECT_NEAR (scene.param (0, StemRow::size), expected, 1e-3f) << c.name;
        EXPECT_EQ (history.depth(), 0) << c.name;
        // An assertion that stops the test, because the next line reads the step at this index.
        ASSERT_EQ (history.numSteps(), before + 1) << c.name;
        EXPECT_EQ (history.step (before).label, "Size change") << c.name;
    }
}

// The gesture must begin with the first movement and not with the press, otherwise a plain click
// would leave an empty step in the history.
TEST_F (DialTest, APressWithoutMovementOpensNoStep)
{
    mouse.click ({ 50, 50 });
    EXPECT_FALSE (model.wasCalled ("beginParamGesture")) << model.callsText();
    EXPECT_EQ (history.numSteps(), 0);
}

// One notch moves the normalised value by 0.07, or by 0.02 with Shift. A size of 100 sits at 0.5,
// so two notches lead to 0.57 and 0.64, or to 0.52 and 0.54.
TEST_F (DialTest, WheelNotchesAreMergeableStepsOfTheirOwnSize)
{
    struct Case
    {
        bool shift;
        float perNotch;
    };
    const Case cases[] = { { false, 0.07f }, { true, 0.02f } };
    for (int part = 0; part < 2; ++part)
    {
        // Each case on a part of its own, so that it can't merge into the one before.
        const auto& c = cases[part];
        dial.stem = part;
        scene.setParam (part, StemRow::size, 100.0f);
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        const auto before = history.numSteps();
        mouse.wheel (0.0f, 1.0f);
        EXPECT_NEAR (stemParamToNormalised (StemRow::size, scene.param (part, StemRow::size)), 0.5f + c.perNotch, 1e-4f);
        // Half a notch on each axis must add up to one whole notch, so both wheel directions
        // count.
        mouse.wheel (0.5f, 0.5f);
        EXPECT_NEAR (stemParamToNormalised (StemRow::size, scene.param (part, StemRow::size)), 0.5f + 2.0f * c.perNotch, 1e-4f);
        ASSERT_EQ (history.numSteps(), before + 1) << "two quick notches merge";
        EXPECT_TRUE (history.step (before).mergeable);
        EXPECT_EQ (history.step (before).label, "Size change");
        // Although the step can still take in more notches, it must not be left open.
        EXPECT_EQ (history.depth(), 0);
    }
}

// The presses that make up the double-click must not add steps of their own: the history ends with
// the reset alone.
TEST_F (DialTest, ADoubleClickResetsToTheDefaultInOneStep)
{
    scene.setParam (0, StemRow::size, 170.0f);
    mouse.doubleClick ({ 50, 50 });
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::size), 100.0f);
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Size change" }));
    EXPECT_EQ (history.depth(), 0);
}

/** A processed result in which the drums are present and, when asked, measured. */
std::shared_ptr<const rev::StemSource> drumsResult (bool measured)
{
    // Builds the result through the test access, with index 1 as the drums. The measured flag is
    // the one thing that differs between calls; the levels are filled in either way, so a dial
    // that ignored the flag would give a different mix. The bands rise by 1 dB each from -30.
    auto source = std::make_shared<rev::StemSource>();
    auto& contents = rev::StemSourceTestAccess::contents (*source);
    contents.processed = true;
    contents.present[1] = true;
    auto& room = contents.rooms[1];
    room.isMeasured = measured;
    room.roomDb = -18.0f;
    room.t60Seconds = 1.1f;
    for (size_t band = 0; band < room.bandDb.size(); ++band)
        room.bandDb[band] = -30.0f + static_cast<float> (band);
    return source;
}

TEST_F (DialTest, ADoubleClickOnMixMatchesTheRecordedRoomWhenTheResultMeasuredIt)
{
    // Declared before the dial, which keeps a plain pointer to it, so it's destroyed after the
    // dial.
    ClickRooms rooms;
    rooms.names = { "Rooms/Drum Room" };
    rev::ui::Dial mix (&model, StemRow::mix, "Mix", juce::Colour (0xfff0a65e));
    mix.setSize (90, 110);
    mix.stem = 1;
    mix.roomChoices = &rooms;
    SyntheticMouse mixMouse (mix);

    const auto matched = rev::matchedRoomMix ("Rooms/Drum Room", drumsResult (true)->measuredRoom (1), rooms);
    // If the matched mix lay within 1 of the part's default, the table below could pass whichever
    // of the two the dial chose.
    ASSERT_GT (std::abs (matched - rev::defaultRoomForPart (1).mix), 1.0f) << "the case tells the two apart";

    struct Case
    {
        const char* name;
        bool hasResult, measured;
        const char* room;
        float mix;
    };
    // The matched mix needs a result, a measurement in it and a chosen room. Each later row takes
    // one of these away and expects the part's default mix instead.
    const Case cases[] = {
        { "measured, with a room", true, true, "Rooms/Drum Room", matched },
        { "measured, no room", true, true, "", rev::defaultRoomForPart (1).mix },
        { "not measured", true, false, "Rooms/Drum Room", rev::defaultRoomForPart (1).mix },
        { "no result", false, false, "Rooms/Drum Room", rev::defaultRoomForPart (1).mix },
    };
    for (const auto& c : cases)
    {
        // A null result stands for nothing having been processed yet.
        model.values.source.result = c.hasResult ? drumsResult (c.measured) : nullptr;
        scene.setRoomName (1, c.room);
        // The same start for every row, so that the value left by the previous double-click can't
        // pass for this one's.
        scene.setParam (1, StemRow::mix, 55.0f);
        const auto before = history.numSteps();
        mixMouse.doubleClick ({ 50, 50 });
        EXPECT_NEAR (scene.param (1, StemRow::mix), c.mix, 1e-3f) << c.name;
        ASSERT_EQ (history.numSteps(), before + 1) << c.name;
        EXPECT_EQ (history.step (before).label, "Mix change") << c.name;
    }
}

TEST (DialWithoutScene, ShowsTheDefaultAndChangesNothing)
{
    rev::ui::FakeModel model;
    // Covers both ways of having no scene: a model that returns none, and no model at all.
    for (auto* shown : { static_cast<rev::ui::Model*> (&model), static_cast<rev::ui::Model*> (nullptr) })
    {
        rev::ui::Dial dial (shown, StemRow::decay, "Decay", juce::Colours::orange);
        dial.setSize (90, 110);
        // With no scene to read, the dial must show the default of 100.
        EXPECT_FLOAT_EQ (dial.currentValue(), 100.0f);
        SyntheticMouse mouse (dial);
        mouse.press ({ 50, 50 });
        mouse.drag ({ 90, 10 });
        mouse.release ({ 90, 10 });
        mouse.wheel (0.0f, 1.0f);
        mouse.doubleClick ({ 50, 50 });
        EXPECT_FALSE (dial.isEditing());
    }
    // Covers the pass with the real model pointer: none of the gestures may have reached it, not
    // even to begin a step.
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
}

TEST_F (DialTest, AValueAtTheStartDrawsNoArcButStillItsPointer)
{
    scene.setParam (0, StemRow::size, 50.0f);
    dial.refresh();
    // Cleared to transparent, so whatever is read back below was painted by the dial.
    juce::Image image (juce::Image::ARGB, dial.getWidth(), dial.getHeight(), true);
    {
        juce::Graphics g (image);
        dial.paintEntireComponent (g, false);
    }
    // The start angle points down-left: the arc would pass just above it, the dot sits on it.
    const float r = (juce::jmin (110.0f - 18.0f, 90.0f) - 6.0f) / 2.0f - 3.0f;
    // For the 90 x 110 dial, r is (90 - 6) / 2 - 3 = 39, and the centre lies in the middle of the
    // 92 units above the bottom 18.
    const juce::Point<float> centre (45.0f, 46.0f);
    const auto angle = -0.75f * juce::MathConstants<float>::pi;
    // Angles run clockwise from the top, so x takes the sine and y the negative cosine. At -135
    // degrees the dot lies near (17, 74).
    const auto dot = centre + juce::Point<float> (std::sin (angle) * r, -std::cos (angle) * r);
    EXPECT_GT (image.getPixelAt (juce::roundToInt (dot.x), juce::roundToInt (dot.y)).getBrightness(), 0.8f);
    // A point 0.3 radians further round, near (11, 64), which an accent arc would cover. A grey
    // track may be there, so the check is for low saturation and not for an empty pixel.
    const auto alongArc = angle + 0.3f;
    const auto arcPoint = centre + juce::Point<float> (std::sin (alongArc) * r, -std::cos (alongArc) * r);
    EXPECT_LT (image.getPixelAt (juce::roundToInt (arcPoint.x), juce::roundToInt (arcPoint.y)).getSaturation(), 0.2f) << "no accent arc";
}
} // namespace
