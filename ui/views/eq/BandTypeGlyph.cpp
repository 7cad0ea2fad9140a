/*
 * Builds a small curve for each band type as an open path scaled to a box, and strokes it in a
 * given colour. Types 0 to 5 have a shape; other values give an empty path, which the drawing
 * function takes as nothing to draw.
 */
#include "ui/views/eq/BandTypeGlyph.h"

namespace rev::ui
{
juce::Path bandTypeGlyphPath (int type, juce::Rectangle<float> box)
{
    const float x = box.getX(), y = box.getY(), w = box.getWidth(), h = box.getHeight();
    const auto X = [x, w] (float t)
    { return x + t * w; };
    // y grows downwards, so top is the smallest value. In a box 100 high at y = 0, top, mid and
    // bottom are 12, 50 and 88, upper is 19.6 and lower 76.6.
    const float top = y + 0.12f * h, mid = y + 0.5f * h, bottom = y + 0.88f * h;
    const float upper = top + (mid - top) * 0.2f;
    const float lower = bottom - (bottom - top) * 0.15f;

    juce::Path p;
    switch (type)
    {
        case 0:
            p.startNewSubPath (X (0.0f), mid);
            p.lineTo (X (0.25f), mid);
            p.cubicTo (X (0.38f), mid, X (0.42f), top, X (0.5f), top);
            p.cubicTo (X (0.58f), top, X (0.62f), mid, X (0.75f), mid);
            p.lineTo (X (1.0f), mid);
            break;
        case 1:
            p.startNewSubPath (X (0.0f), top);
            p.lineTo (X (0.3f), top);
            p.cubicTo (X (0.45f), top, X (0.5f), mid, X (0.68f), mid);
            p.lineTo (X (1.0f), mid);
            break;
        case 2:
            p.startNewSubPath (X (0.0f), mid);
            p.lineTo (X (0.32f), mid);
            p.cubicTo (X (0.5f), mid, X (0.55f), top, X (0.7f), top);
            p.lineTo (X (1.0f), top);
            break;
        case 3:
            p.startNewSubPath (X (0.12f), bottom);
            p.cubicTo (X (0.3f), lower, X (0.36f), upper, X (0.52f), upper);
            p.lineTo (X (1.0f), upper);
            break;
        // Mirrors case 3 left to right: each x is 1 minus its counterpart, as 0.12 becomes 0.88,
        // so change both together.
        case 4:
            p.startNewSubPath (X (0.0f), upper);
            p.lineTo (X (0.48f), upper);
            p.cubicTo (X (0.64f), upper, X (0.7f), lower, X (0.88f), bottom);
            break;
        case 5:
            p.startNewSubPath (X (0.0f), upper);
            p.lineTo (X (0.28f), upper);
            // The second control point lies left of the first, which makes the sides of the notch
            // steep.
            p.cubicTo (X (0.36f), upper, X (0.34f), bottom, X (0.42f), bottom);
            p.lineTo (X (0.58f), bottom);
            p.cubicTo (X (0.66f), bottom, X (0.64f), upper, X (0.72f), upper);
            p.lineTo (X (1.0f), upper);
            break;
        default:
            break;
    }
    return p;
}

void drawBandTypeGlyph (juce::Graphics& g, int type, juce::Rectangle<float> box, juce::Colour colour, float thickness)
{
    const auto path = bandTypeGlyphPath (type, box);
    if (path.isEmpty())
        return;
    // The colour stays set on g afterwards; an empty path returns before this and leaves it
    // unchanged.
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace rev::ui
