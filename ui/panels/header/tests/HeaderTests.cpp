/*
 * Checks the header through a FakeModel: where its controls sit, how they look when painted, when
 * they are enabled and what they write to the model. A test changes model.values or plays a mouse
 * gesture, calls tick where the header has to follow the model, and then reads the controls or the
 * model's record of calls. The fixture builds the header once; tests of the standalone layout set
 * hasTransport and build it again. A second fixture puts the header on a window for the fades,
 * which run on the desktop's animator.
 */
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/words/PartControls.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "ui/panels/header/Header.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

namespace
{
using rev::StemRow;
using rev::ui::colour;
namespace Palette = rev::ui::Palette;
using rev::ui::FakeModel;
using rev::ui::Header;
using rev::ui::testing::SyntheticMouse;
using Child = Header::Child;

// The processed flag is set through the test access while the source is still mutable; callers get
// it as const.
std::shared_ptr<const rev::StemSource> resultWith (bool processed)
{
    auto source = std::make_shared<rev::StemSource>();
    rev::StemSourceTestAccess::contents (*source).processed = processed;
    return source;
}

/** A header 1240 x 62 over a FakeModel with a real scene and undo history; its Undo and Redo
    apply the history's steps as the editor does. */
struct HeaderTest : ::testing::Test
{
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    std::unique_ptr<Header> header;

    // Replaces any earlier header, so a test can change model.values first and see a header built
    // from them. The callbacks ask the model for its history at each click rather than keeping it.
    void make()
    {
        header = std::make_unique<Header> (model);
        header->setSize (1240, 62);
        header->onUndo = [this]
        { model.history()->undo ([this] (const auto& values, const auto& changes)
                                 { model.applyChanges (values, changes); }); };
        header->onRedo = [this]
        { model.history()->redo ([this] (const auto& values, const auto& changes)
                                 { model.applyChanges (values, changes); }); };
    }

    HeaderTest() { make(); }

    juce::Rectangle<int> bounds (Child which) { return header->child (which).getBounds(); }

