/*
 * Checks that the fonts come from the embedded typefaces, by their names, by their identity and by
 * the width of the text they set. A table pairs each style index with the cut it must give,
 * including indices outside the range, which fall back to the regular cut. The named fonts are
 * then checked for height and kerning, and the wider cuts are measured against the normal ones.
 */
#include "ui/shell/look/Fonts.h"

#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
struct Face
{
    int style;
    const char* family;
    const char* styleName;
};

// Every cut by its style index, and indices outside 0..5.
const Face faces[] = {
    { 0, "Archivo", "Regular" },
    { 1, "Archivo", "Medium" },
    { 2, "Archivo", "SemiBold" },
    { 3, "ArchivoExpanded", "SemiBold" },
    { 4, "ArchivoExpanded", "Bold" },
    { 5, "ArchivoSemiExpanded", "Medium" },
    { 6, "Archivo", "Regular" },
    { -1, "Archivo", "Regular" },
};

TEST (Fonts, EachStyleIndexDrawsInItsEmbeddedCut)
{
    for (const auto& face : faces)
    {
        SCOPED_TRACE ("style " + std::to_string (face.style));
        const auto f = font (face.style, 14.0f);
        auto typeface = f.getTypefacePtr();
        // Stops the test here, as the next lines read through the pointer.
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), face.family);
        EXPECT_EQ (typeface->getStyle(), face.styleName);
        // Compares the objects and not just their names: the font must use the very typeface that
        // the shared set hands out for that index.
        EXPECT_EQ (typeface.get(), Fonts::get().typeface (face.style).get());
        EXPECT_FLOAT_EQ (f.getHeight(), 14.0f);
        const auto text = testing::paintedImage (120, 24, [&] (juce::Graphics& g)
                                                 {
                                                     g.setColour (juce::Colours::white);
                                                     g.setFont (f);
                                                     g.drawText ("Corvane", 0, 0, 120, 24, juce::Justification::centredLeft); });
        // A typeface can have the right name and still set no glyphs, so the word is drawn and
        // must cover more than 40 pixels.
        EXPECT_GT (testing::inkedBounds (text).getWidth(), 40);
    }
}

TEST (Fonts, NamedFontsHaveTheirCutHeightAndKerning)
{
    struct Case
    {
        const char* name;
        juce::Font font;
        const char* family;
        const char* style;
        float height, kerning;
    };
    // The kerning is a fraction of the font's height: 0.06 at a height of 11 adds about 0.66 units
    // after each character. The other three fonts add none.
    const Case cases[] = {
        { "label", labelFont(), "ArchivoExpanded", "SemiBold", 11.0f, 0.06f },
        { "title", titleFont(), "ArchivoExpanded", "SemiBold", 22.0f, 0.0f },
        { "heading", headingFont(), "ArchivoExpanded", "SemiBold", 20.0f, 0.0f },
        { "bold title", boldTitleFont(), "ArchivoExpanded", "Bold", 22.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.font.getTypefacePtr()->getName(), c.family);
        EXPECT_EQ (c.font.getTypefacePtr()->getStyle(), c.style);
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning);
    }
}

// The cuts differ where it shows: the Expanded cuts set the same word wider.
TEST (Fonts, ExpandedCutsSetTextWiderThanTheNormalWidth)
{
    const auto width = [] (int style)
    { return juce::GlyphArrangement::getStringWidth (font (style, 20.0f), "CORVANE"); };
    // The first two checks compare cuts of equal weight, SemiBold with SemiBold and Medium with
    // Medium, so the extra width can't come from bolder strokes. The margins of 15 and 5 per cent
    // catch a fallback to the normal cut, which would give equal widths.
    EXPECT_GT (width (expandedSemiBold), width (archivoSemiBold) * 1.15f);
    EXPECT_GT (width (semiExpandedMedium), width (archivoMedium) * 1.05f);
    EXPECT_GT (width (expandedSemiBold), width (semiExpandedMedium));
}
} // namespace
} // namespace rev::ui
