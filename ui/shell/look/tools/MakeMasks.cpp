// corvane_make_masks FONT OUTPUT-FOLDER: draws the editor's two brand masks as PNG files whose
// alpha is the mark: Wordmark.png (1694 x 285), the word "CORVANE" in the given typeface
// (ArchivoExpanded Bold), and Badge.png (861 x 366), a geometric mark of the product's own: a ring
// and bars that fall away like a decaying tail. Runs at build time; exit code 1 on any failure.

#include <juce_graphics/juce_graphics.h>

#include <cstdio>

namespace
{
constexpr int wordmarkWidth = 1694, wordmarkHeight = 285;
constexpr int badgeWidth = 861, badgeHeight = 366;

juce::Image drawWordmark (juce::Typeface::Ptr typeface)
{
    juce::Image image (juce::Image::ARGB, wordmarkWidth, wordmarkHeight, true);
    juce::Graphics g (image);
    const juce::String word ("CORVANE");
    const auto font = juce::Font (juce::FontOptions (typeface).withHeight (100.0f)).withExtraKerningFactor (0.04f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, word, 0.0f, 0.0f);
    juce::Path outline;
    glyphs.createPath (outline);
    // The letters' ink, fitted to the image with a small margin and centred.
    const auto area = juce::Rectangle<float> (0, 0, wordmarkWidth, wordmarkHeight).reduced (8.0f, 10.0f);
    outline.applyTransform (outline.getTransformToScaleToFit (area, true, juce::Justification::centred));
    g.setColour (juce::Colours::white);
    g.fillPath (outline);
    return image;
}

juce::Image drawBadge()
{
    juce::Image image (juce::Image::ARGB, badgeWidth, badgeHeight, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    const float height = badgeHeight;
    // A ring on the left with a solid core; the ring's stroke stays inside the image.
    const float ringStroke = 34.0f, margin = 12.0f + ringStroke / 2.0f;
    const auto ring = juce::Rectangle<float> (margin, margin, height - 2.0f * margin, height - 2.0f * margin);
    juce::Path ringPath;
    ringPath.addEllipse (ring);
    g.strokePath (ringPath, juce::PathStrokeType (ringStroke));
    g.fillEllipse (ring.reduced (ring.getWidth() * 0.33f));
    // Five bars to its right, each lower than the last.
    const float barWidth = 58.0f, gap = 34.0f, mid = height / 2.0f;
    float x = ring.getRight() + ringStroke / 2.0f + 56.0f;
    for (const float level : { 1.0f, 0.78f, 0.58f, 0.4f, 0.24f })
    {
        const float barHeight = (height - 24.0f) * level;
        g.fillRoundedRectangle (x, mid - barHeight / 2.0f, barWidth, barHeight, barWidth / 2.0f);
        x += barWidth + gap;
    }
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out) && (out.flush(), out.getStatus().wasOk());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: corvane_make_masks FONT OUTPUT-FOLDER\n");
        return 1;
    }
    juce::MemoryBlock fontData;
    if (!juce::File (argv[1]).loadFileAsData (fontData) || fontData.isEmpty())
    {
        std::fprintf (stderr, "corvane_make_masks: cannot read %s\n", argv[1]);
        return 1;
    }
    auto typeface = juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize());
    if (typeface == nullptr)
    {
        std::fprintf (stderr, "corvane_make_masks: %s is no font\n", argv[1]);
        return 1;
    }
    const juce::File folder (argv[2]);
    if (!folder.createDirectory() || !writePng (drawWordmark (typeface), folder.getChildFile ("Wordmark.png"))
        || !writePng (drawBadge(), folder.getChildFile ("Badge.png")))
    {
        std::fprintf (stderr, "corvane_make_masks: cannot write the masks into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
