/*
 * Supplies one shared button font and measures text in it, so widgets can size themselves for the
 * text they draw.
 */
#include "ui/shell/widgets/TextButtonWidth.h"

#include "ui/shell/look/Fonts.h"

#include <cmath>

namespace rev::ui
{
juce::Font buttonFont()
{
    return font (archivoMedium, 12.5f, 0.01f);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return juce::GlyphArrangement::getStringWidth (font, text);
}

int textButtonWidth (const juce::Button& button)
{
    return static_cast<int> (std::ceil (textWidth (buttonFont(), button.getButtonText()))) + 35;
}
} // namespace rev::ui
