/*
 * Keeps the graph as layers of pixels and redraws just the parts that changed. prepareFrame runs
 * first: it rebuilds the grid for a new size or scale, redraws the curve layer when the bands or
 * the selection change, and passes the stale pixel areas to composeFrame. That method puts the
 * bare grid back, draws the spectrum, blends the curves on top and stores the values it drew.
 * spectrumChanges compares those stored values with the analyser's present ones. drawFrame then
 * shows the finished images, which all live in `frame` along with the scale and bounds they were
 * made for.
 */
#include "ui/views/eq/EqView.h"

#include "ui/shell/look/Palette.h"
#include "ui/views/eq/EqSpectrumRaster.h"

#include <cmath>
#include <cstring>

namespace rev::ui
{
namespace
{
// At least 1 by 1 pixel and cleared, so a component without an area still gets a valid image. The
// software type keeps the pixels in main memory, where the copy and blend helpers reach them
// directly.
juce::Image softwareImage (int width, int height, juce::Image::PixelFormat format = juce::Image::ARGB)
{
    return { format, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType() };
}

/** Copies the pixels of `area` (in `to`'s coordinates) from `from`, of the same format, whose
    pixel (0, 0) lies at `origin` of `to`. */
void copyPixels (const juce::Image& from, juce::Point<int> origin, juce::Image& to, juce::Rectangle<int> area)
{
    jassert (from.getFormat() == to.getFormat());
    // The pixel pointers are plain address arithmetic without a bounds check, so `area` must lie
    // inside `to` and, shifted by `origin`, inside `from`.
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (to, juce::Image::BitmapData::readWrite);
    const auto bytes = static_cast<size_t> (area.getWidth() * target.pixelStride);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        std::memcpy (target.getPixelPointer (area.getX(), y), source.getPixelPointer (area.getX() - origin.x, y - origin.y), bytes);
}

/** Blends the ARGB `from` (premultiplied, mostly transparent) over `area` of the RGB `to`, as
    above. */
void blendPixels (const juce::Image& from, juce::Point<int> origin, juce::Image& to, juce::Rectangle<int> area)
{
    jassert (from.getFormat() == juce::Image::ARGB && to.getFormat() == juce::Image::RGB);
    const juce::Image::BitmapData source (from, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData target (to, juce::Image::BitmapData::readWrite);
    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        const auto* in = reinterpret_cast<const juce::PixelARGB*> (source.getPixelPointer (area.getX() - origin.x, y - origin.y));
        // A premultiplied pixel with zero alpha would leave the target as it is, so skipping it
        // saves work without changing the result.
        for (int x = 0; x < area.getWidth(); ++x)
            if (in[x].getAlpha() != 0)
                reinterpret_cast<juce::PixelRGB*> (target.getPixelPointer (area.getX() + x, y))->blend (in[x]);
    }
}
} // namespace

// A highest column at or below -96 counts as no spectrum, so a fading one is dropped as a whole
// and composeFrame leaves the bare grid.
bool EqView::isSpectrumDrawn() const noexcept
{
    return spectrum.columnCount() > 0 && spectrum.highestDisplay() > -96.0f;
}

// Returns areas in component units and records nothing, so it gives the same answer until the
// analyser moves or composeFrame stores what it drew. The whole plot comes back when the spectrum
// appears, disappears or changes its number of columns.
juce::RectangleList<float> EqView::spectrumChanges() const
{
    const bool drawn = isSpectrumDrawn();
    if (!drawn && !frame.hasSpectrum)
        return {};
    const auto plot = plotArea();
    const auto& display = spectrum.displayValues();
    const auto& peaks = spectrum.peakValues();
    const auto& shown = frame.shownDisplay;
    const auto& shownPeaks = frame.shownPeaks;
    if (drawn != frame.hasSpectrum || shown.size() != display.size())
        return plot;

    // The plot in runs of a few columns side by side, each changed between the lowest and highest
    // line it held before and holds now. Point i sits at x + i + 0.5, so a run's pixels show the
    // points from the one before it to the one after it; the first and last points also move the
    // area's edges down to the bottom of the plot.
    constexpr int run = 64;
    // From here on a spectrum was drawn before and is drawn now with the same number of columns,
    // so one index fits both the old and the new values.
    const int n = static_cast<int> (display.size());
    const auto differs = [&] (int i)
    {
        const auto at = static_cast<size_t> (i);
        return display[at] != shown[at] || peaks[at] != shownPeaks[at];
    };
    juce::RectangleList<float> changes;
    for (int start = 0; start < n; start += run)
    {
        const int end = juce::jmin (n, start + run);
        // The neighbours count because the line segments to them cross the run's edge pixels. With
        // 1000 columns, the run from 64 to 128 looks at points 63 to 128, and the last run, from
        // 960, stops at point 999.
        const int from = juce::jmax (0, start - 1), to = juce::jmin (n - 1, end);
        bool moved = false;
        for (int i = from; i <= to && !moved; ++i)
            moved = differs (i);
        if (!moved)
            continue;
        // Both start outside the range of levels, so the first value read replaces them.
        float lowest = 1.0e9f, highest = -1.0e9f;
        for (int i = from; i <= to; ++i)
            for (const auto& values : { &display, &shown, &peaks, &shownPeaks })
            {
                lowest = juce::jmin (lowest, (*values)[static_cast<size_t> (i)]);
                highest = juce::jmax (highest, (*values)[static_cast<size_t> (i)]);
            }
        const float left = plot.getX() + static_cast<float> (start);
        // The last run reaches the plot's right edge even where that edge doesn't fall on a column
        // boundary.
        const float right = end == n ? plot.getRight() : plot.getX() + static_cast<float> (end);
        // Two units of margin hold both lines' widths and their smoothing.
        const float top = spectrumToY (highest) - 2.0f;
        // A higher level has a smaller y, so the lowest level gives the bottom. A middle run can
        // stop there because the fill's gradient is tied to the plot, not to the levels: pixels
        // under both the old and the new line keep their colour.
        const float bottom = start == 0 || end == n ? plot.getBottom() : spectrumToY (lowest) + 2.0f;
        const auto change = juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom).getIntersection (plot);
        if (!change.isEmpty())
            changes.addWithoutMerging (change);
    }
    return changes;
}

