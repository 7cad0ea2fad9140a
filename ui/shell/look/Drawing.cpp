/*
 * Two painting helpers: one pours a colour through an image's alpha, the other builds a glow from
 * four translucent layers of one path, the widest and faintest first so that the core ends up on
 * top.
 */
#include "ui/shell/look/Drawing.h"

#include <algorithm>
#include <cmath>

namespace rev::ui
{
void drawMask (juce::Graphics& g, const juce::Image& mask, juce::Rectangle<float> area, juce::Colour colour,
               juce::RectanglePlacement placement)
{
    if (mask.isNull())
        return;
    const auto transform = placement.getTransformToFit (mask.getBounds().toFloat(), area);
    g.setColour (colour);
    if (g.isClipEmpty())
        return;
    // Saved after setColour, so on return the narrowed clip is undone while the new colour stays.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (mask, transform);
    g.fillAll();
}

void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float intensity, float focus)
{
    const auto i = std::clamp (intensity, 0.0f, 1.5f);
    const auto f = std::clamp (focus, 0.0f, 1.0f);
    const auto alpha = static_cast<float> (colour.getAlpha());
    // Takes a share of the colour's own alpha: 0.22 of an opaque colour is 56.1, rounded to 56.
    const auto at = [&] (float share)
    {
        const auto byte = std::min (255.0f, std::nearbyint (share * alpha));
        return colour.withAlpha (static_cast<juce::uint8> (byte));
    };
    const auto stroke = [] (float width)
    {
        return juce::PathStrokeType (width, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    };
    g.setColour (at (i * 0.045f));
    g.strokePath (path, stroke (9.0f));
    g.setColour (at (i * 0.07f));
    g.strokePath (path, stroke (5.0f));
    g.setColour (at (std::min ((f * 0.35f + 1.0f) * 0.22f * i, 1.0f)));
    g.fillPath (path);
    // At intensity 1 the core rises from 0.1 of the alpha at focus 0 to 0.5 at focus 1.
    g.setColour (at (std::min ((f * 0.4f + 0.1f) * i, 1.0f)));
    g.strokePath (path, stroke (f > 0.0f ? 1.25f : 2.0f));
}
} // namespace rev::ui
