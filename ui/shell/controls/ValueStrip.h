#pragma once

#include "ui/shell/controls/ParamEdit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace rev::ui
{
class Model;

/** A horizontal value bar for one per-part parameter, with its caption, its value text and a
    handle on a track along the bottom; a switch row shows a toggle instead. The handle drags at
    the pointer's speed (a quarter with Shift), a press elsewhere drags by distance, a click on the
    right half opens an inline text entry, a double-click resets, the wheel makes mergeable steps.
    Each gesture is at most one undo step, closed however the gesture ends. Without a scene it
    shows the default and ignores the mouse. The owner sets the part shown (stem) and the caption
    (label) and calls refresh() from its timer. Message thread only; the model outlives it. */
class ValueStrip : public juce::Component,
                   public juce::SettableTooltipClient
{
public:
    ValueStrip (Model* model, int param, juce::Colour accent);
    ~ValueStrip() override;

    int stem = 0;
    /** The caption; empty shows the parameter's display name. */
    juce::String label;

    float currentValue() const;
    /** Re-reads the value and repaints when it changed. */
    void refresh();

    /** Opens the inline entry over the right half, replacing one that is open. */
    void showEditor();
    /** Ends the inline entry, committing its text as one step when asked and a scene exists. */
    void finishEditor (bool commit);

    int getParam() const noexcept { return param; }
    bool isEditing() const noexcept { return edit.isOpen(); }
    bool isEditorOpen() const noexcept { return editorOpen; }
    juce::TextEditor* getEditor() const noexcept { return editor.get(); }
    bool isHandleHovered() const noexcept { return handleHover; }

    /** Whether the point (local) is on the handle: never for a switch or while the entry is open. */
    bool hitsHandle (juce::Point<float> point) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

private:
    bool hasScene() const;
    bool isToggle() const noexcept;
    void flipToggle();
    float handleDragPosition (const juce::MouseEvent& e);
    void forgetEditor();
    void paintToggle (juce::Graphics& g, juce::Rectangle<float> captionBox);
    void paintBar (juce::Graphics& g);

    Model* const model;
    const int param;
    const juce::Colour accent;
    float value = 0.0f;
    float dragStart = 0.0f;
    ParamEdit edit;
    bool editorOpen = false;
    bool grabbedHandle = false;
    bool handleHover = false;
    bool referenceFine = false;
    float referenceX = 0.0f;
    float referenceNormalised = 0.0f;
    float currentNormalised = 0.0f;
    std::unique_ptr<juce::TextEditor> editor;
    /** Entries that ended inside their own handlers, deleted by the posted message. */
    std::vector<std::unique_ptr<juce::TextEditor>> finishedEditors;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueStrip)
};
} // namespace rev::ui
