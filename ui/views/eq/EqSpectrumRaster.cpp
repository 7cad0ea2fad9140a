#include "ui/views/eq/EqSpectrumRaster.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rev::ui
{
namespace
{
/** The share of the pixel row [row, row + 1) that lies below an edge running straight from y0 to
    y1 across a piece of the row: the covered height integrated over the piece, per unit of width. */
float shareBelow (int row, float y0, float y1) noexcept
{
    const auto integral = [] (float u) noexcept
    { return u <= 0.0f ? 0.0f : (u < 1.0f ? 0.5f * u * u : u - 0.5f); };
    const float a = static_cast<float> (row) + 1.0f - y0, b = static_cast<float> (row) + 1.0f - y1;
    if (std::abs (b - a) < 1.0e-4f)
        return juce::jlimit (0.0f, 1.0f, a);
    return (integral (b) - integral (a)) / (b - a);
}

juce::uint32 alphaOf (float coverage) noexcept
{
    return static_cast<juce::uint32> (juce::jlimit (0, 256, static_cast<int> (coverage * 256.0f + 0.5f)));
}

/** A polyline of points sorted by x: a point per column, with or without a corner at each end. */
struct Polyline
{
    const std::vector<float>& y;
    float firstX, columnWidth;
    bool hasCorners = false;
    float leftX = 0.0f, rightX = 0.0f, cornerY = 0.0f;

    int count() const noexcept { return static_cast<int> (y.size()) + (hasCorners ? 2 : 0); }

    juce::Point<float> point (int k) const noexcept
    {
        if (hasCorners)
        {
            if (k == 0)
                return { leftX, cornerY };
            if (k == count() - 1)
                return { rightX, cornerY };
            --k;
        }
        return { firstX + columnWidth * static_cast<float> (k), y[static_cast<size_t> (k)] };
    }

    /** Whether the point k is a peak (peak true) or a trough of the line; the ends are both. */
    bool turns (int k, bool peak) const noexcept
    {
        const float here = point (k).y;
        const auto beyond = [&] (int j)
        { return j < 0 || j >= count() || (peak ? point (j).y >= here : point (j).y <= here); };
        return beyond (k - 1) && beyond (k + 1);
    }

    /** Half the height of a stroke of `width` along segment k (from point k to k + 1). */
    float halfHeight (int k, float width) const noexcept
    {
        const auto p = point (k), q = point (k + 1);
        const float slope = q.x > p.x ? (q.y - p.y) / (q.x - p.x) : 0.0f;
        return 0.5f * width * std::sqrt (1.0f + slope * slope);
    }

    /** Calls piece (width, y0, y1, k, startsAtPoint, endsAtPoint) for each straight piece of the
        polyline inside [from, to): k its segment, and whether its ends are the segment's points. */
    template <typename Piece>
    void forEachPiece (float from, float to, Piece&& piece) const
    {
        from = juce::jmax (from, point (0).x);
        to = juce::jmin (to, point (count() - 1).x);
        if (to <= from)
            return;
        int k = juce::jlimit (0, count() - 2, static_cast<int> (std::floor ((from - firstX) / columnWidth)) + (hasCorners ? 1 : 0));
        while (k > 0 && point (k).x > from)
            --k;
        for (; k < count() - 1; ++k)
        {
            const auto p = point (k), q = point (k + 1);
            if (p.x >= to)
                break;
            const float x0 = juce::jmax (from, p.x), x1 = juce::jmin (to, q.x);
            if (x1 <= x0 || q.x <= p.x)
                continue;
            const float slope = (q.y - p.y) / (q.x - p.x);
            piece (x1 - x0, p.y + slope * (x0 - p.x), p.y + slope * (x1 - p.x), k, x0 <= p.x, x1 >= q.x);
        }
    }

    /** How far a stroke of `width` along segment k reaches up and down at its point v (k or
        k + 1): no further than the flatter of the segments meeting there, and at a peak or trough
        only half the width past the turn, so sharp turns grow no spikes. */
    std::pair<float, float> reachAt (int k, int v, float width) const noexcept
    {
        const int other = v == k ? k - 1 : k + 1;
        float reach = halfHeight (k, width);
        if (other >= 0 && other + 1 < count())
            reach = juce::jmin (reach, halfHeight (other, width));
        const float turn = 0.5f * width;
        return { turns (v, true) ? turn : reach, turns (v, false) ? turn : reach };
    }
};

/** One pixel column's coverage per row of the area: exact shares where an edge crosses a row,
    and steps from which every row below is covered. */
class ColumnCoverage
{
public:
    explicit ColumnCoverage (juce::Rectangle<int> rows)
        : top (rows.getY())
        , bottom (rows.getBottom())
        , share (static_cast<size_t> (rows.getHeight()), 0.0f)
        , step (static_cast<size_t> (rows.getHeight()), 0.0f)
    {
    }

    void add (int row, float value) noexcept
    {
        if (row < top || row >= bottom)
            return;
        share[static_cast<size_t> (row - top)] += value;
        touch (row, row + 1);
    }

    /** Every row from `row` down gains `value`. */
    void addFrom (int row, float value) noexcept
    {
        row = juce::jmax (row, top);
        if (row >= bottom)
            return;
        step[static_cast<size_t> (row - top)] += value;
        touch (row, bottom);
    }

    /** The region below an edge from y0 to y1 over a piece `width` wide. */
    void addBelow (float width, float y0, float y1) noexcept
    {
        const int from = static_cast<int> (std::floor (juce::jmin (y0, y1)));
        const int to = static_cast<int> (std::ceil (juce::jmax (y0, y1)));
        for (int row = juce::jmax (from, top); row < juce::jmin (to, bottom); ++row)
            add (row, width * shareBelow (row, y0, y1));
        addFrom (to, width);
    }

    /** The band between an upper and a lower edge, each from y0 to y1, over a piece `width` wide. */
    void addBand (float width, float upper0, float upper1, float lower0, float lower1) noexcept
    {
        const int from = static_cast<int> (std::floor (juce::jmin (upper0, upper1)));
        const int to = static_cast<int> (std::ceil (juce::jmax (lower0, lower1)));
        const auto covered = [] (int row, float y0, float y1) noexcept
        {
            // Rows wholly above or below the edge need no integral.
            if (static_cast<float> (row) >= juce::jmax (y0, y1))
                return 1.0f;
            if (static_cast<float> (row) + 1.0f <= juce::jmin (y0, y1))
                return 0.0f;
            return shareBelow (row, y0, y1);
        };
        for (int row = juce::jmax (from, top); row < juce::jmin (to, bottom); ++row)
            add (row, width * (covered (row, upper0, upper1) - covered (row, lower0, lower1)));
    }

    /** Calls blend (row, coverage) for every row with coverage, and clears the column. */
    template <typename Blend>
    void drain (Blend&& blend) noexcept
    {
        float running = 0.0f;
        for (int row = first; row < last; ++row)
        {
            const auto i = static_cast<size_t> (row - top);
            running += step[i];
            const float coverage = juce::jmin (1.0f, share[i] + running);
            share[i] = step[i] = 0.0f;
            if (coverage > 0.002f)
                blend (row, coverage);
        }
        first = std::numeric_limits<int>::max();
        last = std::numeric_limits<int>::min();
    }

private:
    void touch (int from, int to) noexcept
    {
        first = juce::jmin (first, from);
        last = juce::jmax (last, to);
    }

    const int top, bottom;
    std::vector<float> share, step;
    int first = std::numeric_limits<int>::max(), last = std::numeric_limits<int>::min();
};

template <typename Pixel>
void drawInto (juce::Image::BitmapData& pixels, juce::Rectangle<int> area, const SpectrumShape& shape)
{
    Polyline edge{ *shape.displayY, shape.firstX, shape.columnWidth, true, shape.areaLeft, shape.areaRight, shape.areaBaseY };
    const Polyline display{ *shape.displayY, shape.firstX, shape.columnWidth };
    const Polyline peaks{ *shape.peakY, shape.firstX, shape.columnWidth };
    const auto at = [&pixels] (int x, int y) noexcept
    { return reinterpret_cast<Pixel*> (pixels.getPixelPointer (x, y)); };

    // The gradient's colour at each row's centre.
    std::vector<juce::PixelARGB> rowInk (static_cast<size_t> (area.getHeight()));
    const float gradientHeight = juce::jmax (shape.gradientBottomY - shape.gradientTopY, 1.0e-3f);
    for (int row = area.getY(); row < area.getBottom(); ++row)
    {
        const float t = juce::jlimit (0.0f, 1.0f, (static_cast<float> (row) + 0.5f - shape.gradientTopY) / gradientHeight);
        rowInk[static_cast<size_t> (row - area.getY())] = shape.areaTop.interpolatedWith (shape.areaBottom, t).getPixelARGB();
    }

    ColumnCoverage coverage (area);
    const auto stroke = [&coverage] (const Polyline& line, int x, float width)
    {
        line.forEachPiece (static_cast<float> (x), static_cast<float> (x + 1),
                           [&coverage, &line, width] (float run, float y0, float y1, int k, bool startsAtPoint, bool endsAtPoint)
                           {
                               // A stroke's height over a straight piece grows with its slope.
                               const float half = line.halfHeight (k, width);
                               const auto start = startsAtPoint ? line.reachAt (k, k, width) : std::pair (half, half);
                               const auto end = endsAtPoint ? line.reachAt (k, k + 1, width) : std::pair (half, half);
                               coverage.addBand (run, y0 - start.first, y1 - end.first, y0 + start.second, y1 + end.second);
                           });
    };

    for (int x = area.getX(); x < area.getRight(); ++x)
    {
        edge.forEachPiece (static_cast<float> (x), static_cast<float> (x + 1), [&coverage] (float run, float y0, float y1, int, bool, bool)
                           { coverage.addBelow (run, y0, y1); });
        coverage.drain ([&] (int row, float share)
                        {
                            const auto& ink = rowInk[static_cast<size_t> (row - area.getY())];
                            if (share >= 0.998f)
                                at (x, row)->blend (ink);
                            else
                                at (x, row)->blend (ink, alphaOf (share)); });

        const auto blendInk = [&] (juce::PixelARGB ink)
        {
            return [&at, x, ink] (int row, float share)
            { at (x, row)->blend (ink, alphaOf (share)); };
        };
        stroke (display, x, shape.lineWidth);
        coverage.drain (blendInk (shape.line.getPixelARGB()));
        stroke (peaks, x, shape.peakWidth);
        coverage.drain (blendInk (shape.peak.getPixelARGB()));
    }
}
} // namespace

void drawSpectrum (juce::Image::BitmapData& pixels, juce::Rectangle<int> area, const SpectrumShape& shape)
{
    area = area.getIntersection ({ pixels.width, pixels.height });
    if (area.isEmpty() || shape.displayY == nullptr || shape.peakY == nullptr || shape.displayY->size() < 2
        || shape.peakY->size() != shape.displayY->size() || shape.columnWidth <= 0.0f)
        return;
    if (pixels.pixelFormat == juce::Image::ARGB)
        drawInto<juce::PixelARGB> (pixels, area, shape);
    else if (pixels.pixelFormat == juce::Image::RGB)
        drawInto<juce::PixelRGB> (pixels, area, shape);
}
} // namespace rev::ui
