/*
 * Draws a framed one-line notice with an accent dot and ties its visibility to its text: it starts
 * hidden, and setText shows or hides it. The button text doubles as the stored state that setText
 * compares with.
 */
#include "ui/shell/widgets/UpdateNotice.h"

#include "ui/shell/look/Palette.h"
#include "ui/shell/widgets/TextButtonWidth.h"

namespace rev::ui
{
UpdateNotice::UpdateNotice()
    : juce::Button ({})
{
    setVisible (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("A newer version of Corvane is out. Click to open its download page.");
}

bool UpdateNotice::setText (const juce::String& notice)
{
    if (notice == getButtonText())
        return false;
    setButtonText (notice);
    setVisible (notice.isNotEmpty());
    repaint();
    return true;
}

void UpdateNotice::paintButton (juce::Graphics& g, bool isHighlighted, bool isDown)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const juce::Rectangle<float> frame (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f));
    g.setColour (colour (Palette::text, isDown ? 0x1f : isHighlighted ? 0x14
                                                                      : 0x0b));
    g.fillRoundedRectangle (frame, 6.0f);
    g.setColour (colour (Palette::text, isHighlighted ? 0x2b : 0x18));
    g.drawRoundedRectangle (frame, 6.0f, 1.0f);

    g.setColour (colour (Palette::accent));
    // Centres the 6-unit dot on the frame's height; it ends at 16.5, and the text starts at 23.
    g.fillEllipse (10.5f, juce::jmax (h - 1.0f, 0.0f) / 2.0f + 0.5f - 3.0f, 6.0f, 6.0f);

    g.setColour (colour (Palette::text));
    g.setFont (buttonFont());
    // The text loses 23 units on the left and 8 on the right; textButtonWidth's 35 covers both
    // with 4 spare.
    g.drawText (getButtonText(), juce::Rectangle<float> (23.0f, 0.0f, juce::jmax (juce::jmax (w - 23.0f, 0.0f) - 8.0f, 0.0f), h),
                juce::Justification::centredLeft, false);
}
} // namespace rev::ui
