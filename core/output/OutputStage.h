#pragma once

#include "core/output/OutputLimiter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace rev
{
/** The last step of every block: non-finite samples become 0 on every channel, the first two
    channels go through the look-ahead limiter (or its equal delay when the user switched it off)
    and every further channel is delayed by the same D samples, so the reported latency never
    changes. Audio thread only, apart from prepare (host thread, while not processing); nothing is
    allocated while processing. */
class OutputStage
{
public:
    /** Rebuilds everything for the rate (clamped to 1 kHz .. 1 MHz) and the channel counts. */
    void prepare (double hostSampleRate, int numInputChannels, int numOutputChannels);

    void process (juce::AudioBuffer<float>& buffer, bool limiterOn) noexcept;

    /** Forgets everything in flight: the limiter's rings, envelope and gains (its window made
        again for the same rate) and every further channel's delay line. Audio thread; allocates
        nothing. */
    void reset() noexcept;

    /** D, the delay of every channel in samples. */
    int delaySamples() const noexcept { return delay; }

    float gainReduction() const noexcept { return peakLimiter.gainReduction(); }
    OutputLimiter& limiter() noexcept { return peakLimiter; }

private:
    OutputLimiter peakLimiter;
    std::vector<float> extraLines; // one line of D samples for each channel from 2 up
    int extraChannels = 0;
    int extraPosition = 0;
    int delay = 23;
};
} // namespace rev
