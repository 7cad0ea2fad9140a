/*
 * Draws every icon and the level shape off-screen and judges them by the bounds and colour of
 * their ink. The icon tests go through one helper that paints a single icon on a 64 x 64 image, so
 * positions can be compared and mirrored directly. The level shape tests work out the expected
 * edges from the length, the level and the glow around the outline.
 */
#include "ui/shell/look/Icons.h"

#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
using testing::inkedBounds;
using testing::paintedImage;

const juce::Colour ink (0xfff0a65e);

juce::Image icon (int id, juce::Rectangle<float> box, float stroke = 2.0f)
{
    return paintedImage (64, 64, [&] (juce::Graphics& g)
                         { drawIcon (g, id, box, ink, stroke); });
}

// Each icon leaves ink, in its colour, inside its box (half a stroke and a pixel of smoothing spare).
TEST (Icons, EveryIconDrawsInItsColourInsideItsBox)
{
    const juce::Rectangle<float> box (8.0f, 8.0f, 48.0f, 48.0f);
    // The box runs from 8 to 56, so ink may lie between 6 and 58 in both directions.
    const auto allowed = box.expanded (2.0f).getSmallestIntegerContainer();
    for (int id = 0; id < iconCount; ++id)
    {
        SCOPED_TRACE ("icon " + std::to_string (id));
        const auto image = icon (id, box);
        const auto inked = inkedBounds (image);
        // The checks below need some ink to measure, so an empty icon ends the test here.
        ASSERT_FALSE (inked.isEmpty());
        EXPECT_TRUE (allowed.contains (inked)) << inked.toString() << " outside " << allowed.toString();
        // Large enough to be seen: a quarter of the box at least in one direction.
        EXPECT_GE (std::max (inked.getWidth(), inked.getHeight()), 12);
        // Starts from a transparent colour and keeps the pixel with the highest alpha. Smoothed
        // edge pixels are partly clear and their colour is less exact, so the densest one is
        // compared, with a tolerance of 3.
        auto densest = juce::Colour();
        for (int y = inked.getY(); y < inked.getBottom(); ++y)
            for (int x = inked.getX(); x < inked.getRight(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > densest.getAlpha())
                    densest = image.getPixelAt (x, y);
        EXPECT_TRUE (testing::near (densest, ink, 3)) << densest.toDisplayString (true).toStdString();
    }
}

TEST (Icons, IdsOutsideTheSetDrawNothing)
{
    // Takes the ids next to both ends of the range and one far outside it.
    for (const int id : { -1, iconCount, 1000 })
        EXPECT_TRUE (inkedBounds (icon (id, { 8.0f, 8.0f, 48.0f, 48.0f })).isEmpty()) << id;
}

// The box is centred on the 64-wide image, so mirroring turns x into 64 - x, and the left edge of
// one icon is compared with the right edge of the other. Vertical bounds stay as they are. Bounds
// alone are compared, not each pixel.
TEST (Icons, RedoIsUndoMirroredLeftToRight)
{
    const juce::Rectangle<float> box (8.0f, 8.0f, 48.0f, 48.0f);
    const auto undo = inkedBounds (icon (24, box));
    const auto redo = inkedBounds (icon (25, box));
    EXPECT_NEAR (redo.getX(), 64 - undo.getRight(), 1);
    EXPECT_NEAR (redo.getRight(), 64 - undo.getX(), 1);
    EXPECT_NEAR (redo.getY(), undo.getY(), 1);
    EXPECT_NEAR (redo.getBottom(), undo.getBottom(), 1);
}

// A filled icon is the same shape at any size: its ink scales with the box.
TEST (Icons, ShapesScaleWithTheirBox)
{
    for (const int id : { 0, 12, 6 })
    {
        SCOPED_TRACE ("icon " + std::to_string (id));
        const auto small = inkedBounds (icon (id, { 0.0f, 0.0f, 16.0f, 16.0f }));
        const auto large = inkedBounds (icon (id, { 0.0f, 0.0f, 64.0f, 64.0f }));
        // The large box is four times the small one. Bounds are whole pixels, so being one pixel
        // out at the small size becomes four at the large size, which is why the tolerances are
        // this wide.
        EXPECT_NEAR (large.getX(), small.getX() * 4, 3);
        EXPECT_NEAR (large.getWidth(), small.getWidth() * 4, 4);
        EXPECT_NEAR (large.getHeight(), small.getHeight() * 4, 4);
    }
}

// A row of the table for the level shape: the same level is used for all 64 points, and the
// expected edges are vertical positions in the image.
struct Shape
{
    const char* name;
    float level, seconds;
    float top, bottom; // of the ink, the glow's widest stroke (4.5 units each side) included
};

TEST (Icons, LevelShapeSpansItsLengthAndLevels)
{
    const juce::Rectangle<float> box (10.0f, 10.0f, 200.0f, 60.0f);
    constexpr float glow = 4.5f;
    const Shape shapes[] = {
        { "loud, eight seconds fill the width", 0.0f, 8.0f, 10.0f - glow, 70.0f + glow },
        { "longer than eight seconds stops at the edge", 0.0f, 20.0f, 10.0f - glow, 70.0f + glow },
        { "-54 dB and below is flat on the centre", -70.0f, 8.0f, 40.0f - glow, 40.0f + glow },
        { "no length spans 0.05 seconds", 0.0f, 0.0f, 10.0f - glow, 70.0f + glow },
    };
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        float levels[64];
        std::fill (std::begin (levels), std::end (levels), shape.level);
        const auto image = paintedImage (220, 80, [&] (juce::Graphics& g)
                                         { drawLevelShape (g, levels, shape.seconds, box, ink, 1.0f, 0.0f); });
        const auto inked = inkedBounds (image);
        // The length is held between 0.05 and 8 seconds, and the width grows with its square root.
        // At 8 seconds the ink ends at 10 + 200 + 4.5 = 214.5. At 0.05 the root is about 0.079, so
        // the shape is 15.8 wide and its ink ends near 30.3.
        const auto seconds = std::clamp (shape.seconds, 0.05f, 8.0f);
        const auto right = box.getX() + std::sqrt (seconds / 8.0f) * box.getWidth() + glow;
        // For the flat shape, top is 35.5 and bottom 44.5, so the two sides of this test are equal
        // and the left edge isn't checked. For the full shape, 5.5 is less than 65.5 and it is.
        if (shape.top < shape.bottom - 2.0f * glow) // a flat shape has no corner at its start
        {
            EXPECT_NEAR (inked.getX(), box.getX() - glow, 1.0f) << inked.toString();
        }
        EXPECT_NEAR (inked.getRight(), right, 1.0f) << inked.toString();
        EXPECT_NEAR (inked.getY(), shape.top, 1.0f) << inked.toString();
        EXPECT_NEAR (inked.getBottom(), shape.bottom, 1.0f) << inked.toString();
    }
}

