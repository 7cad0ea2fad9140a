/*
 * Drives the view with synthetic mouse events and hand-called timer ticks over a scene, a history
 * and a model that records its calls. Amounts are written straight to the scene, and the view
 * takes them up at its next refresh, whether from a tick, from being shown or from an edit of its
 * own. What it then holds is compared with a separate shaper run, with painted pixels and with the
 * steps left in the history. Most tests start on part 0 with one rendering already made, which the
 * render counts include.
 */
#include "core/words/PartControls.h"
#include "rooms/TransientShaper.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/ControlsTestSupport.h"
#include "ui/shell/tests/Ink.h"
#include "ui/views/transient/TransientExample.h"
#include "ui/views/transient/TransientView.h"

#include <algorithm>
#include <cmath>

namespace
{
using rev::StemRow;
using rev::ui::TransientView;
using rev::ui::testing::SyntheticMouse;

/** The levels of the example run through a shaper here, in one call: what the view must draw. */
std::vector<float> shaperLevels (float attack, float sustain)
{
    // One call over the whole example, on a newly prepared shaper, so no state carries over from
    // an earlier rendering.
    auto left = rev::ui::transientExampleSignal();
    auto right = left;
    rev::TransientShaper shaper;
    shaper.prepare (48000.0, 512);
    shaper.process (attack, sustain, left.data(), right.data(), static_cast<int> (left.size()));
    return rev::ui::levelEnvelope (left);
}

// The plain sum of the channels, 0 to 765, is enough to rank pixels of one image.
int brightness (juce::Colour c)
{
    return c.getRed() + c.getGreen() + c.getBlue();
}

/** A view 600 x 260 over a real scene and history: its plot is (16, 34, 568, 186). */
struct TransientViewTest : rev::ui::testing::ControlsTest
{
    // The model belongs to the base class and the mouse is declared after the view, so destruction
    // runs mouse, view, model and none outlives what it refers to.
    TransientView view{ model };
    SyntheticMouse mouse{ view };

    TransientViewTest()
    {
        view.setSize (600, 260);
        // This makes the first rendering, the 1 that the render counts below start from.
        view.setStem (0);
    }

    void setAmounts (int stem, float attack, float sustain)
    {
        scene.setParam (stem, StemRow::tattack, attack);
        scene.setParam (stem, StemRow::tsustain, sustain);
    }

    juce::Image painted()
    {
        // A snapshot paints the view without a window, and scale 1 makes image pixels equal view
        // coordinates.
        return view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
    }

    juce::Point<float> handle (int which) const { return view.handlePoint (which); }

