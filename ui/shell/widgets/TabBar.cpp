/*
 * Lays out text tabs from left to right by their measured width and handles picking them.
 * tabBounds is the one source of their geometry: paintTab uses it as it is, while hits widens it
 * for the mouse. Mouse events update hover or selected and repaint; a click that selects another
 * tab then calls onChange as its last step.
 */
#include "ui/shell/widgets/TabBar.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

#include <cmath>

namespace rev::ui
{
namespace
{
juce::Font tabFont()
{
    return font (archivoSemiBold, 13.0f, 0.0f);
}

int tabTextWidth (const juce::String& text)
{
    // Rounded up so that the whole-number rectangle is never narrower than its text.
    return static_cast<int> (std::ceil (textWidth (tabFont(), text)));
}
} // namespace

TabBar::TabBar (juce::StringArray tabTexts)
    : tabs (std::move (tabTexts))
{
    setRepaintsOnMouseActivity (true);
}

void TabBar::setSelected (int index)
{
    selected = index;
    repaint();
}

void TabBar::setTabFlag (int index, bool on)
{
    const auto count = static_cast<size_t> (tabs.size());
    // Grown on first use; paintTab treats a tab beyond the end of marks as unmarked.
    if (marks.size() < count)
        marks.resize (count, false);
    if (index < 0 || index >= tabs.size() || marks[static_cast<size_t> (index)] == on)
        return;
    marks[static_cast<size_t> (index)] = on;
    repaint();
}

juce::Rectangle<int> TabBar::tabBounds (int index) const
{
    if (index < 0 || index >= tabs.size())
        return {};
    // Each tab advances x by its text width plus 30, which is 4 of slack inside the rectangle and
    // 26 of gap. Text widths of 40 and 50 put the second tab at x = 70 with a width of 54.
    int x = 0;
    for (int j = 0; j < index; ++j)
        x += tabTextWidth (tabs[j]) + 30;
    return { x, 0, tabTextWidth (tabs[index]) + 4, getHeight() };
}

bool TabBar::hits (int index, juce::Point<int> point) const
{
    const auto bounds = tabBounds (index);
    // Rectangles lie 26 units apart, so widening each side by 8 still leaves 10 between them and a
    // point hits at most one tab.
    return bounds.withX (bounds.getX() - 8).withWidth (bounds.getWidth() + 16).contains (point);
}

int TabBar::firstTabAt (juce::Point<int> point) const
{
    for (int i = 0; i < tabs.size(); ++i)
        if (hits (i, point))
            return i;
    return -1;
}

int TabBar::lastTabAt (juce::Point<int> point) const
{
    for (int i = tabs.size(); --i >= 0;)
        if (hits (i, point))
            return i;
    return -1;
}

void TabBar::mouseMove (const juce::MouseEvent& e)
{
    const int index = lastTabAt (e.getPosition());
    // Set before the early return, because mouseExit resets hover but not the cursor: a pointer
    // that comes back over empty space finds hover already at -1 and may still show the hand.
    setMouseCursor (index >= 0 ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    if (index == hover)
        return;
    hover = index;
    repaint();
}

void TabBar::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void TabBar::mouseDown (const juce::MouseEvent& e)
{
    for (int i = 0; i < tabs.size(); ++i)
    {
        if (i == selected || !hits (i, e.getPosition()))
            continue;
        selected = i;
        repaint();
        if (onChange)
            onChange (i);
        return;
    }
}

juce::String TabBar::getTooltip()
{
    // The list may be shorter than the tabs; those past its end get no tooltip.
    return hover >= 0 && hover < tabTooltips.size() ? tabTooltips[hover] : juce::String();
}

void TabBar::paint (juce::Graphics& g)
{
    g.setColour (colour (Palette::text, 0x18));
    // Drawn before the tabs, so the selected tab's 2-unit underline covers this line.
    g.fillRect (0.0f, static_cast<float> (getHeight()) - 1.0f, static_cast<float> (getWidth()), 1.0f);
    g.setFont (tabFont());
    for (int i = 0; i < tabs.size(); ++i)
        paintTab (g, i);
}

void TabBar::paintTab (juce::Graphics& g, int index)
{
    const auto bounds = tabBounds (index).toFloat();
    const float h = static_cast<float> (getHeight());
    const bool isSelected = index == selected;
    const auto x = bounds.getX();
    const auto tw = bounds.getWidth();
    const auto th = bounds.getHeight();

    g.setColour (isSelected ? colour (Palette::text) : index == hover ? colour (Palette::textSoft)
                                                                      : colour (Palette::textMuted));
    // The bottom 3 units stay free for the underline and a unit of space.
    g.drawText (tabs[index], juce::Rectangle<float> (x, bounds.getY(), tw, juce::jmax (th - 3.0f, 0.0f)), juce::Justification::centred, true);

    if (isSelected)
    {
        g.setColour (colour (Palette::accent));
        g.fillRoundedRectangle (x, h - 2.0f, tw, 2.0f, 1.0f);
    }
    if (static_cast<size_t> (index) < marks.size() && marks[static_cast<size_t> (index)])
    {
        g.setColour (isSelected ? colour (Palette::textSoft) : colour (Palette::textMuted));
        g.fillEllipse (x + tw + 0.5f, bounds.getY() + th / 2.0f - 8.5f, 4.0f, 4.0f);
    }
    if (chevrons && index + 1 < tabs.size())
    {
        // 13 is half of the 26-unit gap, so the chevron sits midway to the next tab. It is skipped
        // after the last one.
        const float cx = x + tw + 13.0f;
        const float cy = bounds.getY() + th / 2.0f - 1.5f;
        juce::Path chevron;
        chevron.startNewSubPath (cx - 1.8f, cy - 3.5f);
        chevron.lineTo (cx + 1.8f, cy);
        chevron.lineTo (cx - 1.8f, cy + 3.5f);
        g.setColour (colour (Palette::textDim));
        g.strokePath (chevron, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}
} // namespace rev::ui
