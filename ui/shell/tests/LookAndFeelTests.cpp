/*
 * Paints LookAndFeel's drawing methods into off-screen images and reads single pixels back to
 * compare them with palette colours. onBlack() gives each drawing an opaque ground, overBlack()
 * computes how a translucent palette colour should look there, and near() absorbs rounding. The
 * font and tooltip size checks query the object directly and paint nothing. Each test builds its
 * own LookAndFeel, and the focus test also needs a real window that can take the keyboard.
 */
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/look/Palette.h"

#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
using testing::near;

// Paints over an opaque black ground, so a translucent colour reads as its alpha times its RGB.
template <typename Paint>
juce::Image onBlack (int width, int height, Paint&& paint)
{
    // Capturing the arguments by reference works because paintedImage() calls the lambda before it
    // returns. The fill has to come first, or it would cover the drawing.
    return testing::paintedImage (width, height, [&] (juce::Graphics& g)
                                  {
                                      g.fillAll (juce::Colours::black);
                                      paint (g); });
}

// The expected pixel for a palette colour drawn at this alpha on that ground: each channel keeps
// about alpha / 255 of its value, so 0x21 (33) leaves roughly 13 percent.
juce::Colour overBlack (juce::uint32 argb, juce::uint8 alpha)
{
    return juce::Colours::black.overlaidWith (colour (argb, alpha));
}

