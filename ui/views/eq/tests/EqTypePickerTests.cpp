/*
 * Checks the picker for a band's type, slope and actions, and the small glyph path drawn for each
 * type. The pickers are built directly with a type, a slope, an on flag, a has-band flag and a
 * height limit, then judged by the areas they give their items. Mouse tests aim at the centre of
 * such an area and read what the callbacks report, so layout and hit testing are checked against
 * each other. One test paints into an image and looks at a single pixel.
 */
#include "ui/views/eq/EqTypePicker.h"

#include "ui/views/eq/BandTypeGlyph.h"

#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
// Type numbers as the picker takes them, which are also the item ids of the rows.
constexpr int bell = 0, lowCut = 3;

// Ids 0 to 5 are the type rows and 100 plus the slope is a slope chip, so 148 is the 48 dB one. An
// item that is not on offer has an empty area and no useful centre.
juce::Point<float> centreOf (const EqTypePicker& picker, int id)
{
    return picker.itemArea (id).getCentre().toFloat();
}

// Writes every callback into one list, so a single comparison covers which callbacks ran, with
// what value and in what order.
struct Reports
{
    juce::StringArray lines;

    // The callbacks hold a pointer to this object, so it has to stay alive while the picker can
    // still report.
    void attach (EqTypePicker& picker)
    {
        picker.onType = [this] (EqType t)
        { lines.add ("type " + juce::String (static_cast<int> (t))); };
        picker.onSlope = [this] (int s)
        { lines.add ("slope " + juce::String (s)); };
        picker.onToggle = [this]
        { lines.add ("toggle"); };
        picker.onDelete = [this]
        { lines.add ("delete"); };
    }
};
} // namespace

TEST (BandTypeGlyph, KeepsEveryTypeInsideItsBoxAndDrawsNothingForAnUnknownType)
{
    const juce::Rectangle<float> box (5.0f, 4.0f, 30.0f, 14.0f);
    for (int type = 0; type < 6; ++type)
    {
        const auto bounds = bandTypeGlyphPath (type, box).getBounds();
        EXPECT_FALSE (bounds.isEmpty()) << type;
        EXPECT_TRUE (box.contains (bounds)) << type;
    }
    EXPECT_TRUE (bandTypeGlyphPath (6, box).isEmpty());
    EXPECT_TRUE (bandTypeGlyphPath (-1, box).isEmpty());
    // Measured from the box's top at 4, the low cut's lowest point is 4 + 0.88 x 14 = 16.32, still
    // inside the box that ends at 18.
    EXPECT_NEAR (bandTypeGlyphPath (3, box).getBounds().getBottom(), 4.0f + 0.88f * 14.0f, 1e-3f) << "a low cut starts at the bottom";
}

