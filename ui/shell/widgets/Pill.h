#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** A rounded text button in one of four styles, with an optional line icon before or after its
    text. Message thread only. */
class Pill : public juce::Button
{
public:
    enum Style : int
    {
        primary = 0,
        secondary = 1,
        quiet = 2,
        danger = 3
    };

    explicit Pill (const juce::String& text, int style = secondary, int icon = -1, bool iconAfterText = false);

    int style;
    /** An icon id of drawIcon, -1 for none. */
    int icon;
    bool iconAfterText;

    /** The width that fits the text: its width in the button font plus 48 with an icon, else 28. */
    int idealWidth() const;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    struct Colours
    {
        juce::Colour fill, text, outline;
    };
    Colours coloursFor (bool isHighlighted, bool isDown) const;
    void paintContent (juce::Graphics& g, juce::Colour textColour) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Pill)
};
} // namespace rev::ui