    void click (Child which)
    {
        // triggerClick only posts a message, so the loop has to run before the button's callback
        // has taken effect.
        dynamic_cast<juce::Button&> (header->child (which)).triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    juce::String tooltip (Child which) { return dynamic_cast<juce::Button&> (header->child (which)).getTooltip(); }
};

TEST_F (HeaderTest, CentresItsControlRowForThePlugInAndTheStandaloneApplication)
{
    // Plug-in: 476 wide from (1240 - 476) / 2 + 4 = 386; the standalone row holds Export and is
    // 440 + E wide.
    EXPECT_FALSE (header->child (Child::exportButton).isVisible());
    // The widths and gaps add up to the 476: 190 + 14 + 104 + 54 + 10 + 32 + 2 + 32 + 6 + 32.
    EXPECT_EQ (bounds (Child::compare), juce::Rectangle<int> (386, 14, 190, 34));
    EXPECT_EQ (header->outputBounds(), juce::Rectangle<int> (590, 15, 104, 32));
    EXPECT_EQ (bounds (Child::limiter), juce::Rectangle<int> (694, 19, 54, 24));
    EXPECT_EQ (bounds (Child::undo), juce::Rectangle<int> (758, 15, 32, 32));
    EXPECT_EQ (bounds (Child::redo), juce::Rectangle<int> (792, 15, 32, 32));
    EXPECT_EQ (bounds (Child::settings), juce::Rectangle<int> (830, 15, 32, 32));
    EXPECT_EQ (bounds (Child::settings).getRight() - bounds (Child::compare).getX(), 476);
    EXPECT_EQ (bounds (Child::trim), juce::Rectangle<int> (268, 15, 104, 32)) << "104 wide, 14 left of compare";

    model.values.hasTransport = true;
    make();
    auto& exportPill = dynamic_cast<rev::ui::Pill&> (header->child (Child::exportButton));
    // Export's width follows its text, so it is asked for rather than fixed. The other parts up to
    // Export take 160 + 8 + 100 + 54 + 4 + 32 + 2 + 32 + 8 = 400, and 40 remain from its right
    // edge to that of settings, which makes 440 + e.
    const int e = exportPill.idealWidth();
    const int x0 = (1240 - (440 + e)) / 2 + 4;
    EXPECT_TRUE (exportPill.isVisible());
    EXPECT_EQ (bounds (Child::compare), juce::Rectangle<int> (x0, 14, 160, 34));
    EXPECT_EQ (header->outputBounds(), juce::Rectangle<int> (x0 + 168, 15, 100, 32));
    EXPECT_EQ (bounds (Child::exportButton), juce::Rectangle<int> (x0 + 168 + 100 + 54 + 4 + 32 + 2 + 32 + 8, 15, e, 32));
    EXPECT_EQ (bounds (Child::settings).getRight() - x0, 440 + e);
    EXPECT_EQ (bounds (Child::trim).getRight(), x0 - 8);
}

TEST_F (HeaderTest, CompactScalesTheWordmarkAndTagline)
{
    EXPECT_FLOAT_EQ (header->wordmarkBounds().getHeight(), 28.0f);
    EXPECT_FLOAT_EQ (header->taglineFontHeight(), 10.5f);
    header->setSize (1240, 52);
    header->setCompact (true);
    // Compact sizes are 0.86 of the full ones: 28 x 0.86 = 24.08, and 10.5 x 0.86 = 9.03 for the
    // tagline.
    EXPECT_FLOAT_EQ (header->wordmarkBounds().getHeight(), 24.08f);
    EXPECT_FLOAT_EQ (header->taglineFontHeight(), 9.03f);
    EXPECT_FLOAT_EQ (header->getBadgeArea().getRight(), 1216.0f) << "24 from the right";
}

/** The brightest pixel of an area of the image (in content units at `scale`). */
juce::Colour brightest (const juce::Image& image, juce::Rectangle<float> area, float scale)
{
    // Starts as transparent black with brightness 0, which is also the result for an empty area.
    // The brightest pixel stands for full ink, since pixels at a glyph's edge mix with the
    // background.
    juce::Colour best;
    const auto pixels = (area * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > best.getBrightness())
                best = image.getPixelAt (x, y);
    return best;
}

// The scales 1, 2, 2, 1 cover a first paint, a change of scale, a repeat at the same scale and a
// return to an earlier one.
TEST_F (HeaderTest, DrawsTheWordmarkInTheTextColourAndTheBadgeInTextSoftAtEveryScale)
{
    // The brand is drawn once into kept images; every paint, at whichever scale, shows them whole.
    for (const float scale : { 1.0f, 2.0f, 2.0f, 1.0f })
    {
        SCOPED_TRACE (scale);
        const auto image = header->createComponentSnapshot (header->getLocalBounds(), true, scale);
        EXPECT_TRUE (rev::ui::testing::near (brightest (image, header->wordmarkBounds(), scale), colour (Palette::text), 3))
            << brightest (image, header->wordmarkBounds(), scale).toDisplayString (true);
        EXPECT_TRUE (rev::ui::testing::near (brightest (image, header->getBadgeArea(), scale), colour (Palette::textSoft), 3))
            << brightest (image, header->getBadgeArea(), scale).toDisplayString (true);
    }
}

TEST_F (HeaderTest, EnablesExportOnlyForAProcessedResultThatMayBeExported)
{
    struct Case
    {
        const char* label;
        std::shared_ptr<const rev::StemSource> result;
        bool canExport;
        bool enabled;
    };
    const Case cases[] = {
        { "nothing yet", nullptr, true, false },
        { "the original alone", resultWith (false), true, false },
        { "processed", resultWith (true), true, true },
        { "processed, export not allowed", resultWith (true), false, false },
    };
    // Export shows only in the standalone layout, so the header is built again with a transport.
    model.values.hasTransport = true;
    make();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        model.values.source.result = c.result;
        model.values.canExport = c.canExport;
        header->tick();
        EXPECT_EQ (header->child (Child::exportButton).isEnabled(), c.enabled);
    }

