/*
 * Tests of TailCanvas, the view that draws a room's decaying tail and lets the user drag its
 * handles. The fixture puts a canvas over a FakeModel with a real scene and undo history, gives
 * part 0 a synthetic shape with a known envelope, and sends input through SyntheticMouse. A test
 * changes the model or scene, calls timerCallback() by hand so that the canvas takes up the
 * change, then checks scene parameters, history steps, read-outs or rendered pixels. With the
 * fixture's size and tail the geometry is fixed, so the expected values can be worked out from
 * pixels.
 */
#include "ui/panels/room/TailCanvas.h"

#include "core/scene/Scene.h"
#include "core/scene/SceneSnapshot.h"
#include "core/scene/UndoHistory.h"
#include "core/words/Parameters.h"
#include "core/words/PartControls.h"
#include "rooms/ShapedIr.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rev::ui
{
namespace
{
using testing::SyntheticMouse;

constexpr double duration = 4.0; // 256 levels of 1/64 s

/** A shaped room whose envelope holds -30 dB up to `tail` seconds (to a whole level) and -90 after. */
std::shared_ptr<const ShapedIr> shapeWithTail (double tail)
{
    auto shape = std::make_shared<ShapedIr>();
    shape->lengthSeconds = static_cast<float> (duration);
    shape->decaySeconds = 1.25f;
    shape->onsetSeconds = 0.01f;
    shape->earlyEndSeconds = 0.08f;
    shape->envelopeDb.resize (256);
    // Level i counts as part of the tail when its end, (i + 1) / 64 s, is not past `tail`. For 1.9
    // s that holds up to i = 120, so the tail ends at 121 / 64 = 1.890625 s. Within the tail the
    // level falls by 0.1 dB a step, from -30 dB to -42 dB at i = 120, and then drops to -90 dB at
    // once, which gives the end a sharp edge.
    for (size_t i = 0; i < shape->envelopeDb.size(); ++i)
        shape->envelopeDb[i] = static_cast<double> (i + 1) * duration / 256.0 <= tail ? -30.0f + static_cast<float> (i) * -0.1f : -90.0f;
    return shape;
}

/** A canvas of 628 x 200 (a plot of 600 x 126) over a room whose tail ends at 1.890625 s, so that
    the span is 3 s and a pixel is 5 ms. The history's clock stands still unless a test moves it. */
class TailCanvasTest : public ::testing::Test
{
protected:
    // The scene, the shape and the size are in place before the first timer call and paint, so a
    // test starts with a span already chosen.
    TailCanvasTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        // The clock reads nowMs at the time of the call, so a test moves the history's time just
        // by changing the member.
        model.history()->setClock ([this]
                                   { return nowMs; });
        scene().setRoomName (0, "Halls/Studio Hall");
        model.values.roomIrs[0] = shapeWithTail (1.9);
        canvas.setSize (628, 200);
        canvas.setStem (0);
        canvas.timerCallback();
        paint();
    }

    ~TailCanvasTest() override
    {
        // Runs after every test of the fixture, while the model is still alive: a gesture that
        // opened an edit must also have closed it.
        EXPECT_EQ (model.history()->depth(), 0) << "an edit stayed open";
        // The default must let go of `look` before the member is destroyed, or it would point at a
        // dead object.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    Scene& scene() { return *model.scene(); }
    UndoHistory& history() { return *model.history(); }
    void paint() { canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f); }

    // Looks a read-out up by its label. The text "(none)" stands for a label that is not shown,
    // which lets a test check for absence as well.
    juce::String readout (const juce::String& label)
    {
        for (const auto& [name, text] : canvas.readoutItems (canvas.originalNow()))
            if (name == label)
                return text;
        return "(none)";
    }

    // The order of these members matters, since they are destroyed in reverse: the canvas goes
    // before the model it was built on, and `look` goes after both.
    LookAndFeel look;
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    TailCanvas canvas{ model };
    double nowMs = 10000.0;
};

// The canvas carries its span from one tail to the next and chooses a new one only when the tail
// leaves the band, so the order of the cases is part of the test.
TEST_F (TailCanvasTest, TheSpanStaysWhileTheTailMovesWithinHalfToNinetySevenPercentOfIt)
{
    struct Case
    {
        double tail;
        double span;
    };
    // Worked through from the span before: 2.8 gives a tail of 2.797 s, 93 % of 3 s, so the span
    // stays. 3.0 fills all of it and moves on to 4 s. 1.4 gives 1.391 s, 35 % of 4 s, and drops to
    // 2 s. 0.1 gives 0.094 s and drops to 0.5 s, which 4.0 then overruns.
    const Case cases[] = { { 1.9, 3.0 }, { 2.8, 3.0 }, { 3.0, 4.0 }, { 1.4, 2.0 }, { 0.1, 0.5 }, { 4.0, 6.0 } };
    for (const auto& c : cases)
    {
        model.values.roomIrs[0] = shapeWithTail (c.tail);
        canvas.timerCallback();
        paint();
        EXPECT_DOUBLE_EQ (canvas.getSpan(), c.span) << "tail " << c.tail;
    }
    EXPECT_DOUBLE_EQ (TailCanvas::spanFor (50.0), 48.0) << "the longest span";
    // Setting the part again, even the same one, forgets the span; it reads 0 until the next one
    // is chosen.
    canvas.setStem (0);
    EXPECT_DOUBLE_EQ (canvas.getSpan(), 0.0) << "a new part chooses anew";
}

TEST_F (TailCanvasTest, TimesReadInMillisecondsBelowASecondThenInSeconds)
{
    // The cases pin the rounding too: 0.4 ms reads as a whole "0 ms", 9.994 s keeps two decimals
    // and 12 s keeps one.
    const std::pair<double, const char*> cases[] = { { 0.25, "250 ms" }, { 0.0004, "0 ms" }, { 1.5, "1.50 s" }, { 9.994, "9.99 s" }, { 12.0, "12.0 s" } };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (TailCanvas::timeText (seconds), text) << seconds;
}

// Each case drags one handle from the defaults and checks the bubble during the drag, then the
// control, the read-outs and the history after it. The distances are in pixels of 5 ms, so 60
// pixels are 300 ms.
TEST_F (TailCanvasTest, HandleDragsSetTheirControlsAsOneStepEachAndTheReadOutsFollow)
{
    ASSERT_DOUBLE_EQ (canvas.getSpan(), 3.0);
    ASSERT_DOUBLE_EQ (canvas.tailEnd(), 121.0 / 64.0);
    const float plotH = canvas.plotArea().getHeight();
    struct Case
    {
        const char* name;
        int handle;
        juce::Point<float> by;
        bool shift;
        int control;
        float value;
        const char* bubble;
        const char* predelayReadout;
        const char* lengthReadout;
    };
    // The decay handle stands 40 % of the way from the onset to the tail's end; the decay scales
    // with its distance from the onset, 200 pixels a second.
    const auto onset = 0.01;
    // With the tail's end at 1.890625 s the handle stands about 0.752 s after the onset, or 150
    // pixels. Dragging it right by that much doubles the distance and gives 200 %; dragging it
    // left by half of it gives 50 %.
    const float decayOffset = static_cast<float> ((canvas.xToTime (canvas.handlePosition (TailCanvas::decayHandle).x) - onset) * 200.0);
    // Shift makes a drag count for a quarter: 100 pixels are 500 ms, so 125 ms. Without it 200
    // pixels would be 1000 ms, which stops at the limit of 500. Early/late takes 0.31 of the
    // plot's height for 100, so half of that gives 50, and the whole of it with Shift gives 25.
    // The Length read-out adds the pre-delay to the tail: 1.890625 + 0.3 reads "2.19 s". The shape
    // in the model stays the same throughout, and so does the Decay read-out.
    const Case cases[] = {
        { "pre-delay 60 px right", TailCanvas::predelayHandle, { 60, 0 }, false, StemRow::predelay, 300.0f, "Pre-delay 300 ms", "300 ms", "2.19 s" },
        { "pre-delay 100 px with Shift", TailCanvas::predelayHandle, { 100, 0 }, true, StemRow::predelay, 125.0f, "Pre-delay 125 ms", "125 ms", "2.02 s" },
        { "pre-delay beyond its end", TailCanvas::predelayHandle, { 200, 0 }, false, StemRow::predelay, 500.0f, "Pre-delay 500 ms", "500 ms", "2.39 s" },
        { "attack 20 px right", TailCanvas::attackHandle, { 20, 0 }, false, StemRow::attack, 100.0f, "Attack 100 ms", "0.0 ms", "1.89 s" },
        { "early/late half the travel down", TailCanvas::earlyLateHandle, { 0, plotH * 0.155f }, false, StemRow::earlylate, 50.0f, "Late 50  (drag up or down)", "0.0 ms", "1.89 s" },
        { "early/late up with Shift", TailCanvas::earlyLateHandle, { 0, -plotH * 0.31f }, true, StemRow::earlylate, -25.0f, "Early 25  (drag up or down)", "0.0 ms", "1.89 s" },
        { "decay twice as far", TailCanvas::decayHandle, { decayOffset, 0 }, false, StemRow::decay, 200.0f, "Decay 200% of the original", "0.0 ms", "1.89 s" },
        { "decay half as far", TailCanvas::decayHandle, { -decayOffset / 2.0f, 0 }, false, StemRow::decay, 50.0f, "Decay 50% of the original", "0.0 ms", "1.89 s" },
        // 100 % is the whole 4 s response: ending the tail at its middle keeps 0.945 s of it.
        { "length to the tail's middle", TailCanvas::lengthHandle, { static_cast<float> (-121.0 / 128.0 * 200.0), 0 }, false, StemRow::length, 121.0f / 512.0f * 100.0f, "Length 24%", "0.0 ms", "1.89 s" },
    };
    for (const auto& c : cases)
    {
        scene().resetStem (0, false);
        scene().setRoomName (0, "Halls/Studio Hall");
        canvas.timerCallback();
        // Counted after the reset and the naming, so that only the drag can account for a new
        // step.
        const auto steps = history().numSteps();
        const auto from = canvas.handlePosition (c.handle);
        // Makes sure that the press will land on the handle meant; otherwise the checks below
        // would be about another one.
        ASSERT_EQ (canvas.handleAt (from), c.handle) << c.name;

        SyntheticMouse mouse (canvas);
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        mouse.press (from);
        mouse.drag (from + c.by);
        EXPECT_EQ (canvas.draggedHandle(), c.handle) << c.name;
        // The bubble is read before the release, while the handle is still held.
        EXPECT_EQ (canvas.bubbleText (c.handle), c.bubble) << c.name;
        mouse.release (from + c.by);

        EXPECT_NEAR (scene().param (0, c.control), c.value, 0.01f) << c.name;
        EXPECT_EQ (readout ("Pre-delay"), c.predelayReadout) << c.name;
        EXPECT_EQ (readout ("Length"), c.lengthReadout) << c.name;
        EXPECT_EQ (readout ("Decay"), "1.25 s") << c.name;
        EXPECT_EQ (readout ("Original room"), "(none)") << c.name;
        EXPECT_EQ (history().depth(), 0) << c.name;
        ASSERT_EQ (history().numSteps(), steps + 1) << c.name;
        EXPECT_EQ (canvas.draggedHandle(), TailCanvas::none);
    }
}

// A wheel unit multiplies the decay by 2 to the power 0.6, and Shift quarters the exponent to
// 0.15. Because it multiplies, two equal turns give the factor squared: 100 goes to 151.6 and then
// to 229.7.
TEST_F (TailCanvasTest, TheWheelScalesTheDecayInMergedStepsAndADoubleClickResetsAHandle)
{
    struct Case
    {
        const char* name;
        float deltaY;
        bool shift;
        float factor;
    };
    const Case cases[] = {
        { "one unit", 1.0f, false, std::pow (2.0f, 0.6f) },
        { "one unit with Shift", 1.0f, true, std::pow (2.0f, 0.15f) },
        { "half a unit back", -0.5f, false, std::pow (2.0f, -0.3f) },
    };
    for (const auto& c : cases)
    {
        scene().setParam (0, StemRow::decay, 100.0f);
        // Moves the clock on so that this case's first turn cannot merge with the last turn of the
        // case before. Within a case the clock stands still, so the two turns share a step.
        nowMs += 5000.0;
        const auto steps = history().numSteps();
        SyntheticMouse mouse (canvas);
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        mouse.wheel (0.0f, c.deltaY);
        EXPECT_NEAR (scene().param (0, StemRow::decay), 100.0f * c.factor, 0.01f) << c.name;
        mouse.wheel (0.0f, c.deltaY);
        EXPECT_NEAR (scene().param (0, StemRow::decay), 100.0f * c.factor * c.factor, 0.01f) << c.name;
        EXPECT_EQ (history().numSteps(), steps + 1) << c.name << ": wheel steps merge";
    }

    // The last case left the decay at about 66 %, so the double click has something to reset and
    // adds a step of its own.
    const auto steps = history().numSteps();
    SyntheticMouse (canvas).doubleClick (canvas.handlePosition (TailCanvas::decayHandle));
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::decay), 100.0f);
    EXPECT_EQ (history().numSteps(), steps + 1);

    scene().setRoomName (0, {});
    SyntheticMouse (canvas).wheel (0.0f, 1.0f);
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::decay), 100.0f) << "no room, no wheel";
}

