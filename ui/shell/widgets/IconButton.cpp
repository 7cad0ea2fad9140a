/*
 * Paints an icon button in layers: a rounded wash while hovered or toggled on, an optional ring
 * when on, then the icon, whose tint is picked in the order disabled, on, hovered, resting.
 */
#include "ui/shell/widgets/IconButton.h"

#include "ui/shell/look/Icons.h"

namespace rev::ui
{
IconButton::IconButton (int iconToShow, const juce::String& tooltip)
    : juce::Button (tooltip)
    , icon (iconToShow)
{
    setTooltip (tooltip);
}

void IconButton::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const bool toggledOn = getToggleState();
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    if (isHighlighted || toggledOn)
    {
        g.setColour (colour (Palette::text, isDown ? 0x1f : toggledOn ? 0x14
                                                                      : 0x0f));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    }
    if (toggledOn && outlineWhenOn && isEnabled())
    {
        g.setColour (colour (Palette::text, isHighlighted ? 0xb2 : 0x80));
        // The half-unit inset keeps the 1-unit stroke inside the bounds, and jmax prevents a
        // negative size.
        g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 6.0f, 1.0f);
    }
    // The icon takes 56 % of the shorter side: a 28 by 40 button draws it 15.68 units square.
    const auto side = juce::jmin (w, h) * 0.56f;
    const auto tint = !isEnabled() ? colour (Palette::textDim) : toggledOn   ? onColour
                                                             : isHighlighted ? colour (Palette::text)
                                                                             : offColour;
    drawIcon (g, icon, juce::Rectangle<float> (side, side).withCentre ({ w / 2.0f, h / 2.0f }), tint, 1.6f);
}
} // namespace rev::ui
