/*
 * Gives JUCE's stock widgets a common appearance. The constructor registers palette colours under
 * JUCE's colour ids for code that looks them up, while the overrides paint scroll bars, text
 * editors, popup menus, tooltips and call-out boxes straight from the palette, so changing a
 * registered id does not alter what they draw. Methods that report sizes and methods that paint
 * depend on each other: getTooltipBounds reserves the padding that drawTooltip takes off again.
 */
#include "ui/shell/look/LookAndFeel.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui
{
namespace
{
// Alphas 24, 92 and 43 of 255 for the text colour; 43 is also the outline of the dialog box.
constexpr juce::uint8 outlineAlpha = 0x18, focusedOutlineAlpha = 0x5c, frameAlpha = 0x2b;

// Used for both measuring and painting, so the bounds fit the text that is drawn.
juce::Font tooltipFont()
{
    return font (archivoRegular, 11.5f, 0.01f);
}

// Moves a 1-unit outline half a unit inward, so that the component's edge does not cut it in half.
juce::Rectangle<float> insetOutline (float width, float height)
{
    return { 0.5f, 0.5f, std::max (width - 1.0f, 0.0f), std::max (height - 1.0f, 0.0f) };
}
} // namespace

LookAndFeel::LookAndFeel()
{
    const auto set = [this] (int id, juce::uint32 argb, juce::uint8 alpha = 0xff)
    { setColour (id, colour (argb, alpha)); };
    set (juce::PopupMenu::backgroundColourId, Palette::raised);
    set (juce::PopupMenu::textColourId, Palette::text);
    set (juce::PopupMenu::highlightedBackgroundColourId, Palette::text, 0x14);
    set (juce::PopupMenu::highlightedTextColourId, Palette::text);
    set (juce::TextEditor::backgroundColourId, Palette::well);
    set (juce::TextEditor::textColourId, Palette::text);
    set (juce::TextEditor::highlightColourId, Palette::accent, 0x4c);
    set (juce::TextEditor::highlightedTextColourId, Palette::text);
    set (juce::CaretComponent::caretColourId, Palette::accent);
    set (juce::TextEditor::outlineColourId, Palette::text, outlineAlpha);
    set (juce::TextEditor::focusedOutlineColourId, Palette::text, focusedOutlineAlpha);
    set (juce::ScrollBar::thumbColourId, Palette::text, 0x29);
    set (juce::TooltipWindow::backgroundColourId, Palette::raised);
    set (juce::TooltipWindow::textColourId, Palette::textSoft);
    set (juce::Label::textColourId, Palette::text);
    set (juce::ResizableWindow::backgroundColourId, Palette::background);
}

void LookAndFeel::drawScrollbar (juce::Graphics& g, juce::ScrollBar&, int x, int y, int width, int height,
                                 bool isScrollbarVertical, int thumbStartPosition, int thumbSize, bool isMouseOver,
                                 bool isMouseDown)
{
    // The thumb loses 3 units on each side across the bar and 1 at each end. The default width of
    // 10 leaves 4, which the corner radius of 2 rounds off completely.
    const auto thumb = isScrollbarVertical
                           ? juce::Rectangle<int> (x + 3, thumbStartPosition + 1, std::max (width - 6, 0), std::max (thumbSize - 2, 0))
                           : juce::Rectangle<int> (thumbStartPosition + 1, y + 3, std::max (thumbSize - 2, 0), std::max (height - 6, 0));
    // Pressed is tested first, because the mouse is usually over the bar as well while it is held
    // down.
    g.setColour (colour (Palette::text, isMouseDown ? 0x4c : (isMouseOver ? 0x38 : 0x21)));
    g.fillRoundedRectangle (thumb.toFloat(), 2.0f);
}

int LookAndFeel::getDefaultScrollbarWidth()
{
    return 10;
}

juce::Typeface::Ptr LookAndFeel::getTypefaceForFont (const juce::Font& f)
{
    // Only fonts that ask for JUCE's default sans serif get an embedded typeface, with semi-bold
    // standing in for bold; other names go to the base class.
    if (f.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        return Fonts::get().typeface (f.isBold() ? archivoSemiBold : archivoRegular);
    return LookAndFeel_V4::getTypefaceForFont (f);
}

void LookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    g.setColour (colour (Palette::well));
    g.fillRoundedRectangle (0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height), 4.0f);
}

void LookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Passing true also counts focus held by a child component of the editor.
    g.setColour (colour (Palette::text, editor.hasKeyboardFocus (true) ? focusedOutlineAlpha : outlineAlpha));
    g.drawRoundedRectangle (insetOutline (static_cast<float> (width), static_cast<float> (height)), 4.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setColour (colour (Palette::text, frameAlpha));
    g.drawRoundedRectangle (insetOutline (w, h), 6.0f, 1.0f);
}

void LookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                                     bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                                     const juce::String& text, const juce::String& shortcutKeyText,
                                     const juce::Drawable*, const juce::Colour*)
{
    const auto middle = area.getY() + area.getHeight() / 2;
    if (isSeparator)
    {
        g.setColour (colour (Palette::text, outlineAlpha));
        g.fillRect (area.getX() + 10, middle, std::max (area.getWidth() - 20, 0), 1);
        // A separator is just the line; leaving here skips the highlight, tick and text.
        return;
    }
    // A disabled item shows no highlight even when the menu reports it as highlighted.
    if (isHighlighted && isActive)
    {
        g.setColour (colour (Palette::text, 0x12));
        g.fillRoundedRectangle (juce::Rectangle<int> (area.getX() + 4, area.getY() + 1, std::max (area.getWidth() - 8, 0),
                                                      std::max (area.getHeight() - 2, 0))
                                    .toFloat(),
                                4.0f);
    }
    // The 14 units on the left also hold the tick dot, which spans 6.5 to 11.5 and so stays clear
    // of the text.
    const juce::Rectangle<int> textArea (area.getX() + 14, area.getY(), std::max (area.getWidth() - 28, 0), area.getHeight());
    if (isTicked)
    {
        g.setColour (colour (Palette::accent));
        g.fillEllipse (juce::Rectangle<float> (5.0f, 5.0f).withCentre ({ static_cast<float> (area.getX() + 9), static_cast<float> (middle) }));
    }
    g.setColour (colour (isActive ? Palette::text : Palette::textDim));
    g.setFont (getPopupMenuFont());
    g.drawFittedText (text, textArea, juce::Justification::centredLeft, 1);
    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (colour (Palette::textMuted));
        g.setFont (font (archivoRegular, 11.5f, 0.01f));
        g.drawText (shortcutKeyText, textArea, juce::Justification::centredRight, true);
    }
    if (hasSubMenu)
    {
        // The chevron's tip lies 2 units inside the text area, or 16 from the item's right edge.
        const auto r = static_cast<float> (textArea.getRight() - 2), m = static_cast<float> (middle);
        juce::Path chevron;
        chevron.startNewSubPath (r - 4.0f, m - 4.0f);
        chevron.lineTo (r, m);
        chevron.lineTo (r - 4.0f, m + 4.0f);
        g.setColour (colour (Palette::textMuted));
        g.strokePath (chevron, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return font (archivoRegular, 14.0f);
}

int LookAndFeel::getPopupMenuBorderSize()
{
    // Equal to the corner radius of the menu's background.
    return 6;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    // Measured as a single line, then 24 is added for padding and the width is capped at 320. The
    // height is 28 plus 16 for each full 300 units: a text 450 long gives 320 x 44.
    const auto textWidth = juce::GlyphArrangement::getStringWidth (tooltipFont(), tipText);
    const auto w = std::min (static_cast<int> (std::floor (textWidth)) + 24, 320);
    const auto h = 28 + 16 * static_cast<int> (std::floor (textWidth / 300.0f));
    // Centred on the pointer and 18 below it, then moved back inside the parent area if it would
    // stick out.
    return juce::Rectangle<int> (screenPos.x - w / 2, screenPos.y + 18, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    g.setColour (colour (Palette::raised));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
    g.setColour (colour (Palette::text, frameAlpha));
    g.drawRoundedRectangle (insetOutline (w, h), 4.0f, 1.0f);
    g.setColour (colour (Palette::textSoft));
    g.setFont (tooltipFont());
    // The padding of 6 above and below leaves 16 of the minimum height of 28, enough for one line.
    // The text wraps to at most four lines, and a scale of 0 selects JUCE's default limit for
    // squeezing it.
    g.drawFittedText (text, { 10, 6, std::max (width - 20, 0), std::max (height - 12, 0) },
                      juce::Justification::centredLeft, 4, 0.0f);
}

void LookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path, juce::Image&)
{
    g.setColour (colour (Palette::raised));
    // The path already includes the arrow, so box and arrow are filled and outlined as one shape.
    // The image offered for caching is not used; the shape is painted afresh on each call.
    g.fillPath (path);
    g.setColour (colour (Palette::text, frameAlpha));
    g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

int LookAndFeel::getCallOutBoxBorderSize (const juce::CallOutBox&)
{
    // The margin around the content, within which JUCE places the arrow.
    return 14;
}

float LookAndFeel::getCallOutBoxCornerSize (const juce::CallOutBox&)
{
    return 8.0f;
}
} // namespace rev::ui
