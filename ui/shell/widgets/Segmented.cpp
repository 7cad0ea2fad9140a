/*
 * Shows a row of equal segments and lets the user pick one. Mouse events turn an x position into
 * an index through itemAt, update hover or selected, repaint and then call onHover or onChange.
 * paint draws the well and passes each segment to paintItem, which layers the box, an optional dot
 * and one of three text layouts: with subtitle, with colour bar or plain. The disabled flags are
 * filled in by the first setItemEnabled call, and until then every item counts as enabled.
 */
#include "ui/shell/widgets/Segmented.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

namespace rev::ui
{
Segmented::Segmented (juce::StringArray itemTexts)
    : items (std::move (itemTexts))
{
}

// The index isn't checked against the items; one that matches no segment leaves none drawn as
// selected.
void Segmented::setSelected (int index)
{
    if (index == selected)
        return;
    selected = index;
    repaint();
}

void Segmented::setItemEnabled (int index, bool enabled, const juce::String& disabledTooltip)
{
    const auto count = static_cast<size_t> (items.size());
    // Both lists grow to the item count before the index is used, so the slot lookups below stay
    // in range.
    if (disabled.size() < count)
        disabled.resize (count, false);
    while (disabledTooltips.size() < items.size())
        disabledTooltips.add ({});
    if (index < 0 || index >= items.size())
        return;
    const auto slot = static_cast<size_t> (index);
    // Skips the repaint only when flag and tooltip both match; a new tooltip alone is still
    // stored.
    if (disabled[slot] == !enabled && disabledTooltips[index] == disabledTooltip)
        return;
    disabled[slot] = !enabled;
    disabledTooltips.set (index, disabledTooltip);
    repaint();
}

bool Segmented::isItemEnabled (int index) const
{
    // An index outside the stored flags counts as enabled, so callers check the range themselves,
    // as mouseDown does.
    return index < 0 || static_cast<size_t> (index) >= disabled.size() || !disabled[static_cast<size_t> (index)];
}

void Segmented::setItemColours (std::vector<juce::Colour> colours)
{
    dotColours = std::move (colours);
    repaint();
}

int Segmented::itemAt (int x) const noexcept
{
    const int count = items.size();
    if (count == 0)
        return -1;
    // A component without a width would otherwise cause a division by zero.
    const int width = getWidth() < 2 ? 1 : getWidth();
    // With 4 items in 200 units, x = 130 gives 520 / 200 = 2. The clamp puts an x outside the
    // bounds on the nearest end item: x = 200 would give 4 and becomes 3.
    return juce::jlimit (0, count - 1, x * count / width);
}

void Segmented::mouseMove (const juce::MouseEvent& e)
{
    const int index = itemAt (e.x);
    if (index == hover)
        return;
    // Stored before the callback, so a handler that calls getHover sees the new index; mouseDown
    // does the same for getSelected.
    hover = index;
    repaint();
    if (onHover)
        onHover (index);
}

void Segmented::mouseExit (const juce::MouseEvent&)
{
    if (hover == -1)
        return;
    hover = -1;
    repaint();
    if (onHover)
        onHover (-1);
}

void Segmented::mouseDown (const juce::MouseEvent& e)
{
    const int index = itemAt (e.x);
    if (index < 0 || index == selected || !isItemEnabled (index))
        return;
    selected = index;
    repaint();
    if (onChange)
        onChange (index);
}

juce::String Segmented::getTooltip()
{
    if (hover >= 0 && !isItemEnabled (hover) && disabledTooltips[hover].isNotEmpty())
        return disabledTooltips[hover];
    return tooltip;
}

void Segmented::setTooltip (const juce::String& newTooltip)
{
    tooltip = newTooltip;
}

void Segmented::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 7.0f);
    g.setColour (colour (Palette::text, 0x18));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 7.0f, 1.0f);

    const int count = items.size();
    // Without items jmax avoids dividing by zero, and the loop below draws nothing.
    const float segmentWidth = w / static_cast<float> (juce::jmax (count, 1));
    for (int i = 0; i < count; ++i)
        paintItem (g, i, segmentWidth);
}

