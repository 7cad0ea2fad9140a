#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace rev
{
/** The crossfade through silence that carries the processor between Studio and Live: the output
    ramps down to silence, the owner switches modes there, the output stays silent while the new
    mode's latency fills (towards Live only), then it ramps back up. Owns the fade's state, its gain
    and the silent hold; the owner tells it at each block whether a switch is wanted, runs the
    block through process and, once isReadyToSwitch says so, switches and calls holdThenFadeIn or
    fadeIn.

    Threads: prepare on the host's preparation thread while no block runs; everything else on the
    audio thread. Nothing allocates, locks or waits. */
class ModeSwitchFade
{
public:
    /** The numbers are those the processor's tests have always read. */
    enum class State
    {
        steady = 0,    // full gain, no switch under way
        fadingOut = 1, // ramping down to silence before the switch
        holding = 2,   // silent while the new mode's latency fills
        fadingIn = 3   // ramping back up to full gain
    };

    /** Each ramp runs between silence and full gain in this time. */
    static constexpr double rampSeconds = 0.02;
    /** The silence a switch to Live holds beyond the de-reverb's latency. */
    static constexpr double settleSeconds = 0.08;

    /** Steady at full gain, with ramps and holds for the rate. */
    void prepare (double sampleRate) noexcept;

    /** At the start of each block: whether the wanted mode differs from the running one. A wish
        taken back before the fade-out reached silence ramps back up from where the gain stands. */
    void noteRequest (bool isSwitchWanted) noexcept;

    /** Applies the fade's gains to buffer[0, n) on every channel and moves the fade on by n samples.
        Does nothing while steady. */
    void process (juce::AudioBuffer<float>& buffer, int n) noexcept;

    /** Whether the fade-out has reached silence: the owner switches modes now. */
    bool isReadyToSwitch() const noexcept { return state == State::fadingOut && gain <= 0.0f; }

    /** After the switch: silence for latencySamples plus settleSeconds, then the ramp up. */
    void holdThenFadeIn (std::int64_t latencySamples) noexcept;

    /** After the switch: the ramp up at once. */
    void fadeIn() noexcept { state = State::fadingIn; }

    State currentState() const noexcept { return state; }
    float currentGain() const noexcept { return gain; }

private:
    static constexpr float rampStepFor (double sampleRate) noexcept
    {
        return 1.0f / static_cast<float> (juce::jmax (sampleRate * rampSeconds, 1.0));
    }

    double sampleRate = 44100.0;
    float rampStep = rampStepFor (44100.0); // gain per sample on a ramp
    State state = State::steady;
    float gain = 1.0f;
    std::int64_t holdRemaining = 0; // samples
};
} // namespace rev
