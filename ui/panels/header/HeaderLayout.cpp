/*
 * Places and draws the header band. A resize first sizes the wordmark and badge, then centres a
 * row of fixed widths and gives the trim the space left of it, and last stretches the tagline
 * under the wordmark and drops the cached brand images. Each stage reads areas set by the one
 * before, so their order matters. Painting renders the two brand images again only when they are
 * empty or the pixel scale has changed, while the output level is drawn from the model each time.
 */
#include "core/words/Parameters.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/header/WordmarkInk.h"
#include "ui/shell/look/Drawing.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

#include <cmath>

// The header's layout and painting.
namespace rev::ui
{
namespace
{
constexpr float wordmarkHeight = 28.0f;
constexpr float taglineGap = 6.0f;
constexpr float missingWordmarkRatio = 5.2f;
constexpr float missingBadgeRatio = 2.35f;

/** The height above the baseline of capitals in the tagline's face at this height. */
float taglineCapHeight (float height)
{
    // With the text on baseline 0 and y growing downwards, the top of the ink is negative, and its
    // negation is the height.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font (expandedSemiBold, height), "REPLACER", 0.0f, 0.0f);
    return -glyphs.getBoundingBox (0, -1, true).getY();
}

float aspectOf (const juce::Image& image, float missing)
{
    // The fallback ratio also keeps a null image's height of 0 out of the division.
    return image.isNull() ? missing : static_cast<float> (image.getWidth()) / static_cast<float> (image.getHeight());
}

/** The fixed widths of the control row, by whether the instance has its own transport. */
struct RowWidths
{
    int compare, gapAfterCompare, output, gapAfterLimiter, gapAfterRedo;
};

// With the limiter, three square buttons and the gap of 2 between Undo and Redo, the fixed parts
// come to 476 units here and 432 in the standalone row, before Export and its gap.
constexpr RowWidths pluginRow{ 190, 14, 104, 10, 6 };
constexpr RowWidths standaloneRow{ 160, 8, 100, 4, 8 };
constexpr int limiterWidth = 54, limiterHeight = 24;
constexpr int buttonSide = 32;
constexpr int exportGap = 8;
} // namespace

void Header::resized()
{
    const float scale = compact ? 0.86f : 1.0f;
    layoutBrand (scale);
    layoutControls();
    layoutTagline();
}

void Header::layoutBrand (float scale)
{
    const auto h = static_cast<float> (getHeight());
    const auto w = static_cast<float> (getWidth());
    taglineHeight = 10.5f * scale;
    const float cap = taglineCapHeight (taglineHeight);

    const float markHeight = wordmarkHeight * scale;
    const float markWidth = markHeight * aspectOf (masks->wordmarkImage, missingWordmarkRatio);
    // Wordmark, gap and capitals are centred as one block on a whole unit. At height 62, scale 1
    // and capitals 7 high the block is 41, so 10.5 rounds to 11 and the baseline lands at 52.
    const float markY = std::round ((h - (cap + taglineGap * scale + markHeight)) / 2.0f);
    wordmarkArea = { 24.0f, markY, markWidth, markHeight };
    taglineBaseline = markY + markHeight + taglineGap * scale + cap;

    // The badge is centred on the visible ink, from the wordmark's first inked row to the
    // tagline's baseline, because blank rows in the image would shift it.
    const float top = markY + wordmarkInkRows().first * markHeight;
    const float span = taglineBaseline - top;
    const float badgeHeight = 0.85f * span;
    const float badgeWidth = badgeHeight * aspectOf (masks->badgeImage, missingBadgeRatio);
    // The badge ends 24 units from the right edge of the band.
    badgeArea = { juce::jmax (0.0f, w - 48.0f) + 24.0f - badgeWidth, top + (span - badgeHeight) / 2.0f, badgeWidth, badgeHeight };
}

void Header::layoutControls()
{
    const bool isStandalone = model.hasTransport();
    const auto& row = isStandalone ? standaloneRow : pluginRow;
    const int exportWidth = isStandalone ? exportButton.idealWidth() : 0;
    int total = row.compare + row.gapAfterCompare + row.output + limiterWidth + row.gapAfterLimiter + buttonSide + 2
                + buttonSide + row.gapAfterRedo + buttonSide;
    if (isStandalone)
        total += exportWidth + exportGap;

    const int h = getHeight();
    // The row sits 4 units right of centre: in a width of 1000 the plug-in row starts at 266.
    int x = (getWidth() - total) / 2 + 4;
    // Each call returns the area at x and then moves x on, so the calls below must run from left
    // to right, and their widths and gaps must match the sum in total or the row drifts off
    // centre.
    const auto place = [&x, h] (int width, int height, int gapAfter)
    {
        const juce::Rectangle<int> area (x, (h - height) / 2, width, height);
        x += width + gapAfter;
        return area;
    };

    compare.setBounds (place (row.compare, 34, row.gapAfterCompare));
    outputArea = place (row.output, 32, 0);
    limiter.setBounds (place (limiterWidth, limiterHeight, row.gapAfterLimiter));
    undoButton.setBounds (place (buttonSide, buttonSide, 2));
    redoButton.setBounds (place (buttonSide, buttonSide, row.gapAfterRedo));
    if (isStandalone)
        exportButton.setBounds (place (exportWidth, 32, exportGap));
    settingsButton.setBounds (place (buttonSide, buttonSide, 0));
    layoutTrim (row.gapAfterCompare);
}

void Header::layoutTrim (int gapAfterCompare)
{
    const int right = compare.getX() - gapAfterCompare;
    // The trim takes up to 104 units but stays at least 12 clear of the wordmark. With compare at
    // 266, a gap of 14 and the wordmark ending at 169.6, right is 252 and x is 182, which leaves
    // 70 units; without room the width is 0.
    const int x = juce::jmax (static_cast<int> (std::ceil (wordmarkArea.getRight())) + 12, right - 104);
    const auto bounds = juce::Rectangle<int> (x, compare.getY() + compare.getHeight() / 2 - 16, juce::jmax (0, right - x), 32);
    // A fade's end puts the trim back at the bounds it started with: a fade in goes on towards the
    // new place, and the fading copy of a hidden trim goes at once.
    auto& animator = juce::Desktop::getInstance().getAnimator();
    const bool isFading = animator.isAnimating (&trim);
    if (isFading && !trim.isVisible())
        animator.cancelAnimation (&trim, false);
    trim.setBounds (bounds);
    if (isFading && trim.isVisible())
        animator.animateComponent (&trim, bounds, 1.0f, trimFadeMs, false, 1.0, 1.0);
}

void Header::layoutTagline()
{
    // Fitted to the wordmark's ink width by at most three layouts of growing letter spacing.
    const auto inkColumns = wordmarkInkColumns();
    const float target = (inkColumns.second - inkColumns.first) * wordmarkArea.getWidth();
    const juce::String text (rev::ui::tagline);
    const auto gaps = static_cast<float> (text.length() - 1);
    float spacing = 0.0f;
    for (int layout = 0; layout < 3; ++layout)
    {
        tagline.clear();
        tagline.addLineOfText (font (expandedSemiBold, taglineHeight, spacing), text, 0.0f, 0.0f);
        const float width = tagline.getBoundingBox (0, -1, true).getWidth();
        // The last pass leaves before the spacing changes, so the glyphs that are kept match the
        // final measurement.
        if (std::abs (width - target) < 0.05f || layout == 2)
            break;
        // Spacing is a fraction of the font height per gap: 10 units short over 20 gaps at height
        // 10.5 adds about 0.048. It stops at 0, so a tagline wider than the ink is not squeezed.
        spacing = juce::jmax (0.0f, spacing + (target - width) / (gaps * taglineHeight));
    }
    const auto bounds = tagline.getBoundingBox (0, -1, true);
    // The glyphs were laid out on baseline 0, so the vertical shift is the baseline itself; the
    // horizontal shift lines up the left edges of the two inks.
    tagline.moveRangeOfGlyphs (0, -1, inkColumns.first * wordmarkArea.getWidth() + wordmarkArea.getX() - bounds.getX(), taglineBaseline);

    // Null images make the next paint render again. The tagline must be in place by now because
    // its box is part of the area, and the extra unit on each side leaves room for soft edges.
    renderedWordmark = { wordmarkArea.getUnion (tagline.getBoundingBox (0, -1, true)).getSmallestIntegerContainer().expanded (1), 0.0f, {} };
    renderedBadge = { badgeArea.getSmallestIntegerContainer().expanded (1), 0.0f, {} };
}

void Header::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    g.fillAll (colour (Palette::background));
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (juce::Rectangle<float> (0.0f, h - 1.0f, w, 1.0f));
    paintRendered (g, renderedWordmark, [this] (juce::Graphics& r)
                   { paintWordmark (r); });
    paintRendered (g, renderedBadge, [this] (juce::Graphics& r)
                   { paintBadge (r); });
    paintOutput (g);
}

