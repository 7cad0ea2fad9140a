#include "ui/shell/look/Icons.h"

namespace rev::ui
{
// Stand-ins until the icon set lands.
void drawIcon (juce::Graphics&, int, juce::Rectangle<float>, juce::Colour, float) {}
void drawLevelShape (juce::Graphics&, const float*, float, juce::Rectangle<float>, juce::Colour, float, float) {}
} // namespace rev::ui
