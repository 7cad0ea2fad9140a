#pragma once

#include <juce_graphics/juce_graphics.h>

namespace rev::ui
{
/** The editor's line icons, drawn into any box at any size. Ids outside 0..27 draw nothing. */
constexpr int iconCount = 28;
void drawIcon (juce::Graphics& g, int id, juce::Rectangle<float> box, juce::Colour colour, float stroke);

/** A room's level envelope (64 levels in dB spread over `seconds`) as a mirrored glowing shape. */
void drawLevelShape (juce::Graphics& g, const float levels[64], float seconds, juce::Rectangle<float> box,
                     juce::Colour colour, float intensity, float focus);
} // namespace rev::ui
