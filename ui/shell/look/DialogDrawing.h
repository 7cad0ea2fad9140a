#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rev::ui
{
/** The overlay dialogs' frame: the scrim over `area` (well at alpha 199), the raised box with its
    corner radius 10 and its faint 1 px outline, and the title at (32, 28) in the box in the heading
    font. Message thread only, like all painting. */
void drawDialogBox (juce::Graphics& g, juce::Rectangle<int> area, juce::Rectangle<int> box, const juce::String& title);

/** A section's label: the label font in textSoft, top-left in the area. */
void drawSectionLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area);

/** An 18 x 18 check box at its top-left corner: accent with a check mark when ticked, else well, with
    its 1 px outline. */
void drawCheckBox (juce::Graphics& g, juce::Point<float> topLeft, bool isTicked);

/** A text left-aligned and vertically centred, with an ellipsis when it does not fit. */
void drawCentredLeft (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area, const juce::Font& font, juce::Colour colour);
} // namespace rev::ui
