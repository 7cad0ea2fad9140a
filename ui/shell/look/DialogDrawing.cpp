/*
 * Paints the pieces that dialogs share: the dimmed backdrop with its framed box and title, section
 * captions, check boxes and lines of left-aligned text. The functions hold no state. They set the
 * colour and, for text, the font on the given context and leave them changed, so a caller sets its
 * own before drawing on.
 */
#include "ui/shell/look/DialogDrawing.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Icons.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui
{
namespace
{
constexpr float cornerRadius = 10.0f;
// Index of the check mark in the icon table of Icons.cpp; reordering that table changes what a
// ticked box shows.
constexpr int checkIcon = 18;
} // namespace

void drawDialogBox (juce::Graphics& g, juce::Rectangle<int> area, juce::Rectangle<int> box, const juce::String& title)
{
    g.setColour (colour (Palette::well, 199));
    g.fillRect (area);
    const auto frame = box.toFloat();
    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (frame, cornerRadius);
    g.setColour (colour (Palette::text, 43));
    // Half a unit inward, so the stroke lies inside the filled box instead of straddling its edge.
    g.drawRoundedRectangle (frame.reduced (0.5f), cornerRadius, 1.0f);
    // The width is fixed: 496 plus 32 on both sides suits a box 560 wide.
    drawCentredLeft (g, title, { box.getX() + 32, box.getY() + 28, 496, 28 }, headingFont(), colour (Palette::text));
}

void drawSectionLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area)
{
    g.setFont (labelFont());
    g.setColour (colour (Palette::textSoft));
    g.drawText (text, area, juce::Justification::topLeft, true);
}

void drawCheckBox (juce::Graphics& g, juce::Point<float> topLeft, bool isTicked)
{
    const juce::Rectangle<float> box (topLeft.x, topLeft.y, 18.0f, 18.0f);
    g.setColour (colour (isTicked ? Palette::accent : Palette::well));
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (isTicked ? colour (Palette::accent) : colour (Palette::text, 43));
    g.drawRoundedRectangle (box.reduced (0.5f), 4.0f, 1.0f);
    if (isTicked)
        drawIcon (g, checkIcon, box.reduced (2.0f), colour (Palette::background), 2.0f);
}

void drawCentredLeft (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, const juce::Font& font, juce::Colour colour)
{
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, area, juce::Justification::centredLeft, true);
}
} // namespace rev::ui