TEST (LookAndFeel, PaintsItsSurfacesInThePalette)
{
    LookAndFeel look;
    juce::TextEditor editor;
    struct Case
    {
        const char* name;
        std::function<void (juce::Graphics&)> paint;
        juce::Point<int> pixel;
        juce::Colour expected;
    };
    // Row 0 of the menu and row 27 of the 28-high tooltip are frame, the centres are fill, and row
    // 4 is the middle of the 9-high separator. The frame is translucent and lies on the raised
    // fill, hence raised overlaid with text instead of overBlack().
    const Case cases[] = {
        { "popup menu", [&] (juce::Graphics& g)
          { look.drawPopupMenuBackground (g, 100, 60); },
          { 50, 30 },
          colour (Palette::raised) },
        { "popup menu frame", [&] (juce::Graphics& g)
          { look.drawPopupMenuBackground (g, 100, 60); },
          { 50, 0 },
          colour (Palette::raised).overlaidWith (colour (Palette::text, 0x2b)) },
        { "text editor", [&] (juce::Graphics& g)
          { look.fillTextEditorBackground (g, 100, 30, editor); },
          { 50, 15 },
          colour (Palette::well) },
        { "tooltip", [&] (juce::Graphics& g)
          { look.drawTooltip (g, "", 100, 28); },
          { 50, 14 },
          colour (Palette::raised) },
        { "tooltip frame", [&] (juce::Graphics& g)
          { look.drawTooltip (g, "", 100, 28); },
          { 50, 27 },
          colour (Palette::raised).overlaidWith (colour (Palette::text, 0x2b)) },
        { "separator", [&] (juce::Graphics& g)
          { look.drawPopupMenuItem (g, { 0, 0, 100, 9 }, true, true, false, false, false, {}, {}, nullptr, nullptr); },
          { 50, 4 },
          overBlack (Palette::text, 0x18) },
        { "separator's margin", [&] (juce::Graphics& g)
          { look.drawPopupMenuItem (g, { 0, 0, 100, 9 }, true, true, false, false, false, {}, {}, nullptr, nullptr); },
          { 5, 4 },
          juce::Colours::black },
        { "ticked item's dot", [&] (juce::Graphics& g)
          { look.drawPopupMenuItem (g, { 0, 0, 100, 24 }, false, true, false, true, false, "x", {}, nullptr, nullptr); },
          { 9, 12 },
          colour (Palette::accent) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = onBlack (100, 60, c.paint);
        const auto pixel = image.getPixelAt (c.pixel.x, c.pixel.y);
        EXPECT_TRUE (near (pixel, c.expected)) << pixel.toDisplayString (true) << " for " << c.expected.toDisplayString (true);
    }
}

TEST (LookAndFeel, ScrollBarDrawsOnlyItsInsetThumbBrighterUnderTheMouse)
{
    LookAndFeel look;
    juce::ScrollBar bar (true);
    // Paints a thumb that starts at 20 and is 30 long, so it covers 20 to 50 along the bar.
    const auto thumb = [&] (bool vertical, bool over, bool down)
    {
        return onBlack (100, 100, [&] (juce::Graphics& g)
                        { look.drawScrollbar (g, bar, 0, 0, 10, 100, vertical, 20, 30, over, down); });
    };
    const auto idle = thumb (true, false, false);
    EXPECT_EQ (testing::inkedBounds (idle).getWidth(), 100); // the black ground
    EXPECT_TRUE (near (idle.getPixelAt (5, 35), overBlack (Palette::text, 0x21)));
    // Two points beside the thumb show its side insets, and rows 19 and 51 lie just beyond its
    // ends.
    for (const auto& outside : { juce::Point<int> (1, 35), juce::Point<int> (8, 35), juce::Point<int> (5, 19), juce::Point<int> (5, 51) })
        EXPECT_EQ (idle.getPixelAt (outside.x, outside.y), juce::Colours::black) << outside.toString();
    // Hovering raises the alpha from 0x21 to 0x38; a press wins over the hover and gives 0x4c.
    EXPECT_TRUE (near (thumb (true, true, false).getPixelAt (5, 35), overBlack (Palette::text, 0x38)));
    EXPECT_TRUE (near (thumb (true, true, true).getPixelAt (5, 35), overBlack (Palette::text, 0x4c)));
    // Horizontal: along x from thumb start + 1, inset 3 from the top.
    const auto across = onBlack (100, 100, [&] (juce::Graphics& g)
                                 { look.drawScrollbar (g, bar, 0, 0, 100, 10, false, 20, 30, false, false); });
    EXPECT_TRUE (near (across.getPixelAt (35, 5), overBlack (Palette::text, 0x21)));
    EXPECT_EQ (across.getPixelAt (35, 1), juce::Colours::black);
}

TEST (LookAndFeel, DefaultSansSerifFontsResolveToArchivo)
{
    LookAndFeel look;
    struct Case
    {
        const char* name;
        juce::Font font;
        const char* style;
    };
    // Bold is served by the SemiBold face, and italic falls back to the upright Regular.
    const Case cases[] = {
        { "plain", juce::Font (juce::FontOptions (14.0f)), "Regular" },
        { "bold", juce::Font (juce::FontOptions (14.0f, juce::Font::bold)), "SemiBold" },
        { "italic", juce::Font (juce::FontOptions (14.0f, juce::Font::italic)), "Regular" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto typeface = look.getTypefaceForFont (c.font);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), "Archivo");
        EXPECT_EQ (typeface->getStyle(), c.style);
    }
    // A font that asks for the serif family by name must not be replaced by the shared Archivo
    // Regular typeface.
    const auto serif = look.getTypefaceForFont (juce::Font (juce::FontOptions (juce::Font::getDefaultSerifFontName(), 14.0f, 0)));
    EXPECT_NE (serif.get(), Fonts::get().typeface (archivoRegular).get());
}