// The button's state follows the scene at a timer call, so the test calls timerCallback() after
// changing the controls and again after the reset.
TEST_F (TailCanvasTest, ResetPutsTheElevenReverbControlsBackInOneStepAndIsDisabledAtTheDefaults)
{
    auto& reset = canvas.getResetButton();
    EXPECT_TRUE (reset.isVisible());
    EXPECT_FALSE (reset.isEnabled());
    EXPECT_EQ (reset.getTooltip(), "The reverb is at its defaults");

    // These direct changes to the scene record no steps, which is why the reset is later expected
    // as the only one. Mix is moved as well, to show that the reset leaves it alone.
    scene().setParam (0, StemRow::width, 150.0f);
    scene().setParam (0, StemRow::reverse, 1.0f);
    scene().setParam (0, StemRow::mix, 40.0f);
    canvas.timerCallback();
    ASSERT_TRUE (reset.isEnabled());
    EXPECT_EQ (reset.getTooltip(), "Reset the reverb to its defaults (the room, Mix and EQ stay)");

    reset.triggerClick();
    // triggerClick() only posts the click as a message, so the loop must run for a moment before
    // the reset has taken place.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::width), 100.0f);
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::reverse), 0.0f);
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::mix), 40.0f) << "Mix stays";
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (history().step (0).label, "reset");
    canvas.timerCallback();
    EXPECT_FALSE (reset.isEnabled());

    model.values.roomIrs[0] = nullptr;
    canvas.timerCallback();
    EXPECT_FALSE (reset.isVisible()) << "no shape yet";
}

