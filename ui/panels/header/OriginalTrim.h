#pragma once

#include "ui/shell/model/Model.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** The level of the original recording while the user compares it with the result, so that the
    two can be matched by ear: a text control dragged up, down or sideways (LevelDrag's law),
    reset to 0 dB by a double-click. Its drags are not undo steps. The header shows it only while
    comparing and runs refresh on its timer. Message thread only. */
class OriginalTrim : public juce::Component,
                     public juce::SettableTooltipClient
{
public:
    explicit OriginalTrim (Model& modelToShow);

    /** Rebuilds the tooltip and repaints when the model's trim moved since the last refresh. */
    void refresh();

    /** Whether "Trim" and the value both fit at the current width, else the value shows alone. */
    bool fitsLabel() const;
    /** The inset of the texts: 6 below a width of 104, else 10. */
    int labelPadding() const noexcept { return getWidth() < 104 ? 6 : 10; }
    bool isDragging() const noexcept { return dragging; }

    void paint (juce::Graphics& g) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

private:
    Model& model;
    float dragStartDb = 0.0f;
    float shownDb = 1.0e9f; // no value yet: the first refresh builds the tooltip
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OriginalTrim)
};
} // namespace rev::ui