    void wheelAt (juce::Point<float> at, float deltaY)
    {
        juce::MouseWheelDetails notch{};
        notch.deltaY = deltaY;
        view.mouseWheelMove (mouse.at (at), notch);
    }
};

TEST_F (TransientViewTest, DrawsTheShapersOutputForThePartsAmounts)
{
    struct Case
    {
        float attack, sustain;
    };
    const Case cases[] = { { 0, 0 }, { 100, 100 }, { -100, 60 }, { 80, -30 } };
    for (const auto& c : cases)
    {
        setAmounts (0, c.attack, c.sustain);
        view.refresh();
        const auto expected = shaperLevels (c.attack, c.sustain);
        ASSERT_EQ (view.shapedLevels().size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            ASSERT_NEAR (view.shapedLevels()[k], expected[k], 1e-4f) << "attack " << c.attack << " sustain " << c.sustain << " value " << k;
        EXPECT_EQ (view.untouchedLevels(), rev::ui::levelEnvelope (rev::ui::transientExampleSignal()));

        // The handles sit on the shaper's curve: the peak of the first 80 values, and value 300.
        const auto peak = static_cast<int> (std::max_element (expected.begin(), expected.begin() + 80) - expected.begin());
        // Both handles are found through the curve: values are 0.5 ms apart, so the peak is sought
        // in the first 40 ms and value 300 lies at 150 ms.
        EXPECT_EQ (handle (TransientView::attackHandle), view.levelPoint (peak, expected[static_cast<size_t> (peak)]));
        EXPECT_EQ (handle (TransientView::sustainHandle), view.levelPoint (300, expected[300]));
    }
}

TEST_F (TransientViewTest, ThePaintedCurvePassesThroughTheShapersLevels)
{
    setAmounts (0, 100, 100);
    view.refresh();
    const auto shaped = shaperLevels (100, 100);
    const auto untouched = view.untouchedLevels();
    const auto image = painted();

    int checked = 0;
    // Starting at value 100 keeps the columns clear of the Attack handle, which sits within the
    // first 80 values.
    for (int k = 100; k < 590; k += 7)
    {
        const auto at = view.levelPoint (k, shaped[static_cast<size_t> (k)]);
        const auto plain = view.levelPoint (k, untouched[static_cast<size_t> (k)]);
        // A column is usable only where the brightest pixel must be the shaped line: a change
        // below 0.6 dB over two values, so the line is not steep, at least 6 pixels from the
        // untouched curve, and 12 or more values from the Sustain handle at 300.
        const bool steady = std::abs (shaped[static_cast<size_t> (k + 1)] - shaped[static_cast<size_t> (k - 1)]) < 0.6f;
        const bool inside = shaped[static_cast<size_t> (k)] > -46.0f && shaped[static_cast<size_t> (k)] < 4.0f;
        if (!steady || !inside || std::abs (at.y - plain.y) < 6.0f || std::abs (k - 300) < 12)
            continue;

        const int column = static_cast<int> (at.x);
        // The search covers the plot's rows, 34 to 219; the 0.5 added below turns a row number
        // into the centre of its pixel.
        int brightest = 34;
        for (int y = 34; y < 220; ++y)
            if (brightness (image.getPixelAt (column, y)) > brightness (image.getPixelAt (column, brightest)))
                brightest = y;
        EXPECT_NEAR (static_cast<float> (brightest) + 0.5f, at.y, 1.5f) << "value " << k << " at x " << column;
        ++checked;
    }
    // Without this minimum the test would pass when the filter skipped every column.
    EXPECT_GE (checked, 10) << "columns where the shaped and untouched curves part";
}

TEST_F (TransientViewTest, RendersAgainOnlyWhenThePartsAmountsChange)
{
    EXPECT_EQ (view.renderCount(), 1);
    for (int i = 0; i < 3; ++i)
        view.timerCallback();
    // Neither another parameter nor a new model revision may cause a rendering; only the two
    // amounts count.
    scene.setParam (0, StemRow::size, 150.0f);
    model.bumpRevision();
    view.timerCallback();
    EXPECT_EQ (view.renderCount(), 1) << "ticks and changes of other values read two amounts and stop";

    scene.setParam (0, StemRow::tattack, 20.0f);
    view.timerCallback();
    view.timerCallback();
    EXPECT_EQ (view.renderCount(), 2);

    // Part 1 gets exactly the amounts last rendered for part 0, so comparing amounts alone would
    // see no change.
    setAmounts (1, 20.0f, 0.0f);
    view.setStem (1);
    EXPECT_EQ (view.renderCount(), 3) << "another part renders even with the same amounts";
    view.invalidateRendering();
    view.refresh();
    EXPECT_EQ (view.renderCount(), 4);
}

TEST_F (TransientViewTest, TicksEvery50MsOnlyWhileVisible)
{
    EXPECT_FALSE (view.isTimerRunning());
    // Written while no timer runs, so the second rendering counted below can only come from
    // showing the view.
    scene.setParam (0, StemRow::tsustain, -35.0f);
    view.setVisible (true);
    EXPECT_TRUE (view.isTimerRunning());
    EXPECT_EQ (view.getTimerInterval(), 50);
    EXPECT_EQ (view.renderCount(), 2) << "showing the view refreshes it";
    view.setVisible (false);
    EXPECT_FALSE (view.isTimerRunning());
}

TEST_F (TransientViewTest, ResetIsEnabledOnlyWhenAnAmountIsAwayFromZero)
{
    struct Case
    {
        float attack, sustain;
        bool enabled;
    };
    // The limit lies between 0.01 and 0.03, so tiny remainders count as 0. Either amount alone
    // enables the pill, whatever its sign, and the last case checks that it is disabled again.
    const Case cases[] = { { 0.01f, 0.01f, false }, { 0.03f, 0.0f, true }, { 0.0f, -0.03f, true }, { 0.0f, 0.0f, false } };
    for (const auto& c : cases)
    {
        setAmounts (0, c.attack, c.sustain);
        view.refresh();
        EXPECT_EQ (view.getResetButton().isEnabled(), c.enabled) << c.attack << ", " << c.sustain;
    }
}

TEST_F (TransientViewTest, AHandleDragIsOneStepMovingOneUnitPerUnitUpwards)
{
    struct Case
    {
        const char* name;
        int handle;
        bool shift;
        float dy;
        float expected;
        const char* label;
    };
    // One pixel is one unit, and Shift quarters it: 40 pixels give 10. The 150 pixel drag stops at
    // the limit of 100.
    const Case cases[] = {
        { "40 up", TransientView::attackHandle, false, -40.0f, 40.0f, "Transient attack change" },
        { "40 up with Shift", TransientView::attackHandle, true, -40.0f, 10.0f, "Transient attack change" },
        { "past the top", TransientView::attackHandle, false, -150.0f, 100.0f, "Transient attack change" },
        { "20 down", TransientView::sustainHandle, false, 20.0f, -20.0f, "Transient sustain change" },
    };
    int stem = 0;
    for (const auto& c : cases)
    {
        // Each case takes a new part, so it starts from 0 and the history grows by exactly one
        // step.
        view.setStem (stem);
        model.clearCalls();
        const auto param = c.handle == TransientView::attackHandle ? StemRow::tattack : StemRow::tsustain;
        // Read once before the press, because the handle moves with the curve during the drag
        // while the mouse offsets must stay relative to the start.
        const auto from = handle (c.handle);
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        mouse.press (from);
        EXPECT_EQ (view.draggedHandle(), c.handle) << c.name;
        // Two moves, also drifting sideways, show that the value follows the total vertical
        // distance and that later moves join the open gesture: depth stays 1 until the release.
        mouse.drag (from.translated (2.0f, c.dy / 2.0f));
        mouse.drag (from.translated (3.0f, c.dy));
        EXPECT_EQ (history.depth(), 1) << c.name;
        mouse.release (from.translated (3.0f, c.dy));

        EXPECT_FLOAT_EQ (scene.param (stem, param), c.expected) << c.name;
        EXPECT_EQ (history.depth(), 0) << c.name;
        ASSERT_EQ (history.numSteps(), stem + 1) << c.name;
        EXPECT_EQ (history.step (stem).label, c.label) << c.name;
        const auto gesture = juce::String (stem) + " " + juce::String (param);
        EXPECT_EQ (model.countCalls ("beginParamGesture " + gesture), 1) << model.callsText();
        EXPECT_EQ (model.countCalls ("endParamGesture " + gesture), 1) << model.callsText();
        EXPECT_EQ (view.draggedHandle(), TransientView::none);
        ++stem;
    }

    // The drag goes 5 pixels sideways but only 0.3 down, less than one unit. The gesture opens
    // with the first real change and not with the press, so a plain click leaves no empty step in
    // the history.
    model.clearCalls();
    mouse.mods = {};
    mouse.press (handle (TransientView::attackHandle));
    mouse.drag (handle (TransientView::attackHandle).translated (5.0f, 0.3f));
    mouse.release();
    EXPECT_TRUE (model.calls.empty()) << "a press that never moves a unit opens no gesture: " << model.callsText();
    EXPECT_EQ (history.numSteps(), stem);
}

TEST_F (TransientViewTest, ADoubleClickResetsOnlyItsHandlesAmountAsOneStep)
{
    setAmounts (0, 30.0f, 50.0f);
    view.refresh();
    mouse.doubleClick (handle (TransientView::sustainHandle));
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::tsustain), 0.0f);
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::tattack), 30.0f);
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Transient sustain change" }));
    // No refresh is called here: the view must render by itself after its edit. The exact
    // comparison holds because the same shaper gets the same input.
    EXPECT_EQ (view.shapedLevels(), shaperLevels (30.0f, 0.0f)) << "rendered after the edit";
}