// Checks pixels rather than layout: text is found wherever a pixel is clearly brighter than the
// well behind it.
TEST_F (TailCanvasTest, TheLastTimeLabelStaysInsideTheCanvas)
{
    // The span of 3 s puts the label "3.00 s" on the plot's last line, 14 units from the edge.
    ASSERT_DOUBLE_EQ (canvas.getSpan(), 3.0);
    const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
    // The strip just below the plot: 30 units above the plot, its height of 126 and a gap of 5
    // make 161, and the strip is 14 high. At scale 1 a pixel of the image is a unit of the canvas.
    const int top = 30 + 126 + 5, bottom = top + 14;
    const auto wellBrightness = colour (Palette::well).getPerceivedBrightness();
    const auto hasInk = [&] (int fromX, int toX)
    {
        for (int x = fromX; x < toX; ++x)
            for (int y = top; y < bottom; ++y)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > wellBrightness + 0.03f)
                    return true;
        return false;
    };
    EXPECT_TRUE (hasInk (590, 624)) << "the label is drawn";
    // The last two columns must stay dark; a label centred on the line at x = 614 and running past
    // the edge would leave ink in them.
    EXPECT_FALSE (hasInk (626, 628)) << "the label is cut by the canvas's edge";
}

TEST_F (TailCanvasTest, AMessageTooLongForTheCanvasWrapsOntoASecondLine)
{
    // Without a room the canvas says so; 628 wide holds the message on one line, 420 (the strip
    // layout's room column) does not.
    scene().setRoomName (0, {});
    canvas.timerCallback();
    // The middle of the plot, which starts at 30 and is 126 high.
    const int centre = 30 + 63;
    const auto inkAboveTheLine = [&]
    {
        const auto image = canvas.createComponentSnapshot (canvas.getLocalBounds(), true, 1.0f);
        const auto well = colour (Palette::well).getPerceivedBrightness();
        // Scans the rows from 20 to 10 pixels above the centre. A single centred line does not
        // reach them, while the upper of two lines does.
        for (int y = centre - 20; y < centre - 9; ++y)
            for (int x = 30; x < canvas.getWidth() - 30; ++x)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > well + 0.15f)
                    return true;
        return false;
    };
    EXPECT_FALSE (inkAboveTheLine()) << "one line about the centre";
    canvas.setSize (420, 200);
    EXPECT_TRUE (inkAboveTheLine()) << "the message is cut, not wrapped";
}

