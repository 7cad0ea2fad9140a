/*
 * Measures an impulse response and writes the results into a new RoomEntry. The samples are first
 * reduced to a Response, which holds the mid signal and its onset, and the measuring functions
 * then read that. Decay and brightness start at the onset, while spread and envelope cover the
 * whole recording. The Response borrows the channel pointers, so the buffer must stay alive and
 * unchanged until the analysis returns.
 */
#include "rooms/library/ImpulseResponseAnalysis.h"

#include "rooms/library/IrFingerprint.h"
#include "rooms/library/detail/DoubleFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace rev
{
namespace
{
constexpr float maximumRt60Seconds = 30.0f;

/** The samples being measured: the mid signal and where it starts to sound. */
struct Response
{
    const float* left = nullptr;
    const float* right = nullptr; // left again for one channel
    bool isStereo = false;
    std::vector<float> mid;
    size_t onset = 0;
    double rate = 0.0;
};

// Needs at least one channel, which analyseImpulseResponse checks beforehand. An empty or silent
// buffer keeps the onset at 0.
Response readResponse (const juce::AudioBuffer<float>& buffer, double rate)
{
    Response r;
    r.rate = rate;
    r.isStereo = buffer.getNumChannels() >= 2;
    r.left = buffer.getReadPointer (0);
    r.right = r.isStereo ? buffer.getReadPointer (1) : r.left;
    r.mid.resize (static_cast<size_t> (buffer.getNumSamples()));
    for (size_t i = 0; i < r.mid.size(); ++i)
        r.mid[i] = r.isStereo ? 0.5f * r.left[i] + 0.5f * r.right[i] : r.left[i]; // halves first: no overflow

    float peak = 0.0f;
    for (float v : r.mid)
        peak = std::max (peak, std::abs (v));
    if (peak > 0.0f)
    {
        // The threshold follows the peak: with a peak of 0.8 the onset is the first sample above
        // 0.04, so quiet noise before the direct sound doesn't count.
        const auto first = std::find_if (r.mid.begin(), r.mid.end(), [peak] (float v)
                                         { return std::abs (v) > 0.05f * peak; });
        r.onset = first == r.mid.end() ? 0 : static_cast<size_t> (first - r.mid.begin());
    }
    return r;
}

/** Three times the time the backward-integrated energy takes from -5 dB to -25 dB. */
float measureRt60 (const Response& r)
{
    const size_t count = r.mid.size() - r.onset;
    std::vector<double> remaining (count);
    double sum = 0.0;
    // Summing from the end makes remaining[k] the energy from k onwards, a curve that cannot rise
    // with k. The test comes before the decrement, so the unsigned index stops after 0.
    for (size_t k = count; k-- > 0;)
    {
        const double v = r.mid[r.onset + k];
        sum += v * v;
        remaining[k] = sum;
    }
    const double reference = std::max (1e-20, count > 0 ? remaining[0] : 0.0);
    const auto secondsToReach = [&] (double db)
    {
        // Gives the first time at or below the level, or the last sample's time when the level is
        // not reached.
        for (size_t k = 0; k < count; ++k)
            if (10.0 * std::log10 (std::max (1e-12, remaining[k] / reference)) <= db)
                return static_cast<double> (k) / r.rate;
        return count < 2 ? 0.0 : static_cast<double> (count - 1) / r.rate;
    };
    // Reaching -5 dB at 0.1 s and -25 dB at 0.5 s gives 3 * 0.4 = 1.2 s. Silence meets both levels
    // at sample 0, so the response's length is used instead, under the same 30 s cap.
    const double t5 = secondsToReach (-5.0), t25 = secondsToReach (-25.0);
    const double rt60 = t25 > t5 ? 3.0 * (t25 - t5) : static_cast<double> (r.mid.size()) / r.rate;
    return std::min (static_cast<float> (rt60), maximumRt60Seconds);
}

/** The spectral centroid of the first 0.3 s after the onset, Hann-windowed. */
float measureBrightness (const Response& r)
{
    const size_t end = std::min (r.onset + static_cast<size_t> (0.3 * r.rate), r.mid.size());
    std::vector<double> segment (r.mid.begin() + static_cast<long> (r.onset), r.mid.begin() + static_cast<long> (end));
    // Short segments are padded with zeros to 256 samples, which also keeps the window's divisor u
    // - 1 above 0.
    segment.resize (std::max<size_t> (segment.size(), 256), 0.0);
    const size_t u = segment.size();
    for (size_t k = 0; k < u; ++k)
        segment[k] *= 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * static_cast<double> (k) / static_cast<double> (u - 1));

    const auto bins = detail::realForward (segment.data(), u, u);
    double weighted = 0.0, total = 0.0;
    for (size_t k = 0; k < bins.size(); ++k)
    {
        const double magnitude = std::abs (bins[k]);
        // Bin k lies at k * rate / u: with 14400 samples at 48 kHz, bin 300 is 1000 Hz.
        weighted += (static_cast<double> (k) * r.rate / static_cast<double> (u)) * magnitude;
        total += magnitude;
    }
    return static_cast<float> (weighted / std::max (1e-12, total));
}

/** 1 minus the normalised correlation of the two channels at lag 0; 0 for one channel. */
float measureSpread (const Response& r)
{
    if (!r.isStereo)
        return 0.0f;
    double ll = 0.0, rr = 0.0, lr = 0.0;
    for (size_t i = 0; i < r.mid.size(); ++i)
    {
        const double a = r.left[i], b = r.right[i];
        ll += a * a;
        rr += b * b;
        lr += a * b;
    }
    // The absolute value makes a polarity-inverted copy count as no spread, like an identical one.
    return static_cast<float> (std::clamp (1.0 - std::abs (lr / std::max (1e-12, std::sqrt (ll * rr))), 0.0, 1.0));
}

/** The level of 64 equal slices of the whole response (not from the onset), and whether the
    loudest comes late. */
void measureEnvelope (const Response& r, RoomEntry& entry)
{
    const auto n = static_cast<juce::int64> (r.mid.size());
    std::array<double, RoomEntry::envelopePoints> levels{};
    for (juce::int64 s = 0; s < RoomEntry::envelopePoints; ++s)
    {
        // With 1000 samples, slice 1 runs from 15 to 31. Below 64 samples, the next line still
        // gives a slice one sample, so neighbours may share it.
        const juce::int64 a = s * n / RoomEntry::envelopePoints;
        const juce::int64 b = std::min (std::max ((s + 1) * n / RoomEntry::envelopePoints, a + 1), n);
        double sum = 0.0;
        for (juce::int64 i = a; i < b; ++i)
            sum += static_cast<double> (r.mid[static_cast<size_t> (i)]) * r.mid[static_cast<size_t> (i)];
        levels[static_cast<size_t> (s)] = b > a ? std::sqrt (sum / static_cast<double> (b - a)) : 0.0;
    }
    // The first of equal maxima is taken, so silence counts as loudest in slice 0 and doesn't
    // swell; swelling needs slice 26 or later, as 0.4 * 64 = 25.6.
    const auto loudest = std::max_element (levels.begin(), levels.end());
    const double top = std::max (1e-12, *loudest);
    for (size_t s = 0; s < levels.size(); ++s)
        entry.envelope[s] = static_cast<float> (std::max (-72.0, 20.0 * std::log10 (std::max (1e-6, levels[s] / top))));
    entry.isEnvelopeValid = true;
    // A reversed or swelling room peaks after the first 40 % of its length.
    entry.swells = static_cast<double> (loudest - levels.begin()) > 0.4 * RoomEntry::envelopePoints;
}
} // namespace

// The result is never null: without a channel or a positive rate it is an entry as RoomEntry's
// constructor leaves it. The negated comparison also turns away a rate that is not a number.
std::unique_ptr<RoomEntry> analyseImpulseResponse (const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    auto entry = std::make_unique<RoomEntry>();
    if (buffer.getNumChannels() < 1 || !(sampleRate > 0.0))
        return entry;

    const auto r = readResponse (buffer, sampleRate);
    entry->length = static_cast<float> (static_cast<double> (r.mid.size()) / sampleRate);
    entry->predelayMs = static_cast<float> (static_cast<double> (r.onset) * 1000.0 / sampleRate);
    entry->rt60 = measureRt60 (r);
    entry->brightness = measureBrightness (r);
    entry->spread = measureSpread (r);
    measureEnvelope (r, *entry);
    // For one channel both pointers are the same, which is how computeIrFingerprint recognises
    // mono.
    entry->features = computeIrFingerprint (r.left, r.right, buffer.getNumSamples(), sampleRate).toVector();
    return entry;
}
} // namespace rev
