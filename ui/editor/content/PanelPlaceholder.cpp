#include "ui/editor/content/PanelPlaceholder.h"

#include "ui/shell/look/Fonts.h"
#include "ui/shell/look/Palette.h"

namespace rev::ui
{
PanelPlaceholder::PanelPlaceholder (const juce::String& panelName)
    : juce::Component (panelName)
{
    // Only an overlay should catch the pointer; a box in the layout lets it through to nothing.
    setInterceptsMouseClicks (false, false);
}

void PanelPlaceholder::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (4.0f);
    g.setColour (colour (Palette::card, 0x80));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (colour (Palette::textDim));
    g.drawRoundedRectangle (area, 6.0f, 1.0f);
    g.setFont (labelFont());
    g.drawText (getName() + " (placeholder)", getLocalBounds(), juce::Justification::centred, true);
}
} // namespace rev::ui
