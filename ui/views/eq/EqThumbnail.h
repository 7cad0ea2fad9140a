#pragma once

#include "core/words/EqBand.h"

#include <juce_graphics/juce_graphics.h>

namespace rev::ui
{
/** The small curve of an EQ, as the preset picker shows it: a centre line and the response at
    48000 Hz over 20 Hz..20 kHz, rangeDb at the area's top and bottom edges. */
void drawEqThumbnail (juce::Graphics& g, const EqBands& bands, juce::Rectangle<float> area, juce::Colour colour, float rangeDb);
} // namespace rev::ui
