#include "rooms/PredelayLine.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>

namespace rev
{
void PredelayLine::prepare (int maxDelaySamples, int newFadeLength)
{
    int size = 1;
    while (size < std::max (0, maxDelaySamples) + 8)
        size <<= 1;

    left.assign (static_cast<size_t> (size), 0.0f);
    right.assign (static_cast<size_t> (size), 0.0f);
    mask = size - 1;
    writeIndex = 0;
    delayNow = 0;
    delayTarget = 0;
    fadeSamplesLeft = 0;
    fadeSamples = std::max (1, newFadeLength);
}

void PredelayLine::reset() noexcept
{
    std::fill (left.begin(), left.end(), 0.0f);
    std::fill (right.begin(), right.end(), 0.0f);
    delayNow = delayTarget;
    fadeSamplesLeft = 0;
}

void PredelayLine::process (const float* inL, const float* inR, const float* gain, float* outL,
                            float* outR, int n, int delaySamples) noexcept
{
    if (left.empty())
    {
        std::fill (outL, outL + std::max (0, n), 0.0f);
        std::fill (outR, outR + std::max (0, n), 0.0f);
        return;
    }

    const int d = delaySamples < 0 ? 0 : std::min (delaySamples, mask - 4);
    constexpr float halfPi = 1.5707964f;

    // A steady delay (no crossfade running or starting) is a block write and a block read: every
    // slot read is one written earlier in the block or before it, as long as no write of the
    // block comes round to a slot read before it.
    if (fadeSamplesLeft == 0 && d == delayNow && n > 0 && n <= mask + 1 - d)
    {
        const int size = mask + 1;
        for (int done = 0; done < n;)
        {
            const int m = std::min (n - done, size - writeIndex);
            juce::FloatVectorOperations::multiply (left.data() + writeIndex, inL + done, gain + done, m);
            juce::FloatVectorOperations::multiply (right.data() + writeIndex, inR + done, gain + done, m);
            writeIndex = (writeIndex + m) & mask;
            done += m;
        }
        for (int done = 0, r = (writeIndex - n - d) & mask; done < n;)
        {
            const int m = std::min (n - done, size - r);
            std::copy_n (left.data() + r, m, outL + done);
            std::copy_n (right.data() + r, m, outR + done);
            r = (r + m) & mask;
            done += m;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        // Writing first lets a delay of 0 return the current input.
        left[static_cast<size_t> (writeIndex)] = inL[i] * gain[i];
        right[static_cast<size_t> (writeIndex)] = inR[i] * gain[i];

        // A delay that arrives during a crossfade waits for it to end.
        if (fadeSamplesLeft == 0 && d != delayNow)
        {
            fadeSamplesLeft = fadeSamples;
            delayTarget = d;
        }

        const auto r = static_cast<size_t> ((writeIndex - delayNow) & mask);

        if (fadeSamplesLeft == 0)
        {
            outL[i] = left[r];
            outR[i] = right[r];
        }
        else
        {
            const float theta = (1.0f - static_cast<float> (fadeSamplesLeft) / static_cast<float> (fadeSamples)) * halfPi;
            const float oldWeight = std::cos (theta);
            const float newWeight = std::sin (theta);
            const auto t = static_cast<size_t> ((writeIndex - delayTarget) & mask);
            outL[i] = oldWeight * left[r] + newWeight * left[t];
            outR[i] = oldWeight * right[r] + newWeight * right[t];

            if (--fadeSamplesLeft == 0)
                delayNow = delayTarget;
        }

        writeIndex = (writeIndex + 1) & mask;
    }
}
} // namespace rev
