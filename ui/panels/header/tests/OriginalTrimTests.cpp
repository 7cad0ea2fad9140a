/*
 * Drives a trim control with synthetic mouse input over a fake model and checks the resulting dB
 * value, tooltip text and drawn pixels. The control and the test share the model: the test writes
 * the trim there, acts on the control, then reads the model or the control back. Layout is judged
 * from a snapshot, by measuring which columns hold ink.
 */
#include "core/scene/UndoHistory.h"
#include "ui/panels/header/OriginalTrim.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

namespace
{
using rev::ui::FakeModel;
using rev::ui::OriginalTrim;
using rev::ui::testing::SyntheticMouse;

// The tooltip writes negative values with the Unicode minus U+2212, so an expected text with an
// ASCII hyphen would not match.
const juce::String minus = juce::String::charToString (static_cast<juce::juce_wchar> (0x2212));

// Member order matters: the trim is built on the model and the mouse on the trim, so each must
// exist before the next and outlive it.
struct OriginalTrimTest : ::testing::Test
{
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    OriginalTrim trim{ model };
    SyntheticMouse mouse{ trim };

    OriginalTrimTest() { trim.setSize (104, 32); }

    /** The leftmost and rightmost inked columns. */
    juce::Range<int> inkColumns()
    {
        // At scale 1 a snapshot pixel is a component pixel, so the columns compare directly with
        // widths and paddings.
        const auto ink = rev::ui::testing::inkedBounds (trim.createComponentSnapshot (trim.getLocalBounds(), true, 1.0f));
        return { ink.getX(), ink.getRight() };
    }
};

TEST_F (OriginalTrimTest, DragsChangeTheTrimByTheLevelDragLawWithoutUndoSteps)
{
    struct Case
    {
        const char* label;
        float startDb;
        juce::Point<float> travel;
        bool shift;
        float expectedDb;
    };
    // Right and up add, left and down subtract: 0.1 dB a pixel, 0.02 dB with Shift. From -2 dB, 40
    // right and 10 up give 50 * 0.1 = 5, hence 3 dB. Each axis is rounded before they combine: 2.6
    // right and 0.4 down count as 3 and 0, giving 0.3, where rounding the sum 2.2 would give 0.2.
    const Case cases[] = {
        { "30 up", 0.0f, { 0, -30 }, false, 3.0f },
        { "30 up with Shift", 0.0f, { 0, -30 }, true, 0.6f },
        { "40 right and 10 up", -2.0f, { 40, -10 }, false, 3.0f },
        { "20 down", 1.0f, { 0, 20 }, false, -1.0f },
        { "stops at +12", 10.0f, { 0, -30 }, false, 12.0f },
        { "stops at -24", -20.0f, { -30, 30 }, false, -24.0f },
        { "travel rounds to whole units", 0.0f, { 2.6f, 0.4f }, false, 0.3f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        model.values.originalTrimDb = c.startDb;
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        const juce::Point<float> from (50, 16);
        mouse.press (from);
        mouse.drag (from + c.travel);
        EXPECT_TRUE (trim.isDragging());
        mouse.release (from + c.travel);
        EXPECT_FALSE (trim.isDragging());
        EXPECT_NEAR (model.values.originalTrimDb, c.expectedDb, 1.0e-4f);
    }
    EXPECT_EQ (model.history()->numSteps(), 0);

    mouse.mods = {};
    // The last drag left 0.3 dB, so the reset has a value to change.
    mouse.doubleClick ({ 50, 16 });
    EXPECT_EQ (model.values.originalTrimDb, 0.0f) << "a double-click sets 0 dB";
}

TEST_F (OriginalTrimTest, TheTooltipGivesTheTrimAndIsRebuiltOnlyWhenItMoves)
{
    model.values.originalTrimDb = -3.5f;
    trim.refresh();
    EXPECT_EQ (trim.getTooltip(), "Original trim: " + minus
                                      + "3.5 dB. Sets the original's level while you compare, so you can match it to Corvane. It "
                                        "changes only what you hear on Original. Drag to adjust, double-click for 0 dB.");
    // A marker text shows whether refresh() rebuilt the tooltip: it must survive while the value
    // stays -3.5 and be replaced once the value moves.
    trim.setTooltip ("kept");
    trim.refresh();
    EXPECT_EQ (trim.getTooltip(), "kept") << "unchanged value, tooltip left alone";
    model.values.originalTrimDb = 0.0f;
    trim.refresh();
    EXPECT_TRUE (trim.getTooltip().startsWith ("Original trim: 0.0 dB. "));
}

TEST_F (OriginalTrimTest, ShowsTheLabelWhereItFitsElseTheValueAloneCentred)
{
    struct Case
    {
        int width;
        int padding;
        bool fits;
    };
    // 104 is the narrowest width here with the wide inset; one pixel less drops it to 6 with the
    // label still shown, and 60 leaves room for the value only.
    const Case cases[] = { { 104, 10, true }, { 103, 6, true }, { 60, 6, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        trim.setSize (c.width, 32);
        EXPECT_EQ (trim.labelPadding(), c.padding);
        EXPECT_EQ (trim.fitsLabel(), c.fits);
        const auto ink = inkColumns();
        if (c.fits)
        {
            EXPECT_NEAR (ink.getStart(), c.padding, 1) << "\"Trim\" starts at the inset";
            EXPECT_NEAR (c.width - ink.getEnd(), c.padding, 1) << "the value ends at the inset";
        }
        else
        {
            // Equal margins left and right mean centred, whatever the width of the text.
            EXPECT_NEAR (ink.getStart(), c.width - ink.getEnd(), 1) << "the value alone, centred";
        }
    }
}
} // namespace
