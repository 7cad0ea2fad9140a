/*
 * Checks the shell widgets without a window: the segmented control, the tab bar, the update notice
 * and the pill button. A test builds a widget, gives it a size where layout matters, drives it
 * through setters or a SyntheticMouse, and then reads back its state, its recorded callbacks or a
 * painted image. Sizes have to be set before events or painting, because hit areas and pixels
 * follow from them. Tests share only the small helpers at the top, so they can run in any order.
 */
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"
#include "ui/shell/widgets/TabBar.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/shell/widgets/UpdateNotice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using rev::ui::testing::SyntheticMouse;
namespace Palette = rev::ui::Palette;

// Paints into an image that starts fully transparent, so the alpha of a pixel shows how opaque the
// component itself drew there. Passing false keeps the component's own alpha in effect.
juce::Image paintOf (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

// Compares red, green and blue only; alpha is left out, so a test that cares about it must check
// it separately. The tolerance absorbs rounding in 8-bit blending.
void expectColourNear (juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    EXPECT_NEAR (actual.getRed(), expected.getRed(), tolerance) << actual.toDisplayString (true) << " for " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), tolerance) << actual.toDisplayString (true) << " for " << expected.toDisplayString (true);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), tolerance) << actual.toDisplayString (true) << " for " << expected.toDisplayString (true);
}

// The callbacks that watch installs capture this record's address, so it must stay in place,
// neither copied nor moved, for as long as the control receives events.
struct SegmentedRecord
{
    std::vector<int> changes, hovers;

    void watch (rev::ui::Segmented& control)
    {
        control.onChange = [this] (int index)
        { changes.push_back (index); };
        control.onHover = [this] (int index)
        { hovers.push_back (index); };
    }
};

TEST (Segmented, FindsTheItemUnderThePointerByEqualShares)
{
    struct Case
    {
        int width, x, item;
    };
    // Three items share 300 units, so 99 is still item 0 and 100 starts item 1. Positions outside
    // clamp to the nearest end (-20 gives 0, 400 gives 2), and widths of 1 and 0 must still give a
    // valid item.
    const Case cases[] = {
        { 300, 0, 0 },
        { 300, 99, 0 },
        { 300, 100, 1 },
        { 300, 299, 2 },
        { 300, 400, 2 },
        { 300, -20, 0 },
        { 1, 0, 0 },
        { 1, 1, 2 },
        { 0, 1, 2 },
    };
    rev::ui::Segmented control ({ "Low", "Medium", "High" });
    for (const auto& c : cases)
    {
        control.setSize (c.width, 30);
        EXPECT_EQ (control.itemAt (c.x), c.item) << "width " << c.width << ", x " << c.x;
    }
}

TEST (Segmented, AClickOnTheSelectedOrADisabledItemCallsNothing)
{
    rev::ui::Segmented control ({ "Low", "Medium", "High" });
    control.setSize (300, 30);
    control.setItemEnabled (2, false, "Needs the high model");
    SegmentedRecord record;
    record.watch (control);
    SyntheticMouse mouse (control);

    // Item 0 is selected from the start, and x 250 falls in disabled item 2 (200 to 299), so
    // neither click may reach onChange.
    mouse.click ({ 50, 15 });
    mouse.click ({ 250, 15 });
    EXPECT_TRUE (record.changes.empty());
    EXPECT_EQ (control.getSelected(), 0);

    mouse.click ({ 150, 15 });
    EXPECT_EQ (record.changes, std::vector<int> ({ 1 }));
    EXPECT_EQ (control.getSelected(), 1);

    control.setSelected (2);
    EXPECT_EQ (record.changes.size(), 1u) << "setSelected never reports";
}

TEST (Segmented, AHoveredDisabledItemShowsItsOwnTooltip)
{
    rev::ui::Segmented control ({ "Low", "Medium", "High" });
    control.setSize (300, 30);
    control.setTooltip ("How hard to work");
    control.setItemEnabled (2, false, "Needs the high model");
    SegmentedRecord record;
    record.watch (control);
    SyntheticMouse mouse (control);

    mouse.move ({ 250, 15 });
    EXPECT_EQ (control.getTooltip(), "Needs the high model");
    // Moving from 250 to 260 stays inside item 2 and adds no report. Item 1, then the first exit
    // (-1), are changes; the second exit is not, which leaves 2, 1, -1.
    mouse.move ({ 260, 15 });
    mouse.move ({ 150, 15 });
    EXPECT_EQ (control.getTooltip(), "How hard to work");
    mouse.exit();
    mouse.exit();
    EXPECT_EQ (record.hovers, std::vector<int> ({ 2, 1, -1 })) << "only changes are reported";

    control.setItemEnabled (2, true, {});
    mouse.move ({ 250, 15 });
    EXPECT_EQ (control.getTooltip(), "How hard to work");
}

TEST (Segmented, WithoutItemsHoversNothingAndIgnoresClicks)
{
    rev::ui::Segmented control ({});
    control.setSize (200, 30);
    SegmentedRecord record;
    record.watch (control);
    SyntheticMouse mouse (control);

    mouse.move ({ 20, 10 });
    mouse.click ({ 20, 10 });
    EXPECT_EQ (control.itemAt (20), -1);
    EXPECT_EQ (control.getHover(), -1);
    EXPECT_TRUE (record.changes.empty());
    EXPECT_TRUE (record.hovers.empty());
    // Nothing is compared here: painting with no items just has to complete.
    paintOf (control);
}

