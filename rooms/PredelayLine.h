#pragma once

#include <vector>

namespace rev
{
/** The stereo delay that feeds a part's room with its pre-delay; a new delay is reached by an
    equal-power crossfade between the old and the new tap, so delay moves never click. Audio
    thread only: `prepare` allocates, `process` and `reset` never do. */
class PredelayLine
{
public:
    /** Buffers of the smallest power of two at or above maxDelaySamples + 8, zeroed. */
    void prepare (int maxDelaySamples, int newFadeLength);

    /** Zeroes the buffers; a running crossfade completes at once. */
    void reset() noexcept;

    /** Writes in * gain into the line and reads it delayed by delaySamples (negative reads the
        current input, longer than the line holds is limited to size - 5). The output must not
        alias the input. Before `prepare` the output is silent. */
    void process (const float* inL, const float* inR, const float* gain, float* outL, float* outR,
                  int n, int delaySamples) noexcept;

    int size() const noexcept { return static_cast<int> (left.size()); }
    int currentDelay() const noexcept { return delayNow; }
    int targetDelay() const noexcept { return delayTarget; }
    int fadeRemaining() const noexcept { return fadeSamplesLeft; }
    int fadeLength() const noexcept { return fadeSamples; }

private:
    std::vector<float> left, right;
    int mask = 0;
    int writeIndex = 0;
    int delayNow = 0;
    int delayTarget = 0;
    int fadeSamplesLeft = 0;
    int fadeSamples = 1;
};
} // namespace rev
