#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** The notice that a newer version is out: a framed text with an accent dot, hidden while its
    text is empty. A click reaches the holder through the button's onClick, which opens the
    download page. Message thread only. */
class UpdateNotice : public juce::Button
{
public:
    UpdateNotice();

    /** False when the text is unchanged; else shows the notice exactly when the text is not
        empty, repaints and returns true (the holder then lays itself out again). */
    bool setText (const juce::String& notice);

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateNotice)
};
} // namespace rev::ui
