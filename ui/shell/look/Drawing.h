#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rev::ui
{
/** Fills `colour` through the alpha of `mask`, the mask's rectangle placed into `area` by
    `placement`. A null mask draws nothing and leaves the context's colour as it was. */
void drawMask (juce::Graphics& g, const juce::Image& mask, juce::Rectangle<float> area, juce::Colour colour,
               juce::RectanglePlacement placement);

/** A glowing line along `path`: two wide soft strokes, a translucent fill and a core line.
    `intensity` (0..1.5) scales every layer; `focus` (0..1) thins the core and brightens it. */
void drawGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float intensity, float focus);
} // namespace rev::ui