// Brings `frame` up to date for `scale`. When size, curves and spectrum are unchanged, it ends
// without touching a pixel.
void EqView::prepareFrame (float scale)
{
    scale = juce::jmax (scale, 0.1f);
    const auto bounds = getLocalBounds();
    const auto toPixels = frameTransform (scale);

    const bool isNewSize = !juce::exactlyEqual (frame.scale, scale) || frame.bounds != bounds;
    if (isNewSize)
    {
        frame.scale = scale;
        frame.bounds = bounds;
        // frameTransform maps the bounds to whole pixels, so rounding here just removes float
        // error.
        const auto size = bounds.toFloat().transformedBy (toPixels).toNearestInt();
        frame.image = softwareImage (size.getWidth(), size.getHeight());
        {
            juce::Graphics g (frame.image);
            g.addTransform (toPixels);
            paintGrid (g);
        }
        // The body is an opaque copy of the grid for the spectrum and curves to go on.
        // `frame.image` keeps the grid's alpha, which drawFrame needs at the rounded corners.
        frame.body = softwareImage (size.getWidth(), size.getHeight(), juce::Image::RGB);
        {
            juce::Graphics g (frame.body);
            g.drawImageAt (frame.image, 0, 0);
        }
        // Ten units in pixels, 15 at a factor of 1.5, but at most half of either side so that
        // opposite corners don't overlap.
        frame.cornerPixels = juce::jmin (static_cast<int> (std::ceil (10.0f * toPixels.mat00)), size.getWidth() / 2, size.getHeight() / 2);
        frame.plotPixels = plotArea().transformedBy (toPixels).getSmallestIntegerContainer().getIntersection (frame.image.getBounds());
        // A clipped image shares its parent's pixels. Without createCopy, composeFrame would draw
        // into the very pixels it later restores from.
        frame.under = frame.body.getClippedImage (frame.plotPixels).createCopy();
        frame.curves = softwareImage (frame.plotPixels.getWidth(), frame.plotPixels.getHeight());
        // The new body holds no spectrum yet, so what was shown before must not be compared with
        // it.
        frame.hasSpectrum = false;
        frame.shownDisplay.clear();
        frame.shownPeaks.clear();
    }
    if (frame.plotPixels.isEmpty())
        return;

    juce::Rectangle<int> stale;
    // A new size also counts, because the curve image has just been replaced by an empty one.
    if (isNewSize || frame.curveSelected != selected || !sameEqBands (frame.curveBands, eqBands))
    {
        frame.curves.clear (frame.curves.getBounds());
        juce::Graphics g (frame.curves);
        // Moves the plot's first pixel to (0, 0), since the curve image covers the plot alone.
        g.addTransform (toPixels.translated (static_cast<float> (-frame.plotPixels.getX()), static_cast<float> (-frame.plotPixels.getY())));
        paintCurves (g);
        frame.curveBands = eqBands;
        frame.curveSelected = selected;
        stale = frame.plotPixels;
    }

    juce::RectangleList<int> areas;
    if (!stale.isEmpty())
        areas.add (stale);
    else
        // Areas that share a pixel at a fractional scale draw it twice, the same both times.
        for (const auto& change : spectrumChanges())
            areas.addWithoutMerging (change.transformedBy (toPixels).getSmallestIntegerContainer().getIntersection (frame.plotPixels));
    if (!areas.isEmpty())
        composeFrame (areas);
}

// Scales x and y separately so that both sides end on a whole pixel: 301 units at 1.25 make
// 376.25, so 376 pixels and a factor of 376 / 301, about 1.249.
juce::AffineTransform EqView::frameTransform (float scale) const noexcept
{
    const auto w = static_cast<float> (getWidth()), h = static_cast<float> (getHeight());
    return juce::AffineTransform::scale (static_cast<float> (juce::jmax (1, juce::roundToInt (w * scale))) / w,
                                         static_cast<float> (juce::jmax (1, juce::roundToInt (h * scale))) / h);
}

