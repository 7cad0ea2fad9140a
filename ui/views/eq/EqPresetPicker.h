#pragma once

#include "rooms/presets/EqPresets.h"
#include "ui/shell/widgets/IconButton.h"
#include "ui/shell/widgets/Pill.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace rev::ui
{
/** The panel of EQ presets that the EQ graph shows in a call-out box: "Flat", the built-in curves in
    their groups and the user's own presets, with the one that equals the current EQ marked. A click
    applies a preset and keeps the box open, so the user can try several; a double click, Return or
    Escape closes it. It saves the current EQ under a name (replacing a user preset of that name)
    and moves a user preset to the Trash, both through the presets layer; a failed save shows the
    sentence in the name field and goes to the error report. The box owns and deletes the picker.
    Message thread only. */
class EqPresetPicker : public juce::Component
{
public:
    struct Row
    {
        enum class Kind
        {
            header = 0,
            preset = 1,
            note = 2
        };
        Kind kind;
        juce::String text;
        int preset = -1;
        int y = 0;
        int height = 0;
    };

    /** maxHeight < 1 lets the list grow to its full limit. */
    EqPresetPicker (const EqBands& current, int maxHeight);
    ~EqPresetPicker() override;

    /** Receives a copy of the chosen preset; set by the opener. */
    std::function<void (const EqPreset&)> onChoose;
    /** Shows the preset folder in the file manager; a test replaces it. */
    std::function<void (const juce::File& folder)> onRevealFolder;

    /** The first preset whose bands equal the current bands, -1 when none. */
    int currentPreset() const;

    /** Applies preset index (Flat is 0), closing the box when asked; out of range does nothing. */
    void choose (int index, bool close);
    /** Saves the current EQ under the name in the field. */
    void save();
    /** Moves a user preset's file to the Trash and lists the presets anew. */
    void deletePreset (int index);

    const std::vector<EqPreset>& presets() const noexcept { return presetList; }
    const std::vector<Row>& rows() const noexcept { return rowList; }
    int rowOfPreset (int index) const;
    int pressedRow() const noexcept { return pressed; }
    const EqBands& currentBands() const noexcept { return bands; }
    juce::TextEditor& nameField() noexcept { return nameEditor; }
    Pill& saveButtonForTests() noexcept { return saveButton; }
    IconButton& folderButtonForTests() noexcept { return folderButton; }
    juce::Viewport& viewportForTests() noexcept { return viewport; }
    juce::Component& listForTests() noexcept;
    int hoveredRowForTests() const noexcept;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** The name field's hint while it is empty. */
    static constexpr const char* emptyHint = "Name this EQ to save it";

private:
    class List;

    void rescanAndRebuild();
    void buildRows();
    void refreshSaveRow();
    void closeBox();
    bool step (int direction);
    void showRow (int rowIndex);
    bool isUserPreset (int index) const;
    juce::String trimmedName() const;

    std::vector<EqPreset> presetList;
    std::vector<Row> rowList;
    EqBands bands;
    int pressed = -1;
    std::unique_ptr<List> list;
    juce::Viewport viewport;
    juce::TextEditor nameEditor;
    Pill saveButton{ "Save", Pill::primary };
    IconButton folderButton;
    juce::Rectangle<int> saveRow;

    JUCE_DECLARE_WEAK_REFERENCEABLE (EqPresetPicker)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqPresetPicker)
};
} // namespace rev::ui
