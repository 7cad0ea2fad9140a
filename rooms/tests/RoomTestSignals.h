/*
 * Makes noise rooms with a known decay and measures the decay of a frequency band, so that tests
 * can compare rooms against figures they chose. Both decay measures filter each channel with
 * bandPass and add the squared outputs, so channels combine as energy and cannot cancel. One reads
 * two crossings of the energy still to come; the other fits a line to the level between given
 * times, which can leave out the onset and the noise floor.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace rev::testing
{
/** A synthetic room: seeded stereo noise with an exponential decay of t60 seconds after a
    pre-delay, and an optional steady noise floor (dB below the peak). */
inline juce::AudioBuffer<float> decayingNoiseRoom (double rate, double seconds, double t60, uint32_t seed,
                                                   int preDelay = 0, int channels = 2, double floorDb = -200.0)
{
    const int n = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> room (channels, n);
    // One generator runs through the channels in turn, so they carry different noise. A number is
    // drawn for pre-delay samples too, so changing preDelay or t60 scales the same noise
    // differently instead of shifting it.
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 0.3f);
    const double floorGain = std::pow (10.0, floorDb / 20.0);
    for (int c = 0; c < channels; ++c)
    {
        float* x = room.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const double t = (i - preDelay) / rate;
            // The factor is ln 1000, so the amplitude is down by 1000, or 60 dB, at t = t60.
            // During the pre-delay t is negative and the exponential would exceed 1, so the
            // envelope is held at zero and the noise floor alone remains.
            const double envelope = i < preDelay ? 0.0 : std::exp (-6.9077549 * t / t60);
            x[i] = static_cast<float> (gauss (rng) * (envelope + floorGain));
        }
    }
    return room;
}

/** A double-precision RBJ band-pass cascade (two sections) between lowHz and highHz. */
inline std::vector<double> bandPass (const float* x, int n, double rate, double lowHz, double highHz)
{
    // A band of 500 to 2000 Hz gives a centre of 1000 Hz and a width of 2 octaves. lowHz must be
    // above zero and the centre below half the rate, or the logarithm or the division by sin (w0)
    // breaks down.
    const double centre = std::sqrt (lowHz * highHz);
    const double octaves = std::log2 (highHz / lowHz);
    const double w0 = 2.0 * juce::MathConstants<double>::pi * centre / rate;
    const double alpha = std::sin (w0) * std::sinh (std::log (2.0) / 2.0 * octaves * w0 / std::sin (w0));
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;

    std::vector<double> y (x, x + n);
    for (int section = 0; section < 2; ++section)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (auto& v : y)
        {
            const double in = v;
            const double out = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

/** T60 of a band of both channels by Schroeder integration from the band's energy peak,
    (t(-25 dB) - t(-5 dB)) x 3. */
inline double bandT60 (const juce::AudioBuffer<float>& ir, double rate, double lowHz, double highHz)
{
    const int n = ir.getNumSamples();
    std::vector<double> energy (static_cast<size_t> (n), 0.0);
    for (int c = 0; c < ir.getNumChannels(); ++c)
    {
        const auto y = bandPass (ir.getReadPointer (c), n, rate, lowHz, highHz);
        for (int i = 0; i < n; ++i)
            energy[static_cast<size_t> (i)] += y[static_cast<size_t> (i)] * y[static_cast<size_t> (i)];
    }
    std::vector<double> remaining (static_cast<size_t> (n) + 1, 0.0);
    for (int i = n - 1; i >= 0; --i)
        remaining[static_cast<size_t> (i)] = remaining[static_cast<size_t> (i) + 1] + energy[static_cast<size_t> (i)];
    const double total = remaining[0];
    double t5 = -1, t25 = -1;
    for (int i = 0; i < n && t25 < 0; ++i)
    {
        // In a silent band this is 0 / 0; the NaN fails both comparisons and the result is -1.
        const double db = 10.0 * std::log10 (std::max (remaining[static_cast<size_t> (i)] / total, 1e-30));
        if (t5 < 0 && db <= -5.0)
            t5 = i / rate;
        if (db <= -25.0)
            t25 = i / rate;
    }
    // The fall from -5 to -25 dB is a third of 60 dB: crossings at 0.05 and 0.2 s give 0.45 s. A
    // result of -1 means that two separate crossings were not found.
    return t25 > t5 && t5 >= 0 ? (t25 - t5) * 3.0 : -1.0;
}

/** The decay time of a band from the slope of its level between two times (seconds), by a
    least-squares line through 20 ms energy windows. */
inline double bandT60FromSlope (const juce::AudioBuffer<float>& ir, double rate, double lowHz, double highHz,
                                double fromSeconds, double toSeconds)
{
    const int n = ir.getNumSamples();
    std::vector<double> energy (static_cast<size_t> (n), 0.0);
    for (int c = 0; c < ir.getNumChannels(); ++c)
    {
        const auto y = bandPass (ir.getReadPointer (c), n, rate, lowHz, highHz);
        for (int i = 0; i < n; ++i)
            energy[static_cast<size_t> (i)] += y[static_cast<size_t> (i)] * y[static_cast<size_t> (i)];
    }
    const int window = static_cast<int> (0.02 * rate);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    // Whole windows are used; at 48 kHz one is 960 samples. The range must hold at least two,
    // since a line through one point has no slope.
    for (int start = static_cast<int> (fromSeconds * rate); start + window <= std::min (static_cast<int> (toSeconds * rate), n); start += window)
    {
        double e = 0;
        for (int i = start; i < start + window; ++i)
            e += energy[static_cast<size_t> (i)];
        const double t = (start + window / 2) / rate;
        const double db = 10.0 * std::log10 (std::max (e, 1e-300));
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);
    // A slope of -120 dB per second gives 0.5 s. The level needs no reference, since a constant
    // offset leaves the slope unchanged.
    return -60.0 / slope;
}

// Compares bytes, so 0.0 and -0.0 differ although == calls them equal. The sizes are compared
// first, which keeps memcmp within both buffers.
inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}
} // namespace rev::testing
