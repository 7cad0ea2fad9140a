#pragma once

#include "ui/shell/model/Model.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rev::ui
{
/** The output limiter's light in the header: a lamp that fills from the top as the limiter takes
    gain away (full at 12 dB), holds the lowest gain it saw for 250 ms and then lets it go back
    towards unity, so that a short peak stays readable. A click turns the limiter on or off.

    It reads the model's limiter gain once per refresh (an exchange that the audio thread's value
    resets) and repaints only when the shown tenths of a dB or the on state change. The holder runs
    refresh on its timer. Message thread only. */
class LimiterLight : public juce::Button
{
public:
    static constexpr double holdMs = 250.0;
    /** The distance to unity gain shrinks to this fraction every releaseSeconds. */
    static constexpr double releaseFactor = 0.109;
    static constexpr double releaseSeconds = 0.6;

    explicit LimiterLight (Model& modelToShow);

    /** The millisecond clock of the hold and release; the high-resolution counter unless a test
        sets its own. */
    std::function<double()> clock = []
    { return juce::Time::getMillisecondCounterHiRes(); };

    /** Takes the model's newest limiter gain, holds or releases, and repaints on a change. */
    void refresh();

    /** The gain reduction shown, in dB (0 when none or off). */
    float shownReductionDb() const noexcept { return reductionDb; }
    /** Tenths of a dB shown (up to 120), -2 while the limiter is off. */
    int shownTenthsOfDb() const noexcept { return shownTenths; }
    bool showsOn() const noexcept { return shownOn; }

    void paintButton (juce::Graphics& g, bool isHighlighted, bool isDown) override;

private:
    void clicked() override;
    void updateHeldGain (float gain, double now);
    void paintLamp (juce::Graphics& g, juce::Rectangle<float> lamp);

    Model& model;
    bool shownOn = true;
    float heldGain = 1.0f;
    double holdStartMs = 0.0;
    double lastRefreshMs = 0.0;
    float reductionDb = 0.0f;
    int shownTenths = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LimiterLight)
};
} // namespace rev::ui
