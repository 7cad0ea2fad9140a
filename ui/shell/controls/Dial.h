#pragma once

#include "ui/shell/controls/ParamEdit.h"
#include "ui/shell/look/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace rev
{
class RoomChoiceLibrary;
}

namespace rev::ui
{
class Model;

/** A knob for one per-part parameter, read from and written to the model's scene: a drag is one
    undo step from its first movement to its end, a double-click resets (Mix to the mix that
    matches the part's recorded room), the wheel makes mergeable steps. Without a scene it shows
    the default and ignores the mouse. The owning panel sets the part shown (stem), greys it out
    (active) and calls refresh() from its timer. Message thread only; the model outlives it. */
class Dial : public juce::Component,
             public juce::SettableTooltipClient
{
public:
    Dial (Model* model, int param, const juce::String& name, juce::Colour accent);

    int stem = 0;
    bool active = true;
    juce::Colour well = colour (Palette::well);
    /** The rooms whose spectra match a Mix reset to the recorded room; null: the process's. */
    RoomChoiceLibrary* roomChoices = nullptr;

    /** The scene's value, or the row's default without a scene. */
    float currentValue() const;
    /** Re-reads the value and repaints when it changed. */
    void refresh();

    int getParam() const noexcept { return param; }
    bool isEditing() const noexcept { return edit.isOpen(); }

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

private:
    float resetTarget();
    float matchedMix (const juce::String& room);
    void paintValue (juce::Graphics& g, float normalised, float diameter, juce::Point<float> centre);

    Model* const model;
    const int param;
    const juce::String name;
    const juce::Colour accent;
    float value = 0.0f;
    float dragStart = 0.0f;
    ParamEdit edit;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Dial)
};
} // namespace rev::ui