TEST_F (TransientViewTest, ResetPutsBothAmountsBackAsOneLabelledStepThatUndoes)
{
    setAmounts (2, 30.0f, -50.0f);
    view.setStem (2);
    const auto pill = view.getResetButton().getBounds();
    // The pill keeps its ideal width and is placed from the right edge with a 14 pixel margin, so
    // a longer caption would grow to the left.
    EXPECT_EQ (pill, juce::Rectangle<int> (600 - pill.getWidth() - 14, 4, view.getResetButton().idealWidth(), 22));
    EXPECT_EQ (view.getResetButton().getTooltip(), "Puts Attack and Sustain back to 0");

    // This mouse acts on the pill itself, so the point is in the pill's own coordinates, hence the
    // zero origin.
    SyntheticMouse (view.getResetButton()).click (pill.withZeroOrigin().getCentre().toFloat());
    EXPECT_FLOAT_EQ (scene.param (2, StemRow::tattack), 0.0f);
    EXPECT_FLOAT_EQ (scene.param (2, StemRow::tsustain), 0.0f);
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Reset transients" }));
    EXPECT_FALSE (view.getResetButton().isEnabled());
    EXPECT_EQ (model.undoLabel(), "Reset transients");

    // Undo hands the old values to the callback, which applies them to the model; the view is not
    // told and still shows the reset curve until its tick.
    ASSERT_TRUE (history.undo ([this] (const rev::SceneSnapshot& values, const auto& changes)
                               { model.applyChanges (values, changes); }));
    EXPECT_FLOAT_EQ (scene.param (2, StemRow::tattack), 30.0f);
    EXPECT_FLOAT_EQ (scene.param (2, StemRow::tsustain), -50.0f);
    const auto before = view.renderCount();
    view.timerCallback();
    EXPECT_EQ (view.renderCount(), before + 1) << "the undone amounts render at the next tick";
    EXPECT_TRUE (view.getResetButton().isEnabled());
}

