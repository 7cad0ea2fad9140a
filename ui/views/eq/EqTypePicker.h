#pragma once

#include "core/words/EqBand.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace rev::ui
{
/** The small panel of the six band types, a cut's slope and, for an existing band, its on/bypass
    switch and its deletion, which the EQ graph and the band list show in a call-out box. One click
    on an item reports it through its callback and dismisses the box, which owns and deletes the
    picker. It knows nothing of the EQ: it starts from the band's values, which it never updates.
    Message thread only. */
class EqTypePicker : public juce::Component
{
public:
    /** Item ids: 0..5 the type rows, 100 + slope the slope chips, 200 the switch, 201 Delete. */
    static constexpr int toggleId = 200, deleteId = 201;

    struct Item
    {
        int id;
        juce::Rectangle<int> area;
    };

    /** maxHeight <= 0 leaves the rows at their full height. */
    EqTypePicker (int type, int slope, bool isOn, bool hasBand, int maxHeight);
    ~EqTypePicker() override;

    std::function<void (EqType)> onType;
    std::function<void (int slope)> onSlope;
    std::function<void()> onToggle;
    std::function<void()> onDelete;

    const std::vector<Item>& items() const noexcept { return itemList; }
    /** The item's area, empty when the picker has no such item. */
    juce::Rectangle<int> itemArea (int id) const;
    int itemAt (juce::Point<int> p) const;
    int hoveredItem() const noexcept { return hovered; }
    juce::Rectangle<int> slopeSection() const noexcept { return slopeArea; }
    juce::Rectangle<int> actionSection() const noexcept { return actionArea; }
    juce::String title() const;
    juce::String toggleText() const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    void layOut (int maxHeight);
    void paintTypeRow (juce::Graphics& g, const Item& item) const;
    void paintSlopeChip (juce::Graphics& g, const Item& item) const;
    void paintActionButton (juce::Graphics& g, const Item& item) const;

    std::vector<Item> itemList;
    int bandType, bandSlope;
    bool bandOn, editsBand;
    int hovered = -1;
    juce::Rectangle<int> slopeArea, actionArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqTypePicker)
};
} // namespace rev::ui