    int opened = 0, settings = 0;
    header->onExport = [&opened]
    { ++opened; };
    header->onSettings = [&settings]
    { ++settings; };
    // The last case left a processed result with export disallowed, so this flag alone has to
    // change. The tick must come before the click, because a disabled button ignores triggerClick.
    model.values.canExport = true;
    header->tick();
    click (Child::exportButton);
    click (Child::settings);
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (settings, 1);
}

TEST_F (HeaderTest, UndoAndRedoNameTheirStepsInTheTooltips)
{
    struct Step
    {
        const char* label;
        std::function<void()> act;
        const char* undoTip;
        bool canUndo;
        const char* redoTip;
        bool canRedo;
    };
    // The rows run in order on one history, so each starts from the state the row before it left.
    // An open edit hides the size step from Undo without dropping it: closing the edit with
    // nothing changed brings the same step back and adds none. Replacing the scene clears both
    // directions.
    const Step steps[] = {
        { "nothing done", [] {}, "Nothing to undo", false, "Nothing to redo", false },
        { "a size change", [this]
          { model.editParam (0, StemRow::size, 120.0f); },
          "Undo Size change (Ctrl+Z)", true, "Nothing to redo", false },
        { "an edit open", [this]
          { model.beginEdit ("Mix change", false); },
          "Nothing to undo", false, "Nothing to redo", false },
        { "closed again", [this]
          { model.endEdit(); },
          "Undo Size change (Ctrl+Z)", true, "Nothing to redo", false },
        { "undone by the button", [this]
          { click (Child::undo); },
          "Nothing to undo", false, "Redo Size change (Ctrl+Y)", true },
        { "redone by the button", [this]
          { click (Child::redo); },
          "Undo Size change (Ctrl+Z)", true, "Nothing to redo", false },
        { "the scene replaced", [this]
          { model.history()->noteSceneReplaced(); },
          "Nothing to undo", false, "Nothing to redo", false },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.label);
        step.act();
        // The buttons take their tooltips and enablement from the history on the tick, so it has
        // to follow the action.
        header->tick();
        EXPECT_EQ (tooltip (Child::undo), step.undoTip);
        EXPECT_EQ (header->child (Child::undo).isEnabled(), step.canUndo);
        EXPECT_EQ (tooltip (Child::redo), step.redoTip);
        EXPECT_EQ (header->child (Child::redo).isEnabled(), step.canRedo);
    }
}

TEST_F (HeaderTest, WithoutAHistoryUndoAndRedoAreDisabled)
{
    // Made without sceneAndHistory, unlike the fixture's model, and its header has no onUndo or
    // onRedo set.
    FakeModel bare;
    Header alone (bare);
    alone.tick();
    for (const auto which : { Child::undo, Child::redo })
        EXPECT_FALSE (alone.child (which).isEnabled());
    EXPECT_EQ (dynamic_cast<juce::Button&> (alone.child (Child::undo)).getTooltip(), "Nothing to undo");
    EXPECT_EQ (dynamic_cast<juce::Button&> (alone.child (Child::redo)).getTooltip(), "Nothing to redo");
}

TEST_F (HeaderTest, DragsTheOutputLevelByTheLevelDragLawWithoutUndoSteps)
{
    struct Case
    {
        const char* label;
        float startDb;
        juce::Point<float> press;
        juce::Point<float> travel;
        bool shift;
        float expectedDb;
    };
    const auto inside = header->outputBounds().getCentre().toFloat();
    // Right and up raise the level, left and down lower it, by 0.1 dB a unit or 0.02 with Shift.
    // So 10 right and 5 down count as 5 units: 0.5 dB, or 0.1 with Shift. The limits cut off the
    // rest: 11 + 4 = 15 gives 12, and -20 - 8 = -28 gives -24.
    const Case cases[] = {
        { "10 right and 5 down", 0.0f, inside, { 10, 5 }, false, 0.5f },
        { "the same with Shift", 0.0f, inside, { 10, 5 }, true, 0.1f },
        { "30 up", -6.0f, inside, { 0, -30 }, false, -3.0f },
        { "stops at +12", 11.0f, inside, { 0, -40 }, false, 12.0f },
        { "stops at -24", -20.0f, inside, { -80, 0 }, false, -24.0f },
        { "travel rounds to whole units", 0.0f, inside, { 0.4f, -2.6f }, false, 0.3f },
        { "a press outside moves nothing", 3.0f, { 100, 30 }, { 0, -30 }, false, 3.0f },
    };
    SyntheticMouse mouse (*header);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Written straight to the values, so each case starts from its own level whatever the one
        // before it left.
        model.values.outputGainDb = c.startDb;
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        mouse.press (c.press);
        mouse.drag (c.press + c.travel);
        mouse.release (c.press + c.travel);
        EXPECT_NEAR (model.values.outputGainDb, c.expectedDb, 1.0e-4f);
        EXPECT_FALSE (header->isOutputDragging());
    }
    EXPECT_EQ (model.history()->numSteps(), 0) << "no undo steps";

    mouse.mods = {};
    // Clears what the drags recorded, so that an empty record below speaks for the outside
    // double-click alone.
    model.clearCalls();
    mouse.doubleClick ({ 100, 30 });
    EXPECT_TRUE (model.calls.empty()) << "a double-click outside the control";
    // The last case left the level at 3 dB, so the 0 expected here can come only from this
    // double-click.
    mouse.doubleClick (inside);
    EXPECT_EQ (model.values.outputGainDb, 0.0f);

    mouse.move (inside);
    EXPECT_TRUE (header->isOutputHovered());
    mouse.exit();
    EXPECT_FALSE (header->isOutputHovered());
}

