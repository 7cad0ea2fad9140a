/*
 * Sizes and paints a rounded text button. paintButton gets the fill, text and outline colours for
 * the current style and state from coloursFor, dims fill and text when disabled, draws the frame
 * and hands the text colour to paintContent, which places text and icon. idealWidth and
 * paintContent share the same margins and icon allowance, so a change to one needs the same change
 * in the other.
 */
#include "ui/shell/widgets/Pill.h"

#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

namespace rev::ui
{
Pill::Pill (const juce::String& buttonText, int styleToUse, int iconToUse, bool iconGoesAfterText)
    : juce::Button (buttonText)
    , style (styleToUse)
    , icon (iconToUse)
    , iconAfterText (iconGoesAfterText)
{
    setButtonText (buttonText);
}

int Pill::idealWidth() const
{
    // 28 is the 24 of side margins that paintContent takes plus 4 spare; an icon adds 20 for
    // itself and its gap. The cast drops the fraction, which the spare covers: a text of 50.6
    // gives 78, leaving 54 for it.
    return static_cast<int> (textWidth (buttonFont(), getButtonText()) + (icon >= 0 ? 48.0f : 28.0f));
}

Pill::Colours Pill::coloursFor (bool isHighlighted, bool isDown) const
{
    const bool toggledOn = getToggleState();
    switch (style)
    {
        case primary:
        {
            auto fill = colour (Palette::accent);
            // Hover and press add up: a pressed button under the pointer is brightened first and
            // then darkened.
            if (isHighlighted)
                fill = fill.brighter (0.08f);
            if (isDown)
                fill = fill.darker (0.12f);
            return { fill, juce::Colour (0xff1c1408), juce::Colours::transparentBlack };
        }
        case quiet:
            return { isHighlighted ? colour (Palette::text, 0x0f) : juce::Colours::transparentBlack,
                     isHighlighted ? colour (Palette::text) : colour (Palette::textSoft),
                     juce::Colours::transparentBlack };
        case danger:
            return { toggledOn ? colour (Palette::danger, 0xf2) : colour (Palette::danger, 0x29),
                     toggledOn ? juce::Colour (0xff1c0e0b) : colour (Palette::text),
                     colour (Palette::danger, 0x99) };
        // Also catches a value outside the enum, since style is a plain int.
        default:
            return { colour (Palette::text, toggledOn ? 0x1f : isHighlighted ? 0x14
                                                                             : 0x0b),
                     colour (Palette::text), colour (Palette::text, 0x18) };
    }
}

void Pill::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    auto colours = coloursFor (isHighlighted, isDown);
    if (!isEnabled())
    {
        // Multiplying keeps a transparent fill transparent, where setting a fixed alpha would make
        // it appear.
        colours.fill = colours.fill.withMultipliedAlpha (0.4f);
        colours.text = colour (Palette::textDim);
    }

    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const juce::Rectangle<float> frame (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    g.setColour (colours.fill);
    g.fillRoundedRectangle (frame, 6.0f);
    if (colours.outline.getAlpha() != 0)
    {
        g.setColour (colours.outline);
        g.drawRoundedRectangle (frame, 6.0f, 1.0f);
    }
    paintContent (g, colours.text);
}

void Pill::paintContent (juce::Graphics& g, juce::Colour textColour) const
{
    const auto h = static_cast<float> (getHeight());
    const float inner = juce::jmax (static_cast<float> (getWidth()) - 24.0f, 0.0f);
    const auto shownText = getButtonText();
    const auto textFont = buttonFont();
    g.setFont (textFont);
    g.setColour (textColour);
    if (icon < 0)
    {
        g.drawText (shownText, juce::Rectangle<float> (12.0f, 0.0f, inner, h), juce::Justification::centred, true);
        return;
    }

    const float tw = textWidth (textFont, shownText);
    // Centres text, icon and gap as one group but never starts left of the 12-unit margin. At
    // width 120 with a text of 50, inner is 96 and left is 48 + 12 - 35 = 25.
    const float left = juce::jmax (inner / 2.0f + 12.0f - (tw + 20.0f) / 2.0f, 12.0f);
    if (!iconAfterText)
    {
        drawIcon (g, icon, { left, h / 2.0f - 7.0f, 14.0f, 14.0f }, textColour, 1.6f);
        g.setColour (textColour);
        g.drawText (shownText, juce::Rectangle<float> (left + 20.0f, 0.0f, juce::jmax (inner + 12.0f - left - 20.0f, 0.0f), h),
                    juce::Justification::centredLeft, true);
        return;
    }
    // A text too long for the pill is cut to what remains after the icon's 20 units, so the
    // trailing icon ends before the right margin. The extra unit of width in the next line leaves
    // room for rounding.
    const float shown = juce::jmin (inner + 12.0f - left - 20.0f, tw);
    g.drawText (shownText, juce::Rectangle<float> (left, 0.0f, shown + 1.0f, h), juce::Justification::centredLeft, true);
    drawIcon (g, icon, { left + shown + 7.0f, h / 2.0f - 6.0f, 12.0f, 12.0f }, textColour.withMultipliedAlpha (0.7f), 1.4f);
}
} // namespace rev::ui
