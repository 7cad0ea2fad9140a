#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace rev::ui
{
class EqView;

/** One knob of the simple EQ for a tone role (1 Low cut, 2 Low, 3 High, 4 High cut). It holds no
    band: through its role it owns at most one band of its EqView's set, and every edit goes
    through EqView::setRoleValue, which creates the band in the first free slot, updates it or
    frees it at the neutral value. A drag, a typed value and a double-click reset are one undo step
    each; wheel steps merge. Message thread only. */
class ToneDial : public juce::Component, public juce::SettableTooltipClient
{
public:
    ToneDial (EqView& view, int role);
    ~ToneDial() override;

    /** The role owns a band, or a slot is free for it. */
    bool canEdit() const;
    /** Re-reads the role's value; repaints when it moved. */
    void syncValue();
    void showEditor();
    void finishEditor (bool commit);

    int role() const noexcept { return toneRole; }
    float value() const noexcept { return shownValue; }
    bool isDragging() const noexcept { return dragging; }
    juce::TextEditor* editorForTests() const noexcept { return editor.get(); }
    /** Where the value text sits and the entry opens. */
    juce::Rectangle<int> valueBox() const;
    juce::String subLabel() const;

    float dragStart = 0.0f;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    struct Geometry
    {
        float w, h, labelHeight, knobHeight, diameter, radius;
        juce::Point<float> centre;
    };
    Geometry geometry() const;
    float currentValue() const;
    void setValue (float value);
    juce::String editorText() const;

    std::unique_ptr<juce::TextEditor> editor;
    EqView& view;
    const int toneRole;
    float shownValue;
    bool dragging = false;
    bool editorClosing = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (ToneDial)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToneDial)
};
} // namespace rev::ui