TEST (Segmented, FillsTheSelectedCellWithTheBrightenedCard)
{
    rev::ui::Segmented control ({ "Low", "Medium", "High" });
    control.setSize (300, 30);
    control.setSelected (1);
    const auto image = paintOf (control);
    // x 120 lies in the selected cell (100 to 199) and x 20 in an unselected one, which shows the
    // well behind it.
    expectColourNear (image.getPixelAt (120, 6), juce::Colour (Palette::card).brighter (0.15f));
    expectColourNear (image.getPixelAt (20, 6), juce::Colour (Palette::well));
}

TEST (TabBar, AClickUpToEightUnitsBesideATabSelectsIt)
{
    rev::ui::TabBar tabs ({ "Room", "EQ", "Transients" });
    tabs.setSize (400, 30);
    std::vector<int> changes;
    tabs.onChange = [&changes] (int index)
    { changes.push_back (index); };

    const auto eq = tabs.tabBounds (1);
    EXPECT_EQ (eq.getX(), tabs.tabBounds (0).getWidth() - 4 + 30);
    // Three tabs have indices 0 to 2, so index 3 must give an empty rectangle.
    EXPECT_TRUE (tabs.tabBounds (3).isEmpty());

    struct Case
    {
        int x;
        int tab;
    };
    // For a tab spanning 86 to 120, 78 and 127 hit while 77 and 129 miss. The right edge is
    // exclusive, so +7 is already the eighth unit beyond the tab.
    const Case cases[] = {
        { eq.getX() - 8, 1 },
        { eq.getRight() + 7, 1 },
        { eq.getX() - 9, -1 },
        { eq.getRight() + 9, -1 },
        { eq.getCentreX(), 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (tabs.lastTabAt ({ c.x, 15 }), c.tab) << "x " << c.x;

    SyntheticMouse mouse (tabs);
    mouse.click ({ static_cast<float> (eq.getX() - 8), 15.0f });
    EXPECT_EQ (changes, std::vector<int> ({ 1 }));
    mouse.click ({ static_cast<float> (eq.getCentreX()), 15.0f });
    EXPECT_EQ (changes.size(), 1u) << "a click on the selected tab does nothing";
}

TEST (TabBar, ShowsTheHoveredTabsTooltip)
{
    rev::ui::TabBar tabs ({ "Room", "EQ" });
    tabs.setSize (300, 30);
    tabs.tabTooltips = { "The room", "The EQ" };
    SyntheticMouse mouse (tabs);
    // No tab is hovered before the first move, so there is no tooltip yet; leaving the tabs for x
    // 290 must clear it again.
    EXPECT_EQ (tabs.getTooltip(), "");
    mouse.move ({ static_cast<float> (tabs.tabBounds (1).getCentreX()), 15.0f });
    EXPECT_EQ (tabs.getTooltip(), "The EQ");
    mouse.move ({ 290.0f, 15.0f });
    EXPECT_EQ (tabs.getTooltip(), "");
}

TEST (UpdateNotice, HidesWhileEmptyAndReportsOnlyChanges)
{
    rev::ui::UpdateNotice notice;
    EXPECT_FALSE (notice.isVisible());
    EXPECT_EQ (notice.getTooltip(), "A newer version of Corvane is out. Click to open its download page.");

    // setText returns whether the text changed. The notice starts empty, so setting an empty text
    // is no change.
    EXPECT_FALSE (notice.setText ({}));
    EXPECT_TRUE (notice.setText ("Corvane 1.02 is out"));
    EXPECT_TRUE (notice.isVisible());
    EXPECT_FALSE (notice.setText ("Corvane 1.02 is out"));
    EXPECT_TRUE (notice.setText ({}));
    EXPECT_FALSE (notice.isVisible());
}

TEST (Pill, IdealWidthFitsTheTextWithRoomForTheIcon)
{
    // With a text 31.6 wide, the pill widths truncate after adding (79 with the third argument, 59
    // without), while textButtonWidth rounds the text up first: 32 + 35 = 67.
    const auto textWidth = rev::ui::textWidth (rev::ui::buttonFont(), "Reset");
    EXPECT_EQ (rev::ui::Pill ("Reset", rev::ui::Pill::secondary, 3).idealWidth(), static_cast<int> (textWidth + 48.0f));
    EXPECT_EQ (rev::ui::Pill ("Reset").idealWidth(), static_cast<int> (textWidth + 28.0f));
    EXPECT_EQ (rev::ui::textButtonWidth (rev::ui::Pill ("Reset")), static_cast<int> (std::ceil (textWidth)) + 35);
}

TEST (Pill, ADisabledPillFadesItsFill)
{
    rev::ui::Pill pill ("Export", rev::ui::Pill::primary);
    pill.setSize (100, 30);
    expectColourNear (paintOf (pill).getPixelAt (4, 15), juce::Colour (Palette::accent));
    pill.setEnabled (false);
    const auto faded = paintOf (pill).getPixelAt (4, 15);
    // 102 is 0.4 of 255. The fade shows up in alpha because paintOf draws over transparency.
    EXPECT_NEAR (faded.getAlpha(), 102, 2);
}
} // namespace