TEST_F (TransientViewTest, WheelNotchesOverAHandleMergeIntoOneStep)
{
    // A notch is 0.08 of the 200 units from -100 to 100, so 16, and two make 32. The handle is
    // looked up again for the second notch because the first one moved it.
    wheelAt (handle (TransientView::attackHandle), 1.0f);
    wheelAt (handle (TransientView::attackHandle), 1.0f);
    EXPECT_NEAR (scene.param (0, StemRow::tattack), 32.0f, 1e-3f) << "0.08 of the travel a notch";
    ASSERT_EQ (history.numSteps(), 1);
    EXPECT_TRUE (history.step (0).mergeable);
    EXPECT_EQ (history.step (0).label, "Transient attack change");

    // This point is inside the plot, so being over the curves is not enough; the wheel needs a
    // handle within reach.
    wheelAt ({ 300.0f, 200.0f }, 1.0f);
    EXPECT_EQ (history.numSteps(), 1) << "the wheel away from the handles edits nothing";
}

TEST_F (TransientViewTest, HoveringAHandleHaloesItAndOffersTheUpDownCursor)
{
    const auto attack = handle (TransientView::attackHandle);
    // A point 8.5 pixels above the centre lies on the halo, and its colour is taken before
    // hovering for comparison.
    const auto above = (attack + juce::Point<float> (0.0f, -8.5f)).toInt();
    const auto plain = painted().getPixelAt (above.x, above.y);

    mouse.move (attack.translated (3.0f, 2.0f));
    EXPECT_EQ (view.hoveredHandle(), TransientView::attackHandle);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::UpDownResizeCursor));
    // The expected colour is the bright text colour at alpha 0x29, about 16 percent, over the
    // plot's background.
    const auto halo = juce::Colour (rev::ui::Palette::well).overlaidWith (rev::ui::colour (rev::ui::Palette::textBright, 0x29));
    EXPECT_TRUE (rev::ui::testing::near (painted().getPixelAt (above.x, above.y), halo, 6)) << painted().getPixelAt (above.x, above.y).toDisplayString (true);
    EXPECT_GT (brightness (halo), brightness (plain) + 30);

    mouse.move ({ 300.0f, 20.0f });
    EXPECT_EQ (view.hoveredHandle(), TransientView::none);
    EXPECT_EQ (view.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
    mouse.move (attack);
    // Leaving the view sends no further move, so the exit itself has to clear the hover.
    mouse.exit();
    EXPECT_EQ (view.hoveredHandle(), TransientView::none);
}

TEST_F (TransientViewTest, TheTimeLabelsSpanThePlotFromItsLeftToItsRightEdge)
{
    const auto image = painted();
    // The start values lie beyond the opposite edges, so a strip without text fails the checks
    // below.
    int left = 600, right = -1;
    // These rows lie under the plot, which ends at 220, and the red threshold separates text from
    // background. The plot spans x 16 to 584; the few pixels of tolerance allow for the space
    // around the glyphs.
    for (int y = 225; y < 239; ++y)
        for (int x = 0; x < 600; ++x)
            if (image.getPixelAt (x, y).getRed() > 0x30)
            {
                left = std::min (left, x);
                right = std::max (right, x);
            }
    EXPECT_GE (left, 16);
    EXPECT_LE (left, 18) << "\"0\" starts at its line";
    EXPECT_LE (right, 584);
    EXPECT_GE (right, 581) << "\"300 ms\" ends at its line";
}

TEST (TransientViewWithoutScene, ShowsZeroAndEditsNothing)
{
    rev::ui::FakeModel model;
    TransientView view (model);
    view.setSize (600, 260);
    view.setStem (3);
    EXPECT_FALSE (view.getResetButton().isEnabled());
    // The curve is still rendered, with both amounts at 0, so the handles have real positions and
    // the press below lands on one.
    EXPECT_EQ (view.shapedLevels(), shaperLevels (0.0f, 0.0f));

    SyntheticMouse mouse (view);
    const auto attack = view.handlePoint (TransientView::attackHandle);
    mouse.press (attack);
    mouse.drag (attack.translated (0.0f, -30.0f));
    mouse.release();
    mouse.doubleClick (attack);
    // Called directly because the disabled pill would not pass a click on; this path too must
    // leave the model untouched.
    view.resetTransients();
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
}
} // namespace