TEST (Icons, LevelShapeDrawsACentreLineThatIntensityScales)
{
    float levels[64];
    // At -80 dB the outline is flat, so the centre line and the glow around it are all there is to
    // see.
    std::fill (std::begin (levels), std::end (levels), -80.0f);
    const auto shape = [&] (float intensity)
    {
        // The centre falls on 40.5, so the 1-unit line covers row 40 exactly.
        return paintedImage (220, 80, [&] (juce::Graphics& g)
                             { drawLevelShape (g, levels, 8.0f, { 10.0f, 10.5f, 200.0f, 60.0f }, ink, intensity, 0.0f); });
    };
    const auto lit = shape (1.0f);
    // 0.35 of 255 is about 89. The glow can only add to this, hence a lower limit and not an exact
    // value.
    EXPECT_GE (lit.getPixelAt (110, 40).getAlpha(), 89); // 0xff x 1 x 0.35, and the glow beneath
    // Twenty rows above the centre is well outside the glow's reach of 4.5, so nothing may be
    // drawn there.
    EXPECT_EQ (lit.getPixelAt (110, 20).getAlpha(), 0);
    // With no intensity the line has to vanish together with the glow.
    EXPECT_TRUE (inkedBounds (shape (0.0f)).isEmpty());
}
} // namespace
} // namespace rev::ui