void Header::paintRendered (juce::Graphics& g, Rendered& part, const std::function<void (juce::Graphics&)>& draw)
{
    if (part.area.isEmpty())
        return;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (part.image.isNull() || !juce::exactlyEqual (scale, part.scale))
    {
        part.scale = scale;
        part.image = juce::Image (juce::Image::ARGB, juce::roundToInt (static_cast<float> (part.area.getWidth()) * scale),
                                  juce::roundToInt (static_cast<float> (part.area.getHeight()) * scale), true);
        juce::Graphics r (part.image);
        // Moves the area's corner to the image's origin before scaling: with the area at (23, 10)
        // and a scale of 2, the point (24, 11) lands on pixel (2, 2).
        r.addTransform (juce::AffineTransform::translation (static_cast<float> (-part.area.getX()), static_cast<float> (-part.area.getY()))
                            .scaled (scale));
        draw (r);
    }
    // Images are drawn with the context's current opacity, which the translucent divider colour
    // set in paint would otherwise leave faint.
    g.setOpacity (1.0f);
    g.drawImage (part.image, part.area.toFloat());
}

void Header::paintWordmark (juce::Graphics& g)
{
    drawMask (g, masks->wordmarkImage, wordmarkArea, colour (Palette::text), juce::RectanglePlacement::centred);
    g.setColour (colour (Palette::textMuted));
    tagline.draw (g);
}

void Header::paintBadge (juce::Graphics& g)
{
    drawMask (g, masks->badgeImage, badgeArea, colour (Palette::textSoft), juce::RectanglePlacement::centred);
}

void Header::paintOutput (juce::Graphics& g)
{
    // A drag keeps the highlight even while the hover flag is off.
    if (outputHover || outputDragging)
    {
        g.setColour (colour (Palette::text, 0x0f));
        g.fillRoundedRectangle (outputArea.toFloat(), 6.0f);
    }
    const auto inset = outputArea.reduced (10, 0);
    g.setColour (colour (Palette::textMuted));
    g.setFont (font (archivoRegular, 11.5f, 0.01f));
    g.drawText ("Output", inset, juce::Justification::centredLeft, true);
    g.setColour (outputDragging ? colour (Palette::accent) : colour (Palette::text));
    g.setFont (font (archivoSemiBold, 13.0f));
    g.drawText (formatPartParamValue (0, model.outputGainDb()), inset, juce::Justification::centredRight, true);
}
} // namespace rev::ui
