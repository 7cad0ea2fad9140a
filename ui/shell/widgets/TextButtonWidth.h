#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** The face of every widget's caption and button text: Archivo Medium 12.5, kerning 0.01. */
juce::Font buttonFont();

/** The laid-out width of the text in the font, in content units. */
float textWidth (const juce::Font& font, const juce::String& text);

/** The width a text button needs for its text with its frame and padding (the update notices). */
int textButtonWidth (const juce::Button& button);
} // namespace rev::ui