// Here the room keeps its name and only its shape is missing. A whole press, drag and release must
// then change no parameter and record no step.
TEST_F (TailCanvasTest, WithoutAShapeNothingIsHitOrDragged)
{
    model.values.roomIrs[0] = nullptr;
    canvas.timerCallback();
    const auto at = canvas.handlePosition (TailCanvas::predelayHandle);
    EXPECT_EQ (canvas.handleAt (at), TailCanvas::none);
    SyntheticMouse mouse (canvas);
    mouse.press (at);
    mouse.drag (at.translated (50.0f, 0.0f));
    mouse.release();
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::predelay), 0.0f);
    EXPECT_EQ (history().numSteps(), 0);
}

// The cursor shows the direction in which a handle moves: early/late up and down, length left and
// right. Leaving the canvas clears the hover.
TEST_F (TailCanvasTest, HoveringAHandleLightsItAndSetsItsCursor)
{
    SyntheticMouse mouse (canvas);
    mouse.move (canvas.handlePosition (TailCanvas::earlyLateHandle));
    EXPECT_EQ (canvas.hoveredHandle(), TailCanvas::earlyLateHandle);
    EXPECT_EQ (canvas.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    mouse.move (canvas.handlePosition (TailCanvas::lengthHandle));
    EXPECT_EQ (canvas.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::LeftRightResizeCursor));
    mouse.exit();
    EXPECT_EQ (canvas.hoveredHandle(), TailCanvas::none);
}
} // namespace
} // namespace rev::ui
