#pragma once

#include "core/words/EqBand.h"
#include "ui/shell/widgets/Pill.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>
#include <vector>

namespace rev::ui
{
class EqView;

/** The advanced, numeric face of one EQ: a header with "Add band" and "Presets", and a row per
    used band with its number, on switch, type, frequency, gain (or depth) and Q (knee, slope).
    Every value changes by click, vertical drag, double-click reset and typed entry. It holds no
    band data: it reads the bands and the selection of its EqView and writes every change through
    that view, so the graph, the tone dials and the list show one band set; a drag, a click, a
    reset and a typed value are one undo step each. Message thread only. */
class EqBandList : public juce::Component
{
public:
    /** The hit-test columns of a row. */
    enum Column : int
    {
        none = 0,
        power = 1,
        type = 2,
        frequency = 3,
        gain = 4,
        shape = 5,
        remove = 6
    };

    explicit EqBandList (EqView& view);
    ~EqBandList() override;

    /** Re-reads the bands: the Add band state, the Presets text and its place. */
    void refresh();
    void setHeaderInset (int inset);

    std::vector<int> usedBands() const;
    juce::Rectangle<int> rowBounds (int band) const;
    juce::Rectangle<int> cellBounds (int band, int column) const;
    std::pair<int, int> cellAt (int x, int y) const;
    void showEditor (int band, int column);
    void commitEditor();
    void cancelEditor();

    Pill& addButtonForTests() noexcept { return addButton; }
    Pill& presetsButtonForTests() noexcept { return presetsButton; }
    juce::TextEditor& editorForTests() noexcept { return editor; }
    int editingBand() const noexcept { return editBand; }
    int editingColumn() const noexcept { return editColumn; }
    std::pair<int, int> hoverCell() const noexcept { return { hoverBand, hoverColumn }; }

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    const EqBand& bandAt (int index) const;
    juce::Colour eqColour() const;
    bool isEditable (const EqBand& band, int column) const;
    void paintRow (juce::Graphics& g, int band) const;
    void paintType (juce::Graphics& g, const EqBand& band, juce::Rectangle<int> cell) const;
    void drawCell (juce::Graphics& g, int band, int column, const juce::String& label, const juce::String& value, bool editable) const;
    void paintHover (juce::Graphics& g, int band, int column) const;
    EqBand draggedBand (float distance) const;
    juce::String presetsText() const;

    EqView& view;
    Pill addButton;
    Pill presetsButton;
    int hoverBand = -1, hoverColumn = -1;
    int pressBand = -1, pressColumn = -1;
    juce::Point<float> pressPosition;
    bool dragged = false, gestureOpen = false;
    EqBand pressBandSnapshot{};
    juce::TextEditor editor;
    int editBand = -1, editColumn = -1;
    int headerInset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqBandList)
};
} // namespace rev::ui