TEST (EqTypePicker, FitsItsRowsToTheHeightItIsGiven)
{
    struct Case
    {
        const char* label;
        int type;
        bool hasBand;
        int maxHeight;
        int rowHeight;
    };
    // A row gets a sixth of what the fixed parts leave, rounded down and held in 26..34. For the
    // cut band at 400 these are 24 above, 38 for slopes, 40 for actions and 6 below: (400 - 108) /
    // 6 gives 48, held at 34. At 200 it gives 15, raised to 26, so the picker ends up 264 high and
    // exceeds the limit it was given. A limit of 0 means none.
    const Case cases[] = {
        { "no limit", bell, true, 0, 34 },
        { "cut band, 400 high: 48 clamped to 34", lowCut, true, 400, 34 },
        { "no band, 250 high: 36 clamped to 34", bell, false, 250, 34 },
        { "cut band, 200 high: 15 raised to 26", lowCut, true, 200, 26 },
        { "bell band, 250 high: 30", bell, true, 250, 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const EqTypePicker picker (c.type, 24, true, c.hasBand, c.maxHeight);
        EXPECT_EQ (picker.itemArea (0), juce::Rectangle<int> (6, 24, 220, c.rowHeight));
        EXPECT_EQ (picker.itemArea (5).getY(), 24 + 5 * c.rowHeight);
        const int bottom = 24 + 6 * c.rowHeight + (c.type == lowCut ? 38 : 0) + (c.hasBand ? 40 : 0);
        EXPECT_EQ (picker.getWidth(), 232);
        EXPECT_EQ (picker.getHeight(), bottom + 6);
    }
}

TEST (EqTypePicker, OffersSlopesOnlyForCutsAndActionsOnlyForABand)
{
    const EqTypePicker bellBand (bell, 24, true, true, 0);
    EXPECT_TRUE (bellBand.slopeSection().isEmpty());
    EXPECT_TRUE (bellBand.itemArea (112).isEmpty());
    // Six rows of 34 make 204, so the rows end at 228 and the button starts 12 below them.
    EXPECT_EQ (bellBand.itemArea (EqTypePicker::toggleId), juce::Rectangle<int> (6, 24 + 204 + 12, 107, 26));
    EXPECT_EQ (bellBand.title(), "Band type");

    const EqTypePicker cutBand (lowCut, 48, true, true, 0);
    EXPECT_EQ (cutBand.slopeSection(), juce::Rectangle<int> (6, 236, 220, 30));
    // Chips are 70 wide and 74 apart. The one for 24 is second, at 6 + 74 = 80, and the one for 48
    // is third, at 154.
    EXPECT_EQ (cutBand.itemArea (124), juce::Rectangle<int> (80, 238, 70, 26));
    EXPECT_EQ (cutBand.itemArea (148).getX(), 154);
    EXPECT_EQ (cutBand.actionSection().getY(), 228 + 38 + 10);

    const EqTypePicker newBand (bell, 24, true, false, 0);
    EXPECT_EQ (newBand.title(), "Add a band");
    EXPECT_TRUE (newBand.actionSection().isEmpty());
    EXPECT_TRUE (newBand.itemArea (EqTypePicker::deleteId).isEmpty());
}

TEST (EqTypePicker, ReportsTheClickedItemAndIgnoresAReleaseOutsideEveryItem)
{
    EqTypePicker picker (lowCut, 24, false, true, 0);
    Reports reports;
    reports.attach (picker);
    testing::SyntheticMouse mouse (picker);

    // The rows end at x = 226, so this click is on the picker's right margin.
    mouse.click ({ 229.0f, 100.0f });
    mouse.click ({ 100.0f, 237.0f }); // between the separator and the chips
    EXPECT_TRUE (reports.lines.isEmpty());

    // The clicks are out of layout order on purpose: the list must follow the clicks.
    mouse.click (centreOf (picker, 148));
    mouse.click (centreOf (picker, 5));
    mouse.click (centreOf (picker, EqTypePicker::toggleId));
    mouse.click (centreOf (picker, EqTypePicker::deleteId));
    EXPECT_EQ (reports.lines.joinIntoString (", "), "slope 48, type 5, toggle, delete");
}

TEST (EqTypePicker, NamesTheSwitchAfterWhatItWouldDo)
{
    EXPECT_EQ (EqTypePicker (bell, 24, true, true, 0).toggleText(), "Bypass");
    EXPECT_EQ (EqTypePicker (bell, 24, false, true, 0).toggleText(), "Turn on");
}

TEST (EqTypePicker, HoversItemsWithThePointingHand)
{
    EqTypePicker picker (bell, 24, true, true, 0);
    testing::SyntheticMouse mouse (picker);
    mouse.move (centreOf (picker, 2));
    EXPECT_EQ (picker.hoveredItem(), 2);
    EXPECT_EQ (picker.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    mouse.move ({ 229.0f, 2.0f });
    // -1 stands for no item, and the cursor has to go back to normal with it.
    EXPECT_EQ (picker.hoveredItem(), -1);
    EXPECT_EQ (picker.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));
}

TEST (EqTypePicker, MarksTheBandsTypeWithTheAccentBarAndNoRowWithoutABand)
{
    LookAndFeel laf;
    // Colours are compared with the palette, so the picker is painted with the app's look. The
    // default must be reset before laf goes out of scope, or JUCE would be left with a default
    // that no longer exists.
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    const auto markerPixel = [] (const EqTypePicker& picker, int row)
    {
        juce::Image image (juce::Image::ARGB, picker.getWidth(), picker.getHeight(), true);
        juce::Graphics g (image);
        // paintEntireComponent is not const, while the pickers here are.
        const_cast<EqTypePicker&> (picker).paintEntireComponent (g, false);
        const auto r = picker.itemArea (row);
        // Samples 3 units in from the row's left edge at half its height, where the accent bar is
        // drawn.
        return image.getPixelAt (r.getX() + 3, r.getCentreY());
    };

    const EqTypePicker withBand (2, 24, true, true, 0);
    EXPECT_EQ (markerPixel (withBand, 2), colour (Palette::accent));
    EXPECT_NE (markerPixel (withBand, 1), colour (Palette::accent));

    // The type is still 2, but without a band nothing is chosen yet, so that row must stay
    // unmarked.
    const EqTypePicker withoutBand (2, 24, true, false, 0);
    EXPECT_NE (markerPixel (withoutBand, 2), colour (Palette::accent));
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
} // namespace rev::ui
