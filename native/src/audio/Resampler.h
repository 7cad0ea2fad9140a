#pragma once

#include "native/src/audio/Stereo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rvb
{
/** The modified Bessel function of the first kind of order 0. */
double besselI0 (double x);

/** Converts between two integer sample rates with a windowed-sinc polyphase filter (Kaiser,
    beta 5, 10 zero crossings a side, cut-off at the lower rate's Nyquist frequency) and no delay.
    Immutable after construction: several threads may call process at once. */
class Resampler
{
public:
    /** Throws std::runtime_error when a rate is not positive or the pair needs an unreasonably
        long filter. */
    Resampler (int32_t fromRate, int32_t toRate);

    /** The output samples of n input samples: ceil (n * up / down). */
    int64_t outputLength (int64_t n) const { return (n * upFactor + downFactor - 1) / downFactor; }

    /** outputLength (n) output samples. */
    std::vector<float> process (const float* input, size_t n) const;
    std::vector<float> process (const std::vector<float>& input) const { return process (input.data(), input.size()); }

    int64_t up() const { return upFactor; }
    int64_t down() const { return downFactor; }
    int64_t leadingZeros() const { return zeros; }
    int64_t delay() const { return delayOutputs; }
    /** The filter's taps without the leading zeros. */
    const std::vector<double>& taps() const { return filter; }

private:
    int64_t upFactor = 1, downFactor = 1, zeros = 0, delayOutputs = 0;
    std::vector<double> filter;
    // For each phase, the taps that meet the input, reversed so that they run along it.
    std::vector<double> phaseTaps;
    int64_t tapsPerPhase = 0;
};

/** Converts both channels independently. */
Stereo resampleStereo (const Resampler& resampler, const Stereo& audio);
} // namespace rvb
