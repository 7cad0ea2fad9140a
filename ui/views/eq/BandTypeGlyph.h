#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rev::ui
{
/** The small drawing of a band type (0 Bell .. 5 Band cut) that the type picker and the band list
    show: a stroked path with curved joints and rounded ends; nothing for another type. */
void drawBandTypeGlyph (juce::Graphics& g, int type, juce::Rectangle<float> box, juce::Colour colour, float thickness);

/** The glyph's path for the box; empty for a type outside 0..5. */
juce::Path bandTypeGlyphPath (int type, juce::Rectangle<float> box);
} // namespace rev::ui