void Segmented::paintItem (juce::Graphics& g, int index, float segmentWidth)
{
    const bool isSelected = index == selected;
    const bool isDisabled = !isItemEnabled (index);
    const bool isHovered = index == hover;
    // The box is inset by 3 on each side, which leaves 6 units between neighbours.
    const float x = static_cast<float> (index) * segmentWidth + 3.0f;
    const float cw = juce::jmax (segmentWidth - 6.0f, 0.0f);
    const float ch = juce::jmax (static_cast<float> (getHeight()) - 6.0f, 0.0f);
    // The text area starts equal to the box; a dot shifts only the text area, not the highlight.
    auto boxX = x;
    auto boxW = cw;

    if (isSelected || (isHovered && !isDisabled))
    {
        g.setColour (isSelected ? colour (Palette::card).brighter (0.15f) : colour (Palette::text, 0x0a));
        g.fillRoundedRectangle (x, 3.0f, cw, ch, 5.0f);
        if (isSelected)
        {
            g.setColour (colour (Palette::text, 0x2b));
            g.drawRoundedRectangle (x + 0.5f, 3.5f, juce::jmax (cw - 1.0f, 0.0f), juce::jmax (ch - 1.0f, 0.0f), 5.0f, 1.0f);
        }
    }

    const auto& text = items[index];
    const auto slot = static_cast<size_t> (index);
    if (slot < dotColours.size() && dotColours[slot].getAlpha() != 0)
    {
        const float tw = textWidth (buttonFont(), text);
        // Centres dot and text as a group, with 7 units for the dot and 7 of gap. In a box of 100
        // with a text of 40 the dot starts at 50 - 27 = 23 and the text at 37.
        const float dotX = x + cw / 2.0f - (tw + 14.0f) / 2.0f;
        const float dotY = 3.0f + ch / 2.0f - 3.5f;
        const auto dot = dotColours[slot];
        if (isSelected)
        {
            g.setColour (dot.withAlpha (static_cast<juce::uint8> (0x40)));
            g.fillEllipse (dotX - 3.0f, dotY - 3.0f, 13.0f, 13.0f);
        }
        g.setColour (isSelected ? dot : dot.withAlpha (static_cast<juce::uint8> (0x73)));
        g.fillEllipse (dotX, dotY, 7.0f, 7.0f);
        boxX += 14.0f;
        boxW = juce::jmax (boxW - 14.0f, 0.0f);
    }

    const auto textColour = isDisabled   ? colour (Palette::textDim, 0xb2)
                            : isSelected ? colour (Palette::text)
                            : isHovered  ? colour (Palette::textSoft)
                                         : colour (Palette::textMuted);
    const auto itemFont = hasFont ? font : buttonFont();

    // Subtitles take precedence: this branch returns before the bar is drawn and uses its own
    // fonts, whatever hasFont says.
    if (subtitles[index].isNotEmpty())
    {
        // Centres a block of 33 units: 15 for the title, 5 of gap and 13 for the subtitle. 16.5 is
        // half of it and 3 is the box's top inset.
        const float top = ch / 2.0f + 3.0f - 16.5f;
        g.setColour (textColour);
        // Qualified because the member called font hides the function here.
        g.setFont (rev::ui::font (archivoSemiBold, 14.0f, 0.02f));
        g.drawText (text, juce::Rectangle<float> (boxX, top, boxW, 15.0f), juce::Justification::centred, true);
        g.setColour (isDisabled ? colour (Palette::textDim, 0x99) : isSelected ? colour (Palette::textSoft)
                                                                               : colour (Palette::textMuted));
        g.setFont (rev::ui::font (archivoRegular, 11.5f, 0.01f));
        g.drawText (subtitles[index], juce::Rectangle<float> (boxX, top + 20.0f, boxW, 13.0f), juce::Justification::centred, true);
        return;
    }

    // Items past the end of barColours fall through to the plain layout.
    if (slot < barColours.size())
    {
        const auto bar = barColours[slot];
        if (isSelected)
        {
            g.setColour (bar.withAlpha (static_cast<juce::uint8> (0x29)));
            g.fillRoundedRectangle (x + 7.0f, 4.5f, juce::jmax (cw - 14.0f, 0.0f), 5.0f, 2.5f);
        }
        const juce::uint8 alpha = isDisabled ? 0x1f : isSelected ? 0xff
                                                  : isHovered    ? 0x80
                                                                 : 0x4c;
        g.setColour (bar.withAlpha (alpha));
        g.fillRoundedRectangle (x + 9.0f, 6.0f, juce::jmax (cw - 18.0f, 0.0f), 2.0f, 1.0f);
        g.setColour (textColour);
        g.setFont (itemFont);
        // Starts 3 units lower than the plain layout but ends at the same bottom edge, which moves
        // the text down by 1.5 to make room for the bar.
        g.drawText (text, juce::Rectangle<float> (boxX, 6.0f, boxW, juce::jmax (ch - 3.0f, 0.0f)), juce::Justification::centred, false);
        return;
    }

    g.setColour (textColour);
    g.setFont (itemFont);
    g.drawText (text, juce::Rectangle<float> (boxX, 3.0f, boxW, ch), juce::Justification::centred, true);
}
} // namespace rev::ui
