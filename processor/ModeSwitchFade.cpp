/*
 * Moves a single gain sample by sample through a small state machine: requests and switch calls
 * change only the state, and process alone then moves the gain, so a reversed ramp continues
 * without a jump.
 */
#include "processor/ModeSwitchFade.h"

#include <cmath>

namespace rev
{
void ModeSwitchFade::prepare (double rate) noexcept
{
    sampleRate = rate;
    rampStep = rampStepFor (rate);
    state = State::steady;
    gain = 1.0f;
}

void ModeSwitchFade::noteRequest (bool isSwitchWanted) noexcept
{
    // A wish arriving during the hold finds the gain already at 0, so isReadyToSwitch is true at
    // once.
    if (isSwitchWanted)
        state = State::fadingOut;
    else if (state == State::fadingOut)
        state = State::fadingIn;
}

void ModeSwitchFade::process (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    if (state == State::steady)
        return;
    const int channels = buffer.getNumChannels();
    for (int i = 0; i < n; ++i)
    {
        if (state == State::fadingOut)
            gain = juce::jmax (gain - rampStep, 0.0f);
        else if (state == State::fadingIn)
            gain = juce::jmin (gain + rampStep, 1.0f);
        else
            gain = 0.0f;
        for (int c = 0; c < channels; ++c)
            buffer.getWritePointer (c)[i] *= gain;
    }

    // A fade-out that reached silence waits for the owner's switch (isReadyToSwitch).
    if (state == State::holding)
    {
        // The hold ends only at a block's end, so silence can run longer: 3840 samples in blocks
        // of 512 take 8 blocks, 4096 samples.
        holdRemaining -= n;
        if (holdRemaining <= 0)
            state = State::fadingIn;
    }
    else if (state == State::fadingIn && gain >= 1.0f)
    {
        state = State::steady;
    }
}

void ModeSwitchFade::holdThenFadeIn (std::int64_t latencySamples) noexcept
{
    state = State::holding;
    holdRemaining = latencySamples + static_cast<std::int64_t> (std::floor (settleSeconds * sampleRate));
}
} // namespace rev
