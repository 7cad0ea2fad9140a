/*
 * Draws icons from code instead of images: drawIcon picks a function from a table by id and hands
 * it a pen holding the context, the target box and the stroke width. The icon functions give their
 * points as fractions of the box, so the shapes scale with it. The colour is set once before the
 * icon function runs, and none of them sets its own. drawLevelShape stands apart from the table:
 * it turns 64 levels into a closed, mirrored outline and passes it to drawGlow.
 */
#include "ui/shell/look/Icons.h"

#include "ui/shell/look/Drawing.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace rev::ui
{
namespace
{
using juce::MathConstants;
using Point = juce::Point<float>;

// Draws into one box: points are fractions of the box, insets fractions of its width.
struct IconPen
{
    // Borrowed from the caller of drawIcon; the pen lives for that one call.
    juce::Graphics& g;
    juce::Rectangle<float> box;
    // In the context's units, not a fraction of the box, so the same stroke looks heavier in a
    // smaller box.
    float stroke;

    // In a 24 x 24 box at (10, 20), at (0.5, 0.25) gives (22, 26).
    Point at (float fx, float fy) const { return { box.getX() + fx * box.getWidth(), box.getY() + fy * box.getHeight() }; }

    // Takes the same distance off all four sides, so the margin stays even when the box is not
    // square. With d = 0.24 a 50 x 50 box loses 12 on each side and leaves 26 x 26; a d above 0.5
    // gives an empty size, not a negative one.
    juce::Rectangle<float> inset (float d) const
    {
        const auto by = d * box.getWidth();
        return { box.getX() + by, box.getY() + by, std::max (box.getWidth() - 2.0f * by, 0.0f),
                 std::max (box.getHeight() - 2.0f * by, 0.0f) };
    }

    juce::Rectangle<float> between (float fx0, float fy0, float fx1, float fy1) const
    {
        return { at (fx0, fy0), at (fx1, fy1) };
    }

    // A point at screen angle a (0 up, clockwise) on an arc of radii fractions of the box.
    Point onArc (float fcx, float fcy, float frx, float fry, float angle) const
    {
        // Uses the same angle convention as addCentredArc, so a point computed here lies on the
        // arc that addArc draws with the same arguments.
        const auto centre = at (fcx, fcy);
        return { centre.x + frx * box.getWidth() * std::sin (angle), centre.y - fry * box.getHeight() * std::cos (angle) };
    }

    // Angles are in radians, clockwise from the top. With newSubPath false the arc is joined to
    // the path's current point by a straight line; with true it starts a separate stroke.
    void addArc (juce::Path& path, float fcx, float fcy, float frx, float fry, float from, float to, bool newSubPath) const
    {
        const auto centre = at (fcx, fcy);
        path.addCentredArc (centre.x, centre.y, frx * box.getWidth(), fry * box.getHeight(), 0.0f, from, to, newSubPath);
    }

    // Needs at least one point, because the first is read without a check. It only adds a
    // sub-path, so several calls can gather in one path that is stroked once.
    static void addPolyline (juce::Path& path, std::initializer_list<Point> points, bool closed = false)
    {
        auto point = points.begin();
        path.startNewSubPath (*point);
        for (++point; point != points.end(); ++point)
            path.lineTo (*point);
        if (closed)
            path.closeSubPath();
    }

    void strokeRound (const juce::Path& path, float width) const
    {
        g.strokePath (path, juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // All lines share one path and one stroke, so where they cross, as in close, a translucent
    // colour does not build up. The closed flag applies to every line given.
    void polylines (std::initializer_list<std::initializer_list<Point>> lines, bool closed = false) const
    {
        juce::Path path;
        for (const auto& line : lines)
            addPolyline (path, line, closed);
        strokeRound (path, stroke);
    }

    void fillTriangle (Point a, Point b, Point c) const
    {
        juce::Path path;
        path.addTriangle (a, b, c);
        g.fillPath (path);
    }

    // Ten corners 36 degrees apart from the top, alternating between the outer and the inner
    // radius. Both radii come from the width, so the star keeps its proportions in a box that is
    // not square.
    juce::Path star() const
    {
        juce::Path path;
        const auto centre = at (0.5f, 0.5f);
        for (int k = 0; k < 10; ++k)
        {
            const auto radius = (k % 2 == 0 ? 0.44f : 0.2f) * box.getWidth();
            const auto angle = static_cast<float> (k) * MathConstants<float>::pi / 5.0f;
            const Point point{ centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
            if (k == 0)
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        path.closeSubPath();
        return path;
    }

    // An arrow head, a shaft to the right and a half circle that turns back to the left. The
    // fractions meet exactly: the arc's centre less its radius is 29/48 - 11/48 = 0.375, the
    // height of the shaft, and their sum is 40/48 = 5/6, the height of the last line.
    juce::Path undoPath() const
    {
        juce::Path path;
        addPolyline (path, { at (0.375f, 1.0f / 6.0f), at (1.0f / 6.0f, 0.375f), at (0.375f, 7.0f / 12.0f) });
        addPolyline (path, { at (1.0f / 6.0f, 0.375f), at (0.5625f, 0.375f) });
        // Passing false carries on from the end of the shaft, so the bend is one unbroken stroke.
        addArc (path, 0.5625f, 29.0f / 48.0f, 11.0f / 48.0f, 11.0f / 48.0f, 0.0f, MathConstants<float>::pi, false);
        path.lineTo (at (5.0f / 12.0f, 5.0f / 6.0f));
        return path;
    }
};

using IconDrawer = void (*) (const IconPen&);

void play (const IconPen& p)
{
    p.fillTriangle (p.at (0.26f, 0.16f), p.at (0.26f, 0.84f), p.at (0.84f, 0.5f));
}

void stop (const IconPen& p)
{
    // The corner radius is in units and does not scale with the box.
    p.g.fillRoundedRectangle (p.inset (0.24f), 1.5f);
}

void pause (const IconPen& p)
{
    p.g.fillRoundedRectangle (p.between (0.24f, 0.18f, 0.42f, 0.82f), 1.0f);
    p.g.fillRoundedRectangle (p.between (0.58f, 0.18f, 0.76f, 0.82f), 1.0f);
}

void reset (const IconPen& p)
{
    // The arc stops 0.2 before the top and starts 0.6 after it, leaving a gap of 0.8 radians
    // (about 46 degrees) with the arrow head at its far end.
    constexpr float from = 0.6f, to = 2.0f * MathConstants<float>::pi - 0.2f;
    juce::Path arc;
    p.addArc (arc, 0.5f, 0.5f, 0.32f, 0.28f, from, to, true);
    p.strokeRound (arc, p.stroke);
    // The head keeps its size in units whatever the box.
    const auto start = p.onArc (0.5f, 0.5f, 0.32f, 0.28f, from);
    p.fillTriangle (start + Point (-3.5f, -2.0f), start + Point (2.5f, -3.5f), start + Point (1.0f, 3.0f));
}

void search (const IconPen& p)
{
    p.g.drawEllipse (p.between (0.14f, 0.14f, 0.66f, 0.66f), p.stroke);
    // The handle starts just outside the lens, whose edge on this diagonal lies at 0.4 + 0.26 x
    // 0.707 = 0.58.
    p.polylines ({ { p.at (0.6f, 0.6f), p.at (0.86f, 0.86f) } });
}

void starOutline (const IconPen& p)
{
    // Mitred joins keep the tips of the star pointed, where the round joins of strokeRound would
    // blunt them.
    p.g.strokePath (p.star(), juce::PathStrokeType (0.85f * p.stroke, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void starFilled (const IconPen& p)
{
    p.g.fillPath (p.star());
}

void previous (const IconPen& p)
{
    p.polylines ({ { p.at (0.62f, 0.2f), p.at (0.34f, 0.5f), p.at (0.62f, 0.8f) } });
}

void next (const IconPen& p)
{
    p.polylines ({ { p.at (0.38f, 0.2f), p.at (0.66f, 0.5f), p.at (0.38f, 0.8f) } });
}

void close (const IconPen& p)
{
    p.polylines ({ { p.at (0.25f, 0.25f), p.at (0.75f, 0.75f) }, { p.at (0.75f, 0.25f), p.at (0.25f, 0.75f) } });
}

void exportIcon (const IconPen& p)
{
    p.polylines ({ { p.at (0.5f, 0.62f), p.at (0.5f, 0.12f) },
                   { p.at (0.3f, 0.3f), p.at (0.5f, 0.12f), p.at (0.7f, 0.3f) },
                   { p.at (0.18f, 0.55f), p.at (0.18f, 0.86f), p.at (0.82f, 0.86f), p.at (0.82f, 0.55f) } });
}

void folder (const IconPen& p)
{
    p.polylines ({ { p.at (0.12f, 0.8f), p.at (0.12f, 0.22f), p.at (0.4f, 0.22f), p.at (0.48f, 0.32f), p.at (0.88f, 0.32f),
                     p.at (0.88f, 0.8f) } },
                 true);
}

void dot (const IconPen& p)
{
    p.g.fillEllipse (p.inset (0.22f));
}

void settings (const IconPen& p)
{
    juce::Path rays;
    for (int k = 0; k < 8; ++k)
    {
        // The first ray points right: screen angle π/2.
        const auto angle = MathConstants<float>::halfPi + static_cast<float> (k) * MathConstants<float>::pi / 4.0f;
        rays.startNewSubPath (p.onArc (0.5f, 0.5f, 0.28f, 0.28f, angle));
        rays.lineTo (p.onArc (0.5f, 0.5f, 0.42f, 0.42f, angle));
    }
    p.g.strokePath (rays, juce::PathStrokeType (1.3f * p.stroke, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
    // The ring's radius is 0.25 of the box, just inside the rays, which start at 0.28.
    p.g.drawEllipse (juce::Rectangle<float> (0.5f * p.box.getWidth(), 0.5f * p.box.getHeight()).withCentre (p.at (0.5f, 0.5f)),
                     p.stroke);
}

void menu (const IconPen& p)
{
    p.polylines ({ { p.at (0.22f, 0.38f), p.at (0.5f, 0.64f), p.at (0.78f, 0.38f) } });
}

void add (const IconPen& p)
{
    p.polylines ({ { p.at (0.5f, 0.2f), p.at (0.5f, 0.8f) }, { p.at (0.2f, 0.5f), p.at (0.8f, 0.5f) } });
}

void deleteIcon (const IconPen& p)
{
    p.polylines ({ { p.at (0.18f, 0.28f), p.at (0.82f, 0.28f) },
                   { p.at (0.4f, 0.28f), p.at (0.42f, 0.16f), p.at (0.58f, 0.16f), p.at (0.6f, 0.28f) },
                   { p.at (0.26f, 0.28f), p.at (0.3f, 0.86f), p.at (0.7f, 0.86f), p.at (0.74f, 0.28f) } });
}

void audio (const IconPen& p)
{
    constexpr std::array levels{ 0.3f, 0.6f, 0.9f, 0.5f, 0.75f, 0.35f, 0.55f };
    juce::Path bars;
    for (size_t i = 0; i < levels.size(); ++i)
    {
        // Seven bars from 0.14 to 0.86 of the width, each centred vertically: level 0.9 reaches
        // 0.342 up and down, from 0.158 to 0.842.
        const auto fx = 0.14f + 0.12f * static_cast<float> (i);
        bars.startNewSubPath (p.at (fx, 0.5f - 0.38f * levels[i]));
        bars.lineTo (p.at (fx, 0.5f + 0.38f * levels[i]));
    }
    p.strokeRound (bars, p.stroke);
}

void done (const IconPen& p)
{
    p.polylines ({ { p.at (0.2f, 0.52f), p.at (0.42f, 0.74f), p.at (0.8f, 0.28f) } });
}

void back (const IconPen& p)
{
    p.polylines ({ { p.at (0.82f, 0.5f), p.at (0.2f, 0.5f) }, { p.at (0.38f, 0.32f), p.at (0.2f, 0.5f), p.at (0.38f, 0.68f) } });
}

void smallDot (const IconPen& p)
{
    // Leaves a diameter of 0.28 of the width, half that of dot.
    p.g.fillEllipse (p.inset (0.36f));
}

void power (const IconPen& p)
{
    juce::Path path;
    // The arc leaves 0.62 radians open on either side of the top, and the vertical line runs
    // through that gap.
    p.addArc (path, 0.5f, 0.54f, 0.34f, 0.34f, 0.62f, 2.0f * MathConstants<float>::pi - 0.62f, true);
    IconPen::addPolyline (path, { p.at (0.5f, 0.1f), p.at (0.5f, 0.48f) });
    p.strokeRound (path, p.stroke);
}

void clock (const IconPen& p)
{
    p.g.drawEllipse (p.inset (0.12f), p.stroke);
    p.polylines ({ { p.at (0.5f, 0.26f), p.at (0.5f, 0.5f), p.at (0.66f, 0.6f) } });
}

void file (const IconPen& p)
{
    juce::Path path;
    // Closing the outline draws the slanted edge from (0.78, 0.26) back to (0.62, 0.1); the second
    // polyline adds the fold in that corner.
    IconPen::addPolyline (path, { p.at (0.62f, 0.1f), p.at (0.24f, 0.1f), p.at (0.24f, 0.9f), p.at (0.78f, 0.9f), p.at (0.78f, 0.26f) },
                          true);
    IconPen::addPolyline (path, { p.at (0.62f, 0.1f), p.at (0.62f, 0.26f), p.at (0.78f, 0.26f) });
    p.strokeRound (path, p.stroke);
}

void undo (const IconPen& p)
{
    p.strokeRound (p.undoPath(), p.stroke);
}

void redo (const IconPen& p)
{
    auto path = p.undoPath();
    // Mirrors the undo arrow about the box's vertical centre line, so it stays within the same
    // box. The pivot's y has no effect, because the vertical scale is 1.
    path.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f, p.box.getCentreX(), 0.0f));
    p.strokeRound (path, p.stroke);
}

void refresh (const IconPen& p)
{
    juce::Path path;
    // The arc starts at the top, at 0.54 - 0.32 = 0.22 of the height, where the arrow head has its
    // tip, and runs 279 degrees clockwise to just past the left side.
    p.addArc (path, 0.5f, 0.54f, 0.32f, 0.32f, 0.0f, 1.55f * MathConstants<float>::pi, true);
    IconPen::addPolyline (path, { p.at (0.63f, 0.07f), p.at (0.48f, 0.22f), p.at (0.63f, 0.37f) });
    p.strokeRound (path, p.stroke);
}

void save (const IconPen& p)
{
    juce::Path path;
    IconPen::addPolyline (path, { p.at (0.08f, 0.09f), p.at (0.68f, 0.09f), p.at (0.92f, 0.33f), p.at (0.92f, 0.91f), p.at (0.08f, 0.91f) },
                          true);
    IconPen::addPolyline (path, { p.at (0.72f, 0.91f), p.at (0.72f, 0.56f), p.at (0.28f, 0.56f), p.at (0.28f, 0.91f) });
    IconPen::addPolyline (path, { p.at (0.28f, 0.09f), p.at (0.28f, 0.34f), p.at (0.64f, 0.34f) });
    p.strokeRound (path, p.stroke);
}

// By id.
constexpr std::array<IconDrawer, iconCount> icons{ play, stop, pause, reset, search, starOutline, starFilled,
                                                   previous, next, close, exportIcon, folder, dot, settings,
                                                   menu, add, deleteIcon, audio, done, back, smallDot,
                                                   power, clock, file, undo, redo, refresh, save };
} // namespace

void drawIcon (juce::Graphics& g, int id, juce::Rectangle<float> box, juce::Colour colour, float stroke)
{
    // The table's size is iconCount, so an id that passes is a valid index. Raising iconCount
    // without adding a function would leave a null entry that this test lets through.
    if (id < 0 || id >= iconCount)
        return;
    g.setColour (colour);
    icons[static_cast<size_t> (id)](IconPen{ g, box, stroke });
}

// Follows the upper edge from left to right and the lower edge back, using the same heights for
// both. The caller must supply 64 readable values: the parameter is a plain pointer, so the 64 is
// not checked.
void drawLevelShape (juce::Graphics& g, const float levels[64], float seconds, juce::Rectangle<float> box,
                     juce::Colour colour, float intensity, float focus)
{
    constexpr int points = 64;
    const auto half = box.getHeight() / 2.0f;
    const auto mid = box.getY() + half;
    // Keeps a zero or negative time from collapsing the shape; 0.05 s still covers about 0.08 of
    // the width.
    const auto t = std::max (seconds, 0.05f);
    // Eight seconds fill the width; the square root stretches the start.
    const auto xAt = [&] (float s)
    { return box.getX() + std::sqrt (std::clamp (s / 8.0f, 0.0f, 1.0f)) * box.getWidth(); };
    // Levels of -54 dB and below have no height, -27 dB gets half of it and 0 dB or more the full
    // half box.
    const auto heightOf = [&] (float db)
    { return std::clamp ((db + 54.0f) / 54.0f, 0.0f, 1.0f) * half; };
    // Puts each level in the middle of its 64th of the time: over 6.4 s the first lies at 0.05 s
    // and the last at 6.35 s.
    const auto xOf = [&] (int i)
    { return xAt ((static_cast<float> (i) + 0.5f) * t / static_cast<float> (points)); };
    const auto xEnd = xAt (t);

    juce::Path shape;
    shape.startNewSubPath (box.getX(), mid);
    for (int i = 0; i < points; ++i)
        shape.lineTo (xOf (i), mid - heightOf (levels[i]));
    shape.lineTo (xEnd, mid);
    for (int i = points - 1; i >= 0; --i)
        shape.lineTo (xOf (i), mid + heightOf (levels[i]));
    shape.closeSubPath();
    drawGlow (g, shape, colour, intensity, focus);

    // drawGlow clamps the intensity itself, but this line uses the raw value, so the result is
    // limited to 0..255 before the cast. An opaque colour at intensity 1 gives 89.
    const auto lineAlpha = std::min (255.0f, std::nearbyint (static_cast<float> (colour.getAlpha()) * intensity * 0.35f));
    g.setColour (colour.withAlpha (static_cast<juce::uint8> (std::max (lineAlpha, 0.0f))));
    // The centre line shows the full duration even where the levels are too low to give the shape
    // a height.
    g.fillRect (juce::Rectangle<float> (box.getX(), mid - 0.5f, xEnd - box.getX(), 1.0f));
}
} // namespace rev::ui
