#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace rev::ui
{
/** A row of mutually exclusive choices of equal width, each with an optional subtitle, colour
    bar or colour dot; a disabled item can carry a tooltip of its own. It knows nothing of the
    processing side and reports through its callbacks, which run inside the mouse handlers.
    Message thread only. */
class Segmented : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    explicit Segmented (juce::StringArray items);

    /** Called with the new index after a click selects another item. */
    std::function<void (int)> onChange;
    /** Called with the hovered index when it changes, -1 when the pointer leaves. */
    std::function<void (int)> onHover;

    /** Optional second line per item. */
    juce::StringArray subtitles;
    /** Optional colour bar per item. */
    std::vector<juce::Colour> barColours;
    /** Optional font for the item texts, used when hasFont is set. */
    juce::Font font{ juce::FontOptions() };
    bool hasFont = false;

    /** Stores and repaints when different; never calls onChange. */
    void setSelected (int index);
    int getSelected() const noexcept { return selected; }
    int getHover() const noexcept { return hover; }
    int getNumItems() const noexcept { return items.size(); }

    /** A disabled item ignores clicks and shows its tooltip (when not empty) while hovered. */
    void setItemEnabled (int index, bool enabled, const juce::String& disabledTooltip);
    bool isItemEnabled (int index) const;

    /** A colour dot per item; alpha 0 means no dot. */
    void setItemColours (std::vector<juce::Colour> colours);

    /** The item under a point in local coordinates, -1 without items. */
    int itemAt (int x) const noexcept;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    juce::String getTooltip() override;
    void setTooltip (const juce::String& newTooltip) override;

private:
    void paintItem (juce::Graphics& g, int index, float segmentWidth);

    const juce::StringArray items;
    std::vector<juce::Colour> dotColours;
    std::vector<bool> disabled;
    juce::StringArray disabledTooltips;
    juce::String tooltip;
    int selected = 0;
    int hover = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Segmented)
};
} // namespace rev::ui
