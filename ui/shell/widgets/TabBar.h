#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace rev::ui
{
/** A row of text tabs with an accent underline under the selected one; a tab can carry a small
    mark, and chevrons can lead from each tab to the next. A click up to 8 units beside a tab's
    text still hits it. Reports through onChange, inside the mouse handler. Message thread only. */
class TabBar : public juce::Component,
               public juce::SettableTooltipClient
{
public:
    explicit TabBar (juce::StringArray tabs);

    /** Called with the new index after a click selects another tab. */
    std::function<void (int)> onChange;

    /** One tooltip per tab, shown while that tab is hovered. */
    juce::StringArray tabTooltips;
    /** Draws a right-pointing chevron between neighbouring tabs. */
    bool chevrons = false;

    /** Stores and repaints; never calls onChange. */
    void setSelected (int index);
    int getSelected() const noexcept { return selected; }
    int getHover() const noexcept { return hover; }

    /** A small dot beside the tab. */
    void setTabFlag (int index, bool on);

    /** The tab's rectangle; empty for an index outside the tabs. */
    juce::Rectangle<int> tabBounds (int index) const;

    /** The first and the last tab whose rectangle, widened by 8 on each side, holds the point, or
        -1. */
    int firstTabAt (juce::Point<int> point) const;
    int lastTabAt (juce::Point<int> point) const;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    juce::String getTooltip() override;

private:
    bool hits (int index, juce::Point<int> point) const;
    void paintTab (juce::Graphics& g, int index);

    const juce::StringArray tabs;
    std::vector<bool> marks;
    int selected = 0;
    int hover = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabBar)
};
} // namespace rev::ui
