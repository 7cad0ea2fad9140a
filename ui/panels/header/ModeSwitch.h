#pragma once

#include "ui/shell/model/Model.h"
#include "ui/shell/widgets/Segmented.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace rev::ui
{
/** The choice between Live (real-time de-reverb in the plug-in) and Studio (processing by the
    engine), with the trade-off shown in a badge that fades in under the hovered item. Live is
    disabled, with its reason as the tooltip, where it cannot be used.

    It follows the model's mode and Live's availability on its timer (200 ms, 16 ms while a badge
    fades) and asks the model to change the mode; the model decides what it honours. Message
    thread only. */
class ModeSwitch : public juce::Component,
                   private juce::Timer
{
public:
    static constexpr int liveItem = 0;
    static constexpr int studioItem = 1;
    static constexpr int restingIntervalMs = 1000 / 5;
    static constexpr int fadingIntervalMs = 1000 / 60;
    static constexpr double fadeInMs = 90.0;
    static constexpr double fadeOutMs = 70.0;

    explicit ModeSwitch (Model& modelToShow);
    ~ModeSwitch() override;

    /** The content's compact strip layout; a change lays the switch out again. */
    void setCompact (bool isCompact);
    bool isCompact() const noexcept { return compact; }

    /** The millisecond clock of the badges' fade; the high-resolution counter unless a test sets
        its own. */
    std::function<double()> clock = []
    { return juce::Time::getMillisecondCounterHiRes(); };

    /** Follows the model's mode and Live's availability. */
    void refresh();

    /** What the timer runs: refresh, then one step of the badges' fade. Tests call it directly. */
    void tick();

    /** How visible an item's badge is, 0..1. */
    float badgeVisibility (int item) const { return glow[static_cast<size_t> (item)]; }
    /** The timer's current period in milliseconds. */
    int tickIntervalMs() const { return getTimerInterval(); }
    /** The badge's rectangle under an item, from its label's width. */
    juce::Rectangle<int> badgeBounds (int item) const;

    Segmented& choiceControl() noexcept { return choice; }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    bool compact = false;
    void timerCallback() override { tick(); }

    Model& model;
    std::array<float, 2> glow{};
    double lastTickMs = 0.0;
    Segmented choice{ juce::StringArray{ "Live", "Studio" } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModeSwitch)
};
} // namespace rev::ui
