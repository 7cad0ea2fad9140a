/*
 * Runs the limiter on the first two channels and gives further channels a matching delay through
 * circular lines stored end to end in one vector. prepare must come before process, because it
 * takes the delay from the limiter and sizes the lines with it. All the extra lines share one
 * position, which moves once per block.
 */
#include "core/output/OutputStage.h"

#include <algorithm>
#include <cmath>

namespace rev
{
void OutputStage::prepare (double hostSampleRate, int numInputChannels, int numOutputChannels)
{
    // A NaN would pass through clamp unchanged, so non-finite rates are replaced first.
    const auto rate = static_cast<float> (std::clamp (std::isfinite (hostSampleRate) ? hostSampleRate : 44100.0, 1000.0, 1000000.0));
    peakLimiter.setSampleRate (rate);
    // The release coefficient depends on the rate, so it is set after setSampleRate.
    peakLimiter.setRelease (0.05f);
    delay = peakLimiter.delaySamples();
    extraChannels = std::max (0, std::max (numInputChannels, numOutputChannels) - 2);
    extraLines.assign (static_cast<size_t> (extraChannels) * static_cast<size_t> (delay), 0.0f);
    extraPosition = 0;
}

void OutputStage::reset() noexcept
{
    // Setting the same rate again clears the limiter's state, while its release coefficient
    // remains valid.
    peakLimiter.setSampleRate (peakLimiter.getSampleRate());
    std::fill (extraLines.begin(), extraLines.end(), 0.0f);
    extraPosition = 0;
}

void OutputStage::process (juce::AudioBuffer<float>& buffer, bool limiterOn) noexcept
{
    const int channels = buffer.getNumChannels();
    const int count = buffer.getNumSamples();
    if (channels < 1 || count < 1)
        return;

    const juce::ScopedNoDenormals noDenormals;

    // Every output channel is cleaned: a NaN sent on to a host's bus can silence or damage more
    // than this plug-in.
    for (int c = 0; c < channels; ++c)
    {
        auto* samples = buffer.getWritePointer (c);
        for (int i = 0; i < count; ++i)
            if (!std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }

    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : left;
    if (limiterOn)
        peakLimiter.process (left, right, count);
    else
        peakLimiter.processBypassed (left, right, count);

    // For mono this is negative and the method returns below; otherwise it keeps the indexing
    // inside the lines that prepare allocated.
    const int delayed = std::min (channels - 2, extraChannels);
    if (delay < 1 || delayed < 1)
        return;

    for (int c = 0; c < delayed; ++c)
    {
        auto* samples = buffer.getWritePointer (c + 2);
        auto* line = extraLines.data() + static_cast<size_t> (c) * static_cast<size_t> (delay);
        int position = extraPosition;
        for (int i = 0; i < count; ++i)
        {
            // The slot holds the sample from delay samples ago, so one swap emits it and stores
            // the new one.
            std::swap (samples[i], line[position]);
            if (++position == delay)
                position = 0;
        }
    }
    // With a delay of 23, position 20 and 10 samples lead to 7, where each channel's loop ended.
    extraPosition = (extraPosition + count) % delay;
}
} // namespace rev