TEST (LookAndFeel, TooltipIsOneLineWideUpTo320AndGrowsALinePer300Units)
{
    LookAndFeel look;
    // The expected sizes derive from measured text, so this has to use the tooltip's own font
    // settings.
    const auto width = [] (const juce::String& text)
    { return juce::GlyphArrangement::getStringWidth (font (archivoRegular, 11.5f, 0.01f), text); };
    juce::String longText;
    // Builds text between 620 and 900 wide, which needs three lines at 300 per line. One line
    // makes a 28-high box and each further line adds 16, so the height is 28 + 2 * 16 = 60.
    while (width (longText) < 620.0f)
        longText << "wide ";
    ASSERT_LT (width (longText), 900.0f);
    // The box is centred on the mouse and starts 18 below it: x = 1000 - 320 / 2 = 840, y = 518.
    // At (1990, 990) that would give (1830, 1008), so it is pulled back to 2000 - 320 = 1680 and
    // 1000 - 60 = 940.
    const juce::Rectangle<int> screen (0, 0, 2000, 1000);
    EXPECT_EQ (look.getTooltipBounds (longText, { 1000, 500 }, screen), juce::Rectangle<int> (840, 518, 320, 60));

    const juce::String shortText ("Solo");
    const auto shortWidth = static_cast<int> (std::floor (width (shortText))) + 24;
    EXPECT_EQ (look.getTooltipBounds (shortText, { 1000, 500 }, screen),
               juce::Rectangle<int> (1000 - shortWidth / 2, 518, shortWidth, 28));
    // Kept inside the parent area near its corner.
    EXPECT_EQ (look.getTooltipBounds (longText, { 1990, 990 }, screen), juce::Rectangle<int> (1680, 940, 320, 60));
}

TEST (LookAndFeel, InactiveHighlightedMenuItemHasNoHighlightAndDimText)
{
    LookAndFeel look;
    const juce::Rectangle<int> area (0, 0, 160, 24);
    // Both images are drawn as highlighted; only the active flag differs.
    const auto item = [&] (bool active)
    {
        return onBlack (160, 24, [&] (juce::Graphics& g)
                        { look.drawPopupMenuItem (g, area, false, active, true, false, false, "Mmmm", {}, nullptr, nullptr); });
    };
    // The strongest red value stands for the text colour, since antialiased edges only darken
    // towards the ground.
    const auto brightest = [] (const juce::Image& image)
    {
        int most = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                most = std::max (most, static_cast<int> (image.getPixelAt (x, y).getRed()));
        return most;
    };
    const auto inactive = item (false);
    // This pixel lies inside the highlight area but off the text. The text itself may fall up to
    // 20 short of textDim, because thin antialiased strokes need not reach full coverage.
    EXPECT_EQ (inactive.getPixelAt (6, 3), juce::Colours::black);
    EXPECT_LE (brightest (inactive), colour (Palette::textDim).getRed() + 2);
    EXPECT_GT (brightest (inactive), colour (Palette::textDim).getRed() - 20);

    const auto active = item (true);
    EXPECT_TRUE (near (active.getPixelAt (6, 3), overBlack (Palette::text, 0x12)));
    EXPECT_GT (brightest (active), colour (Palette::textSoft).getRed());
}

// Needs a window: the outline follows the keyboard focus of the editor or any child of it.
TEST (LookAndFeel, FocusedTextEditorDrawsTheBrighterOutline)
{
    // Declared before the editor so that it outlives it, even if an assertion ends the test before
    // the reset below.
    LookAndFeel look;
    juce::TextEditor editor;
    editor.setLookAndFeel (&look);
    editor.setBounds (0, 0, 120, 30);
    // A component can take the keyboard focus only while it is showing in a window.
    editor.addToDesktop (0);
    editor.setVisible (true);
    // Repaints on every call, so each reading reflects the focus at that moment.
    const auto outline = [&]
    {
        return onBlack (120, 30, [&] (juce::Graphics& g)
                        { look.drawTextEditorOutline (g, 120, 30, editor); })
            .getPixelAt (60, 0);
    };
    EXPECT_TRUE (near (outline(), overBlack (Palette::text, 0x18)));
    editor.grabKeyboardFocus();
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    EXPECT_TRUE (near (outline(), overBlack (Palette::text, 0x5c)));
    // No component may still use a LookAndFeel when it is destroyed.
    editor.setLookAndFeel (nullptr);
}
} // namespace
} // namespace rev::ui
