#pragma once

#include "ui/shell/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** A button that shows one line icon, highlighted under the pointer and coloured by its toggle
    state. Message thread only. */
class IconButton : public juce::Button
{
public:
    /** The tooltip is also the button's name; no tooltip is generated. */
    IconButton (int icon, const juce::String& tooltip);

    int icon;
    juce::Colour onColour = colour (Palette::accent);
    juce::Colour offColour = colour (Palette::textSoft);
    bool outlineWhenOn = false;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
} // namespace rev::ui
