#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** The timeline's round record button: a disc with a red centre dot, lit red while a take is armed
    (blinking, as the timeline sets `active`) or recording. Message thread only. */
class RecordButton : public juce::Button
{
public:
    RecordButton();

    /** Drawn red; the timeline's tick sets it. */
    bool active = false;

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordButton)
};
} // namespace rev::ui
