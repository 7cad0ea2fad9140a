/*
 * Makes the synthetic hit that the transient view displays and measures its level over time. The
 * signal is built once and shared; shapedExampleEnvelope copies it, runs the copy through a new
 * shaper and hands the result to levelEnvelope, which also serves the untouched signal. Equal
 * amounts therefore give comparable curves, index by index.
 */
#include "ui/views/transient/TransientExample.h"

#include "rooms/TransientShaper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace rev::ui
{
namespace
{
constexpr int exampleLength = 15360;
constexpr int envelopeHop = 24;
constexpr int envelopeWindow = 432;
constexpr int shaperBlock = 512;

/** drand48's generator with its whole 48-bit state set to the seed (as seed48 sets it, not as
    srand48 would); each draw is the top 32 bits of the state. */
class Drand48
{
public:
    explicit Drand48 (std::uint64_t seed)
        : state (seed & mask)
    {
    }

    double next()
    {
        // Unsigned overflow wraps at 64 bits, which leaves the low 48 bits kept by the mask
        // correct.
        state = (state * 0x5deece66dull + 11u) & mask;
        return static_cast<double> (state >> 16) * 0x1p-32;
    }

private:
    static constexpr std::uint64_t mask = (std::uint64_t{ 1 } << 48) - 1;
    std::uint64_t state;
};

std::vector<float> makeExample()
{
    std::vector<float> samples (exampleLength, 0.0f);
    Drand48 noise (20261110u);
    const double twoPi = 2.0 * std::numbers::pi;
    for (int j = transientExampleLeadIn; j < exampleLength; ++j)
    {
        const double t = (j - transientExampleLeadIn) / transientExampleRate;
        // Rises over the first 1 ms, 48 samples, so the hit starts from zero without a jump.
        const double fadeIn = std::min (t / 0.001, 1.0);
        const double tone = 0.8 * std::sin (twoPi * 220.0 * t) + 0.3 * std::sin (twoPi * 440.0 * t);
        const double body = tone * std::exp (-t / 0.12) * fadeIn * 0.3;
        const double n = std::min (noise.next(), 0.9999999);
        const double click = std::exp (-t / 0.014) * fadeIn * (2.0 * n - 1.0) * 0.85;
        samples[static_cast<size_t> (j)] = static_cast<float> (body + click);
    }
    return samples;
}
} // namespace

const std::vector<float>& transientExampleSignal()
{
    static const std::vector<float> example = makeExample();
    return example;
}

std::vector<float> levelEnvelope (const std::vector<float>& samples)
{
    const int n = static_cast<int> (samples.size());
    if (n <= transientExampleLeadIn)
        return {};

    // The full example of 15360 samples gives 14399 / 24 + 1 = 600 values.
    const int count = (n - transientExampleLeadIn - 1) / envelopeHop + 1;
    std::vector<float> levels (static_cast<size_t> (count));
    for (int k = 0; k < count; ++k)
    {
        const int end = transientExampleLeadIn + envelopeWindow / 2 + envelopeHop * k;
        const int from = std::max (end - envelopeWindow, 0);
        const int to = std::min (end, n);
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += static_cast<double> (samples[static_cast<size_t> (i)]) * samples[static_cast<size_t> (i)];
        // Windows cut short by the end are averaged over their own length, so the tail doesn't
        // sag: the example's last one holds 240 samples.
        const double meanSquare = sum / std::max (to - from, 1);
        // A floor far below the view's -48 dB keeps silence finite.
        levels[static_cast<size_t> (k)] = static_cast<float> (10.0 * std::log10 (std::max (meanSquare, 1.0e-12)));
    }
    return levels;
}

std::vector<float> shapedExampleEnvelope (float attack, float sustain)
{
    // Copies, because the shaper works in place and the shared example must stay as it is. Both
    // channels start equal, and the left one is measured.
    auto left = transientExampleSignal();
    auto right = left;
    TransientShaper shaper;
    shaper.prepare (transientExampleRate, shaperBlock);
    const int n = static_cast<int> (left.size());
    for (int start = 0; start < n; start += shaperBlock)
        shaper.process (attack, sustain, left.data() + start, right.data() + start, std::min (shaperBlock, n - start));
    return levelEnvelope (left);
}
} // namespace rev::ui