TEST_F (HeaderTest, FollowsACompareChangeMadeElsewhereWithoutSettingIt)
{
    auto& compare = header->compareControl();
    EXPECT_EQ (compare.getSelected(), 1);
    EXPECT_FALSE (header->trimControl().isVisible());

    // Set on the values and not through the model's setter, so the record stays empty unless the
    // header itself calls setComparing. Item 0 is the original and item 1 the result.
    model.values.isComparing = true;
    header->tick();
    EXPECT_EQ (compare.getSelected(), 0);
    EXPECT_TRUE (header->trimControl().isVisible());
    model.values.isComparing = false;
    header->tick();
    EXPECT_EQ (compare.getSelected(), 1);
    EXPECT_FALSE (header->trimControl().isVisible());
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
}

/** The header on a window of its own under Xvfb, where the hidden trim leaves a fading copy. */
struct ShownHeaderTest : HeaderTest
{
    ShownHeaderTest()
    {
        // A component counts as showing only when it is on a window, so the fades are tested on a
        // header with a peer.
        header->addToDesktop (0);
        header->setVisible (true);
    }
    ~ShownHeaderTest() override
    {
        // The animator belongs to the desktop and outlives the test, so a fade still running is
        // stopped here, while the header exists; the base fixture destroys it afterwards. False
        // leaves components where they are instead of jumping to the end.
        animator.cancelAllAnimations (false);
        header->removeFromDesktop();
    }

    /** Children that are none of the header's own: the fading copies. */
    int copies()
    {
        int count = 0;
        // A fading copy is told by elimination: it has no component ID, is no button and is
        // neither the compare control nor the trim. A new child of the header that meets all of
        // this would be counted as a copy.
        for (auto* c : header->getChildren())
            if (c->getComponentID().isEmpty() && dynamic_cast<juce::Button*> (c) == nullptr && c != &header->compareControl()
                && c != &header->trimControl())
                ++count;
        return count;
    }

    juce::ComponentAnimator& animator = juce::Desktop::getInstance().getAnimator();
};

TEST_F (ShownHeaderTest, CompareOnFadesTheTrimInAndCompareOffHidesItAtOnceWhileACopyFades)
{
    ASSERT_NE (header->getPeer(), nullptr);
    auto& trim = header->trimControl();
    // Points are in the compare control's own coordinates. It is 190 x 34 here, so x = 40 lies in
    // the left half, x = 150 in the right, and y = 17 halfway down.
    SyntheticMouse compare (header->compareControl());

    compare.click ({ 40, 17 }); // "Original"
    EXPECT_EQ (model.calls, std::vector<juce::String>{ "setComparing 1" });
    EXPECT_TRUE (trim.isVisible());
    EXPECT_EQ (trim.getAlpha(), 0.0f) << "starts transparent";
    ASSERT_TRUE (animator.isAnimating (&trim));
    EXPECT_EQ (animator.getComponentDestination (&trim), trim.getBounds()) << "fades in place";
    // True jumps to the end of the fade, so its final state is checked without waiting for it.
    animator.cancelAnimation (&trim, true);
    EXPECT_EQ (trim.getAlpha(), 1.0f) << "the fade ends opaque";

    model.clearCalls();
    compare.click ({ 150, 17 }); // "Corvane"
    EXPECT_EQ (model.calls, std::vector<juce::String>{ "setComparing 0" });
    EXPECT_FALSE (trim.isVisible()) << "hidden at once";
    // The animation is still registered under the trim, although the copy is what is seen fading.
    // That is why cancelling it by the trim's address also removes the copy.
    EXPECT_TRUE (animator.isAnimating (&trim));
    EXPECT_EQ (copies(), 1) << "a copy fades where the trim was";
    animator.cancelAnimation (&trim, true);
    EXPECT_EQ (copies(), 0);
    EXPECT_FALSE (trim.isVisible());

    model.clearCalls();
    // A tick after the click must neither bring the trim back nor send the choice to the model a
    // second time.
    header->tick();
    EXPECT_FALSE (trim.isVisible()) << "the tick agrees with the model";
    EXPECT_TRUE (model.calls.empty());
}
} // namespace
