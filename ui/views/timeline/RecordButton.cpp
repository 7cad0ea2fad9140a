/*
 * Paints the button in three layers: a faint disc, a ring round it and a red dot in the middle.
 * The active look wins over the highlighted one, and a disabled button keeps its colours with each
 * alpha scaled by 0.42.
 */
#include "ui/views/timeline/RecordButton.h"

#include "ui/shell/look/Palette.h"

#include <cmath>

namespace rev::ui
{
namespace
{
juce::uint8 alphaByte (double fraction)
{
    return static_cast<juce::uint8> (juce::jlimit (0, 255, static_cast<int> (std::lround (255.0 * fraction))));
}
} // namespace

RecordButton::RecordButton()
    : juce::Button ("Record")
{
}

void RecordButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const double e = isEnabled() ? 1.0 : 0.42;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // The inset leaves room for the ring, whose widest stroke reaches 0.85 outside the disc's
    // edge.
    const juce::Rectangle<float> disc (1.5f, 1.5f, w - 3.0f, h - 3.0f);

    g.setColour (active          ? colour (Palette::danger, alphaByte (0.2 * e))
                 : isHighlighted ? colour (Palette::text, alphaByte (0.07 * e))
                                 : colour (Palette::text, alphaByte (0.04 * e)));
    g.fillEllipse (disc);

    // Takes a base already in bytes, unlike alphaByte: 217 on a disabled button becomes 91.
    const auto byteOf = [e] (double base)
    { return static_cast<juce::uint8> (juce::jmin (255, static_cast<int> (std::lround (base * e)))); };
    g.setColour (active          ? colour (Palette::danger, byteOf (217))
                 : isHighlighted ? colour (Palette::danger, byteOf (178))
                                 : colour (Palette::text, byteOf (43)));
    g.drawEllipse (disc, isDown ? 1.7f : 1.2f);

    g.setColour (colour (Palette::danger, alphaByte ((active ? 0.98 : 0.82) * e)));
    // At a width of 34 the dot is 0.36 * 31 = 11.16 across, centred on 17.
    const float d = 0.36f * (w - 3.0f);
    g.fillEllipse (0.5f * (w - 3.0f) + 1.5f - d / 2.0f, 0.5f * (h - 3.0f) + 1.5f - d / 2.0f, d, d);
}
} // namespace rev::ui
