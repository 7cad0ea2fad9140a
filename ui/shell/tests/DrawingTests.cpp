/*
 * Paints into off-screen images and checks masks and glows by their pixels: where ink lies, how
 * strong it is and what colour it has. The mask tests use a small mask made here, and the glow
 * tests share one triangle, so that expected bounds can be worked out by hand. The last tests
 * cover the shared set of mask images, which lives just as long as someone holds it and must be
 * one and the same set for every thread.
 */
#include "ui/shell/look/Drawing.h"
#include "ui/shell/look/Masks.h"

#include "ui/shell/tests/Ink.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace rev::ui
{
namespace
{
using testing::inkedBounds;
using testing::paintedImage;

const juce::Colour red (0xffff0000), blue (0xff0000ff);

// A 20 x 10 mask: its left half opaque, its right half clear.
juce::Image halfMask()
{
    juce::Image mask (juce::Image::ARGB, 20, 10, true);
    // The temporary graphics context ends with this statement, so the drawing is complete before
    // the image is returned.
    juce::Graphics (mask).fillRect (0, 0, 10, 10);
    return mask;
}

TEST (Drawing, MaskFillsTheColourThroughTheMasksAlphaPlacedIntoTheArea)
{
    const auto image = paintedImage (80, 40, [] (juce::Graphics& g)
                                     { drawMask (g, halfMask(), { 0, 0, 80, 40 }, blue, juce::RectanglePlacement::centred); });
    // Centred: the 2:1 mask scales by 4 into the 2:1 area; its edge is smoothed by a pixel or two.
    const auto inked = inkedBounds (image);
    // The clear right half leaves no ink: 10 opaque columns scaled by 4 end at x = 40, while the
    // full height of 40 is covered.
    EXPECT_EQ (inked.getY(), 0);
    EXPECT_EQ (inked.getHeight(), 40);
    EXPECT_NEAR (inked.getRight(), 40, 2);
    EXPECT_EQ (image.getPixelAt (20, 20), blue);
    EXPECT_EQ (image.getPixelAt (60, 20).getAlpha(), 0);
}

// The one-pixel fill comes after the call and sets no colour again. Bounds of a single red pixel
// therefore show both that the mask drew nothing and that blue didn't replace the current colour.
TEST (Drawing, NullMaskDrawsNothingAndLeavesTheColour)
{
    const auto image = paintedImage (20, 20, [] (juce::Graphics& g)
                                     {
                                         g.setColour (red);
                                         drawMask (g, {}, { 0, 0, 20, 20 }, blue, juce::RectanglePlacement::centred);
                                         g.fillRect (0, 0, 1, 1); });
    EXPECT_EQ (inkedBounds (image), juce::Rectangle<int> (0, 0, 1, 1));
    EXPECT_EQ (image.getPixelAt (0, 0), red);
}

// Paints a triangle from (10, 30) over (50, 10) to (90, 30) on a 100 x 40 image, which leaves room
// on every side for the glow to spread.
juce::Image glow (juce::Colour colour, float intensity, float focus = 0.0f)
{
    juce::Path path;
    path.startNewSubPath (10.0f, 30.0f);
    path.lineTo (50.0f, 10.0f);
    path.lineTo (90.0f, 30.0f);
    path.closeSubPath();
    return paintedImage (100, 40, [&] (juce::Graphics& g)
                         { drawGlow (g, path, colour, intensity, focus); });
}

// The loops take their limits from the first image, so both must be the same size, as the images
// from glow are.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

TEST (Drawing, GlowIntensityStopsAtOneAndAHalf)
{
    EXPECT_TRUE (samePixels (glow (blue, 3.0f), glow (blue, 1.5f)));
    // Shows that the limit isn't reached earlier: without this, a glow that ignored its intensity
    // would pass too.
    EXPECT_FALSE (samePixels (glow (blue, 1.0f), glow (blue, 1.5f)));
}

TEST (Drawing, GlowOfATransparentColourOrNoIntensityDrawsNothing)
{
    // The plain glow has to leave ink first, or the two empty results below would prove nothing.
    // Those use a focus of 1, so focus alone must not draw either.
    EXPECT_FALSE (inkedBounds (glow (blue, 1.0f)).isEmpty());
    EXPECT_TRUE (inkedBounds (glow (blue.withAlpha (static_cast<juce::uint8> (0)), 1.5f, 1.0f)).isEmpty());
    EXPECT_TRUE (inkedBounds (glow (blue, 0.0f, 1.0f)).isEmpty());
}

TEST (Drawing, GlowReachesHalfItsWidestStrokeAndFillsTheShape)
{
    const auto image = glow (blue, 1.0f);
    // The path spans 10 to 90 across and 10 to 30 down. Taking 4.5 off and adding it gives 5.5 to
    // 94.5 and 5.5 to 34.5, which round out to 5 to 95 and 5 to 35.
    EXPECT_EQ (inkedBounds (image), juce::Rectangle<int> (5, 5, 90, 30)); // 4.5 beyond the path, rounded out
    // Inside the triangle: the 0.22 fill over the soft strokes' inner halves, never the full colour.
    const auto inside = image.getPixelAt (50, 25).getAlpha();
    // 0.22 of 255 is about 56, or 0x38, less 2 for rounding.
    EXPECT_GT (inside, 0x38 - 2);
    EXPECT_LT (inside, 0x80);
}

TEST (Masks, OneSetIsSharedWhileHeldAndDecodedAgainAfterwards)
{
    // A weak pointer watches the set without keeping it alive, so it can tell when the last holder
    // has let go.
    std::weak_ptr<const Masks> first;
    {
        const auto held = Masks::get();
        first = held;
        EXPECT_EQ (Masks::get(), held);
        EXPECT_EQ (Masks::wordmark().getBounds(), juce::Rectangle<int> (0, 0, 1694, 285));
        EXPECT_EQ (Masks::badge().getBounds(), juce::Rectangle<int> (0, 0, 861, 366));
    }
    // The block above held the last reference. If anything else kept the set, this would fail.
    EXPECT_TRUE (first.expired());
    const auto again = Masks::get();
    EXPECT_FALSE (again->wordmarkImage.isNull());
    EXPECT_FALSE (again->badgeImage.isNull());
}

TEST (Masks, EachMaskHasInkWithClearEdges)
{
    const auto masks = Masks::get();
    for (const auto* image : { &masks->wordmarkImage, &masks->badgeImage })
    {
        const auto inked = inkedBounds (*image);
        EXPECT_FALSE (inked.isEmpty());
        // Asks for at least two clear pixels on every side, so that smoothing at the edge isn't
        // cut off when a mask is scaled.
        EXPECT_TRUE (image->getBounds().reduced (2).contains (inked)) << inked.toString();
        EXPECT_GT (inked.getWidth(), image->getWidth() * 3 / 4);
    }
}

TEST (Masks, AskedFromManyThreadsAtOnceGiveOneSet)
{
    // Sized in advance, so each thread writes to an element of its own and the vector never moves.
    // The results also keep the set alive until they're compared, so it can't expire between two
    // threads.
    std::vector<std::shared_ptr<const Masks>> sets (8);
    {
        std::vector<std::thread> threads;
        for (auto& set : sets)
            threads.emplace_back ([&set]
                                  { set = Masks::get(); });
        // Every thread must have finished before the results are read.
        for (auto& thread : threads)
            thread.join();
    }
    for (const auto& set : sets)
        EXPECT_EQ (set, sets.front());
}
} // namespace
} // namespace rev::ui