// The order of the layers matters: grid, spectrum, curves. Each area must lie within
// `frame.plotPixels`, the part that `under` and `curves` cover.
void EqView::composeFrame (const juce::RectangleList<int>& areas)
{
    const auto origin = frame.plotPixels.getPosition();
    for (const auto& area : areas)
        copyPixels (frame.under, origin, frame.body, area);

    frame.hasSpectrum = isSpectrumDrawn();
    if (frame.hasSpectrum)
    {
        const auto plot = plotArea();
        const auto toPixels = frameTransform (frame.scale);
        const float sx = toPixels.mat00, sy = toPixels.mat11;
        const auto& display = spectrum.displayValues();
        const auto& peaks = spectrum.peakValues();
        // The buffers stay in `frame`, so composing again with the same number of columns needs no
        // new allocation.
        frame.displayY.resize (display.size());
        frame.peakY.resize (peaks.size());
        for (size_t i = 0; i < display.size(); ++i)
        {
            frame.displayY[i] = spectrumToY (display[i]) * sy;
            frame.peakY[i] = spectrumToY (peaks[i]) * sy;
        }

        // Alpha 0.3, 0.04 and 0.55 of the EQ colour, at 0.6 of that for the part EQ, as bytes.
        const auto eqInk = eqColour();
        const bool room = eq == 0;
        SpectrumShape shape;
        shape.displayY = &frame.displayY;
        shape.peakY = &frame.peakY;
        shape.firstX = (plot.getX() + 0.5f) * sx;
        shape.columnWidth = sx;
        shape.areaLeft = plot.getX() * sx;
        shape.areaRight = plot.getRight() * sx;
        shape.areaBaseY = (plot.getBottom() + 3.0f) * sy;
        // The casts choose the overload that takes alpha as a byte. For the part EQ, 0.3 * 0.6 *
        // 255 is 45.9, hence 0x2e, which is 46.
        shape.areaTop = eqInk.withAlpha (static_cast<juce::uint8> (room ? 0x4c : 0x2e));
        shape.areaBottom = eqInk.withAlpha (static_cast<juce::uint8> (room ? 0x0a : 0x06));
        // Fixed to the plot's height, starting 30 % below its top. spectrumChanges relies on this
        // when it leaves out the pixels under both lines.
        shape.gradientTopY = (plot.getY() + 0.3f * plot.getHeight()) * sy;
        shape.gradientBottomY = plot.getBottom() * sy;
        shape.line = eqInk.withAlpha (static_cast<juce::uint8> (room ? 0x8c : 0x54));
        shape.lineWidth = sy;
        shape.peak = colour (Palette::text, 0x33);
        shape.peakWidth = 0.8f * sy;

        juce::Image::BitmapData target (frame.body, juce::Image::BitmapData::readWrite);
        for (const auto& area : areas)
            drawSpectrum (target, area, shape);
        // Exact copies, so the next exact comparison finds just the columns that moved since this
        // drawing.
        frame.shownDisplay = display;
        frame.shownPeaks = peaks;
    }
    else
    {
        frame.shownDisplay.clear();
        frame.shownPeaks.clear();
    }

    // `under` holds no curves, so an area restored from it gets a fresh layer and the translucent
    // curves don't build up from frame to frame.
    for (const auto& area : areas)
        blendPixels (frame.curves, origin, frame.body, area);
}

void EqView::drawFrame (juce::Graphics& g) const
{
    // Each piece lands on whole pixels, so none is resampled and no seam shows between them: the
    // opaque body as three bands around the corners, and the corners with their transparency.
    const auto toUnits = frameTransform (frame.scale).inverted();
    const auto drawPiece = [&g, &toUnits] (const juce::Image& image, juce::Rectangle<int> piece)
    {
        piece = piece.getIntersection (image.getBounds());
        // Pieces outside the region being repainted are skipped.
        if (!piece.isEmpty() && g.clipRegionIntersects (piece.toFloat().transformedBy (toUnits).getSmallestIntegerContainer()))
            g.drawImageTransformed (image.getClippedImage (piece), juce::AffineTransform::translation (piece.getPosition().toFloat()).followedBy (toUnits));
    };
    const auto all = frame.image.getBounds();
    const int c = frame.cornerPixels;
    // With 400 by 200 pixels and corners of 10, the middle is 380 by 200, each side 10 by 180 and
    // each corner 10 by 10, which together cover the image once.
    drawPiece (frame.body, all.reduced (c, 0));
    drawPiece (frame.body, { 0, c, c, all.getHeight() - 2 * c });
    drawPiece (frame.body, { all.getWidth() - c, c, c, all.getHeight() - 2 * c });
    for (const auto corner : { all.getTopLeft(), all.getTopRight().translated (-c, 0), all.getBottomLeft().translated (0, -c), all.getBottomRight() - juce::Point<int> (c, c) })
        drawPiece (frame.image, { corner.x, corner.y, c, c });
}
} // namespace rev::ui
