#pragma once

#include "jobs/DecayTrackAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <pocketfft_hdronly.hpp>
#include <random>
#include <vector>

namespace rev::testing
{
/** One stretch of a synthetic part: its length and the decay of the room it plays in (0: dry,
    -1: a pause of the excitation). */
struct RoomSection
{
    double seconds = 0.0;
    double t60 = 0.0;
};

/** A part's two processed signals, as the engine would leave them: a dry excitation of seeded
    noise and its reverberation alone, each section's excitation convolved with exponentially
    decaying noise of that section's decay. */
struct SyntheticPart
{
    double rate = 44100.0;
    std::vector<float> dryLeft, dryRight, roomLeft, roomRight;

    std::int64_t length() const { return static_cast<std::int64_t> (dryLeft.size()); }

    static rvb::BlockReader readerOf (const std::vector<float>& left, const std::vector<float>& right)
    {
        return [&left, &right] (std::int64_t start, int count, float* l, float* r)
        {
            for (int i = 0; i < count; ++i)
            {
                const auto n = start + i;
                const bool inside = n >= 0 && n < static_cast<std::int64_t> (left.size());
                l[i] = inside ? left[static_cast<size_t> (n)] : 0.0f;
                r[i] = inside ? right[static_cast<size_t> (n)] : 0.0f;
            }
        };
    }

    rvb::BlockReader dry() const { return readerOf (dryLeft, dryRight); }
    rvb::BlockReader room() const { return readerOf (roomLeft, roomRight); }
};

namespace detail
{
inline size_t powerOfTwoAtLeast (size_t n)
{
    size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

/** Adds x convolved with h into out from `offset` (cut at out's end), through one transform. */
inline void addConvolution (const std::vector<double>& x, const std::vector<double>& h, std::vector<float>& out, size_t offset)
{
    const size_t n = powerOfTwoAtLeast (x.size() + h.size());
    pocketfft::detail::pocketfft_r<double> fft (n);
    std::vector<double> a (n, 0.0), b (n, 0.0);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (h.begin(), h.end(), b.begin());
    fft.exec (a.data(), 1.0, true);
    fft.exec (b.data(), 1.0, true);
    a[0] *= b[0];
    a[n - 1] *= b[n - 1];
    for (size_t k = 1; 2 * k < n; ++k)
    {
        const double re = a[2 * k - 1] * b[2 * k - 1] - a[2 * k] * b[2 * k];
        const double im = a[2 * k - 1] * b[2 * k] + a[2 * k] * b[2 * k - 1];
        a[2 * k - 1] = re;
        a[2 * k] = im;
    }
    fft.exec (a.data(), 1.0 / static_cast<double> (n), false);
    for (size_t i = 0; i < x.size() + h.size() - 1 && offset + i < out.size(); ++i)
        out[offset + i] += static_cast<float> (a[i]);
}

/** Exponentially decaying noise of the decay time, 1.5 decay times long, of total energy 0.25. */
inline std::vector<double> noiseResponse (double t60, double rate, std::mt19937& random)
{
    std::normal_distribution<double> noise;
    std::vector<double> h (static_cast<size_t> (1.5 * t60 * rate));
    double energy = 0.0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        h[i] = noise (random) * std::exp (-6.907755 * static_cast<double> (i) / (t60 * rate));
        energy += h[i] * h[i];
    }
    for (auto& v : h)
        v *= std::sqrt (0.25 / energy);
    return h;
}
} // namespace detail

inline SyntheticPart synthesiseReverbPart (const std::vector<RoomSection>& sections, double rate, unsigned seed)
{
    SyntheticPart part;
    part.rate = rate;
    std::mt19937 random (seed);
    std::normal_distribution<double> noise;
    size_t total = 0;
    for (const auto& s : sections)
        total += static_cast<size_t> (s.seconds * rate);
    for (auto* v : { &part.dryLeft, &part.dryRight, &part.roomLeft, &part.roomRight })
        v->assign (total, 0.0f);

    size_t offset = 0;
    for (const auto& s : sections)
    {
        const auto count = static_cast<size_t> (s.seconds * rate);
        for (auto* dry : { &part.dryLeft, &part.dryRight })
        {
            std::vector<double> x (count, 0.0);
            if (s.t60 >= 0.0)
                for (auto& v : x)
                    v = 0.1 * noise (random);
            std::transform (x.begin(), x.end(), dry->begin() + static_cast<std::ptrdiff_t> (offset), [] (double v)
                            { return static_cast<float> (v); });
            if (s.t60 > 0.0)
                detail::addConvolution (x, detail::noiseResponse (s.t60, rate, random), dry == &part.dryLeft ? part.roomLeft : part.roomRight,
                                        offset);
        }
        offset += count;
    }
    return part;
}
} // namespace rev::testing
