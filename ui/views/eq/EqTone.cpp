/*
 * Lays out four tone dials under a header strip and draws, at the strip's right, a link that is
 * present only while the EQ holds bands outside the tones. The dials read and write the EqView
 * themselves; refresh makes them fetch their values again. The link's rectangle is worked out in
 * paint and kept in linkBounds, which the mouse methods then use for hover and clicks, so they go
 * by what was last painted.
 */
#include "ui/views/eq/EqTone.h"

#include "rooms/EqDesign.h"
#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"
#include "ui/views/eq/EqView.h"

#include <cmath>

namespace rev::ui
{
EqTone::EqTone (EqView& viewToShow)
    : view (viewToShow)
{
    // Roles count from 1 and the array from 0, hence role - 1 here and in dial().
    for (int role = 1; role <= 4; ++role)
    {
        auto& slot = dials[static_cast<size_t> (role - 1)];
        slot = std::make_unique<ToneDial> (view, role);
        addAndMakeVisible (*slot);
    }
}

EqTone::~EqTone() = default;

void EqTone::refresh()
{
    for (auto& d : dials)
    {
        d->syncValue();
        d->repaint();
    }
    repaint();
}

void EqTone::setHeaderInset (int inset)
{
    if (inset == headerInset)
        return;
    headerInset = inset;
    resized();
    repaint();
}

void EqTone::resized()
{
    const int width = juce::jmin (getWidth() / 4, 120);
    const int height = juce::jmin (juce::jmax (getHeight() - 44, 0), 116);
    int x = 4;
    for (auto& d : dials)
    {
        // The last dial gives up width to keep the 4 unit margin: at a width of 400 the dials
        // start at 4, 104, 204 and 304, and the fourth gets 92 instead of 100.
        const int w = juce::jmax (0, juce::jmin (width, getWidth() - 4 - x));
        d->setBounds (x, 44, w, height);
        x += w;
    }
}

juce::String EqTone::linkText() const
{
    const int k = countPlainBands (view.bands());
    if (k <= 0)
        return {};
    return juce::String (k) + (k == 1 ? " more band" : " more bands") + " " + juce::String::charToString (static_cast<juce::juce_wchar> (0x203a));
}

void EqTone::paint (juce::Graphics& g)
{
    g.setColour (colour (Palette::text, 0x18));
    g.fillRect (8, 30, getWidth() - 8, 1);

    // Cleared before the early return, so that a link which is no longer drawn can't be hovered or
    // clicked: an empty rectangle contains no point.
    linkBounds = {};
    const auto text = linkText();
    if (text.isEmpty())
        return;
    const auto face = font (archivoMedium, 12.5f, 0.01f);
    const int v = static_cast<int> (std::ceil (textWidth (face, text))) + 16;
    linkBounds = { getWidth() - v, 3, v, 24 };
    g.setFont (face);
    g.setColour (colour (linkHover ? Palette::text : Palette::textMuted));
    g.drawText (text, linkBounds, juce::Justification::centredRight, false);
}

void EqTone::mouseMove (const juce::MouseEvent& e)
{
    const bool over = linkBounds.contains (e.getPosition());
    if (over != linkHover)
    {
        linkHover = over;
        repaint();
    }
    setMouseCursor (over ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

void EqTone::mouseExit (const juce::MouseEvent&)
{
    if (!linkHover)
        return;
    linkHover = false;
    repaint();
}

void EqTone::mouseDown (const juce::MouseEvent& e)
{
    if (linkBounds.contains (e.getPosition()) && onShowAdvanced)
        onShowAdvanced();
}
} // namespace rev::ui
