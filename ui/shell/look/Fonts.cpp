#include "ui/shell/look/Fonts.h"

namespace rev::ui
{
// Stand-in until the embedded cuts land: the system's sans-serif face.
juce::Font font (int, float height, float kerning)
{
    return juce::Font (juce::FontOptions (height)).withExtraKerningFactor (kerning);
}

juce::Font labelFont() { return font (expandedSemiBold, 11.0f, 0.06f); }
juce::Font titleFont() { return font (expandedSemiBold, 22.0f); }
juce::Font headingFont() { return font (expandedSemiBold, 20.0f); }
juce::Font boldTitleFont() { return font (expandedBold, 22.0f); }
} // namespace rev::ui
