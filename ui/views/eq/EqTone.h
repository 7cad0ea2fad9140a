#pragma once

#include "ui/views/eq/ToneDial.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace rev::ui
{
class EqView;

/** The simple face of one EQ: the four tone dials (Low cut, Low, High, High cut) over the bands
    of its EqView, and a link that tells how many other bands the EQ holds and switches the panel
    to the band list. The panel calls refresh after every change of its EqView. Message thread
    only. */
class EqTone : public juce::Component
{
public:
    explicit EqTone (EqView& view);
    ~EqTone() override;

    /** Called by a click on the link; set by the panel. */
    std::function<void()> onShowAdvanced;

    void refresh();
    void setHeaderInset (int inset);

    ToneDial& dial (int role) noexcept { return *dials[static_cast<size_t> (role - 1)]; }
    /** "2 more bands ›", empty when every used band belongs to a tone. */
    juce::String linkText() const;

    juce::Rectangle<int> linkBounds;
    bool linkHover = false;

    void resized() override;
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    EqView& view;
    std::array<std::unique_ptr<ToneDial>, 4> dials;
    int headerInset = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqTone)
};
} // namespace rev::ui
