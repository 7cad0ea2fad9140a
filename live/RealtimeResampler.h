#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace rev
{
/** A streaming sample-rate converter for a few channels: JUCE's windowed-sinc interpolator per
    channel (200 samples of history, 100 input samples of latency) over the pending input. Each
    call produces as many samples as the pending input allows with a small margin and keeps the
    rest for the next call. Storage for 262144 samples per channel is made by prepare, so process
    allocates nothing while a call's input and output stay within it. One thread at a time. */
class RealtimeResampler
{
public:
    static constexpr int capacity = 262144;

    /** ratio = input samples per output sample. */
    void prepare (int channels, double ratio);

    /** Appends count samples of each channel and writes the output samples it can make into
        outputs[c] (resized to the count); returns that count. */
    int process (const float* const* inputs, int count, std::vector<float>* outputs);

    double speedRatio() const { return ratio; }

private:
    double ratio = 1.0;
    std::vector<std::unique_ptr<juce::WindowedSincInterpolator>> interpolators;
    std::vector<std::vector<float>> pending;
};
} // namespace rev
