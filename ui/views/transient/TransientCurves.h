#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev::ui
{
/** The transient view's two curves: the shaped envelope with its glow and the untouched one
    dashed. It covers the view's plot (which clips them), takes no mouse events and keeps what it
    painted as an image, so the view's hover and drag repaints leave the glow alone; the view hands
    it new paths, in the view's coordinates, whenever the rendered envelope or its size changes.
    Message thread only. */
class TransientCurves : public juce::Component
{
public:
    TransientCurves();

    /** The shaped envelope closed down to the plot's bottom and as a line (both empty before the
        first rendering) and the untouched envelope as a line, in the parent's coordinates. */
    void setCurves (juce::Path shapedArea, juce::Path shapedLine, const juce::Path& untouchedLine);

    void paint (juce::Graphics& g) override;

private:
    juce::Path area, line, dashed;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TransientCurves)
};
} // namespace rev::ui
