#include "rooms/TransientShaper.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace rev
{
namespace
{
constexpr float presenceFrequencyHz = 4500.0f;
constexpr float presenceQ = 0.3f;

// A tiny random value (about 1e-20, random sign) that keeps the followers out of denormals.
float denormalGuard (uint32_t& state) noexcept
{
    state = state * 1234567u + 890123u;
    return std::bit_cast<float> ((state & 0x9E7F0000u) | 0x1E000000u);
}

float envelopeOutput (float smoothed) noexcept
{
    return smoothed < 1.0e-15f ? 0.0f : std::min (1.0f, smoothed);
}

float presenceFrequency (double rate) noexcept
{
    // Only rates below 10 kHz need this: the design wants the centre under Nyquist.
    return std::min (presenceFrequencyHz, static_cast<float> (0.45 * rate));
}

// A non-finite detector sample would poison the follower for good; it is read as silence.
float finiteOrZero (float e) noexcept
{
    return std::isfinite (e) ? e : 0.0f;
}

template <typename T>
T cube (T x) noexcept
{
    return x * x * x;
}

/** std::max's rule (the second only when the first is less), lane by lane for a vector. */
template <typename T>
T larger (T a, T b) noexcept
{
    return a < b ? b : a;
}

/** The shaper's gain from the four floored envelopes: for one sample, or for four side by side
    with the same arithmetic in every lane. */
template <typename T>
T shapeGain (T fast, T slow, T peak, T tail, float attackBy, float sustainBy, T zero, T minusOne) noexcept
{
    T t = larger (zero, fast - slow);
    t = fast > zero ? t / fast : t;
    T u = larger (zero, tail - peak);
    u = tail > zero ? u / tail : u;
    const T p = larger (minusOne, t * attackBy);
    const T q = larger (minusOne, u / (1.5f * t + 1.0f) * sustainBy);
    return cube (1.0f + p) * cube (1.0f + q);
}

using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int __attribute__ ((vector_size (16)));

/** The three peak followers side by side (the fourth lane idles at zero), their running values
    and coefficients held in locals over a chunk: one vector step does the work of three. */
struct PeakLanes
{
    Float4 envelope{}, smoothed{}, gain{}, releaseCoef{}, smoothCoef{};

    void load (int lane, const TransientShaper::Follower& f) noexcept
    {
        envelope[lane] = f.envelope;
        smoothed[lane] = f.smoothed;
        gain[lane] = f.gain;
        releaseCoef[lane] = f.releaseCoef;
        smoothCoef[lane] = f.smoothCoef;
    }

    void store (int lane, TransientShaper::Follower& f) const noexcept
    {
        f.envelope = envelope[lane];
        f.smoothed = smoothed[lane];
    }

    /** One step of each follower (instant attack, then release and smoothing): the floored
        envelopes, with a peak follower's scalar arithmetic in every lane. */
    Float4 step (float detector) noexcept
    {
        const Float4 zero{}, one{ 1.0f, 1.0f, 1.0f, 1.0f };
        const Float4 largest{ FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX };
        const Float4 tiny{ 1.0e-15f, 1.0e-15f, 1.0e-15f, 1.0e-15f }, floor{ 1.0e-5f, 1.0e-5f, 1.0e-5f, 1.0e-5f };
        const Float4 scaled = Float4{ detector, detector, detector, detector } * gain * 1.5f;
        const Float4 magnitude = std::bit_cast<Float4> (std::bit_cast<Int4> (scaled) & 0x7fffffff);
        const Float4 e = magnitude <= largest ? magnitude : zero; // a sample that is not finite reads as silence
        envelope = e > envelope ? e : envelope;
        envelope += (e - envelope) * releaseCoef;
        smoothed += (envelope - smoothed) * smoothCoef;
        const Float4 out = smoothed < tiny ? zero : (smoothed < one ? smoothed : one);
        return out < floor ? zero : out;
    }
};

float floored (float v) noexcept
{
    return v < 1.0e-5f ? 0.0f : v;
}
} // namespace

TransientShaper::TransientShaper() = default;
TransientShaper::~TransientShaper() = default;

float TransientShaper::timeFromParameter (float x) noexcept
{
    return std::exp2 (12.0f * x - 9.0f);
}

void TransientShaper::setTimes (Follower& f, float smoothParam, float releaseParam, float gain, bool fast) noexcept
{
    f.gain = gain;
    const float ts = timeFromParameter (smoothParam);
    const float tr = timeFromParameter (releaseParam);

    if (std::abs (ts - f.smoothTime) >= 1.0e-8f)
    {
        f.smoothTime = ts;
        f.smoothCoef = std::clamp (f.omega / (std::max (0.0f, ts) + 1.0e-8f), 0.0f, 1.0f);

        // Above 1 the one-pole overshoots, and past 2 it diverges (rates under ~25.7 kHz).
        if (fast)
            f.smoothCoef = std::min (1.0f, f.smoothCoef * 8.0f);
    }

    if (std::abs (tr - f.releaseTime) >= 1.0e-8f)
    {
        f.releaseTime = tr;
        f.releaseCoef = std::clamp (f.omega / (std::max (0.0f, tr) + 1.0e-8f), 0.0f, 1.0f);
    }

    f.sustainCoef = std::clamp (f.omega * 0.05f / (std::max (0.0f, f.releaseTime) + 1.0e-8f), 0.0f, 1.0f);
}

void TransientShaper::prepare (double newSampleRate, int maxBlock)
{
    sampleRate = newSampleRate;

    for (auto* f : { &fastTransientFollower, &slowTransientFollower, &sustainPeakFollower, &sustainTailFollower })
    {
        f->rate = static_cast<float> (newSampleRate);
        f->period = 1.0f / f->rate;
        f->omega = juce::MathConstants<float>::twoPi / f->rate;
        f->grow = 1.0f + f->rate / 88200.0f * 0.00001f;

        // The times may equal the last ones while the rate changed: force a new design.
        f->smoothTime = 0.0f;
        f->releaseTime = 0.0f;
    }

    setTimes (fastTransientFollower, 0.0f, 0.755f, 1.0f, true);
    setTimes (slowTransientFollower, 0.58f, 0.755f, 1.0f, true);
    setTimes (sustainPeakFollower, 0.2f, 0.7f, 1.0f, false);
    setTimes (sustainTailFollower, 0.25f, 0.6f, 1.0f, false);

    chunkSamples = std::max (1, maxBlock);

    attackAmount = 0.0f;
    sustainAmount = 0.0f;

    presenceCoefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
        sampleRate, presenceFrequency (sampleRate), presenceQ, 1.0f);
    resetPresence();

    presenceOn = false;
    presenceGainNow = std::numeric_limits<float>::quiet_NaN();
}

void TransientShaper::resetPresence()
{
    presenceState = {};
}

void TransientShaper::process (float attack, float sustain, float* left, float* right, int n)
{
    if (chunkSamples == 0 || presenceCoefficients == nullptr)
        return;

    const float a = std::clamp (attack / 200.0f + 0.5f, 0.0f, 1.0f);
    const float s = std::clamp (sustain / 200.0f + 0.5f, 0.0f, 1.0f);
    attackAmount = 2.0f * a - 1.0f;
    sustainAmount = 2.0f * s - 1.0f;

    for (int start = 0; start < n; start += chunkSamples)
    {
        const int count = std::min (chunkSamples, n - start);
        float* l = left + start;
        float* r = right + start;

        const float d = a >= 0.5f ? (a - 0.5f) * 2.0f * 0.15f : 0.0f;
        const float m = 0.755f + 0.015f * d;
        setTimes (slowTransientFollower, 0.58f + d, m, 1.0f, true);
        setTimes (fastTransientFollower, 0.0f, m, 1.0f, true);
        setTimes (sustainPeakFollower, 0.2f, 0.70000005f, 1.0f, false);
        setTimes (sustainTailFollower, 0.25f, 0.6f, 1.0f, false);

        shapeChunk (l, r, count);

        applyPresence (a, l, r, count);
    }
}

void TransientShaper::shapeChunk (float* left, float* right, int n) noexcept
{
    // The four followers (the left channel drives them all) step together: their recursions are
    // independent and overlap.
    auto& fastF = fastTransientFollower;
    auto& slowF = slowTransientFollower;
    auto& peakF = sustainPeakFollower;
    auto& tailF = sustainTailFollower;
    for (auto* f : { &fastF, &slowF, &peakF, &tailF })
    {
        f->envelope += denormalGuard (f->noiseState);
        f->smoothed += denormalGuard (f->noiseState);
    }
    PeakLanes peaks;
    peaks.load (0, fastF);
    peaks.load (1, slowF);
    peaks.load (2, peakF);
    float tailEnvelope = tailF.envelope, tailSmoothed = tailF.smoothed;
    const float tailSmoothCoef = tailF.smoothCoef;
    float tailCoef = tailF.sustainCoef;
    const float tailGrow = tailF.grow;
    const float tailRestart = std::clamp (tailF.omega * 0.05f / (std::max (0.0f, tailF.releaseTime) + 1.0e-8f), 0.0f, 1.0f);
    const float attackBy = attackAmount, sustainBy = sustainAmount;

    // In tiles: the followers' recursions sample by sample, then the gain (three divisions a
    // sample) four samples at a time.
    constexpr int tile = 64;
    std::array<float, tile> fastEnv, slowEnv, peakEnv, tailEnv;
    const Float4 zero4{}, minusOne4{ -1.0f, -1.0f, -1.0f, -1.0f };
    for (int start = 0; start < n; start += tile)
    {
        const int m = std::min (tile, n - start);
        float* l = left + start;
        float* r = right + start;
        for (int i = 0; i < m; ++i)
        {
            const float d = l[i];
            const Float4 floors = peaks.step (d);
            fastEnv[static_cast<size_t> (i)] = floors[0];
            slowEnv[static_cast<size_t> (i)] = floors[1];
            peakEnv[static_cast<size_t> (i)] = floors[2];

            // The sustain follower's release speeds up the longer the signal keeps falling.
            const float e = std::min (finiteOrZero (std::abs (d)), 1.0f);
            if (e > tailEnvelope)
            {
                tailEnvelope = e;
                tailCoef = tailRestart;
            }
            const float c = tailCoef;
            tailCoef = c * tailGrow;
            tailEnvelope += (e - tailEnvelope) * c;
            tailSmoothed += (tailEnvelope - tailSmoothed) * tailSmoothCoef;
            tailEnv[static_cast<size_t> (i)] = floored (envelopeOutput (tailSmoothed));
        }

        int i = 0;
        for (; i + 4 <= m; i += 4)
        {
            const auto at = static_cast<size_t> (i);
            Float4 fast, slow, peak, tail, inL, inR;
            std::memcpy (&fast, fastEnv.data() + at, sizeof (Float4));
            std::memcpy (&slow, slowEnv.data() + at, sizeof (Float4));
            std::memcpy (&peak, peakEnv.data() + at, sizeof (Float4));
            std::memcpy (&tail, tailEnv.data() + at, sizeof (Float4));
            std::memcpy (&inL, l + i, sizeof (Float4));
            std::memcpy (&inR, r + i, sizeof (Float4));
            const Float4 gain = shapeGain (fast, slow, peak, tail, attackBy, sustainBy, zero4, minusOne4);
            const Float4 outL = inL * gain, outR = inR * gain;
            std::memcpy (l + i, &outL, sizeof (Float4));
            std::memcpy (r + i, &outR, sizeof (Float4));
        }
        for (; i < m; ++i)
        {
            const auto at = static_cast<size_t> (i);
            const float gain = shapeGain (fastEnv[at], slowEnv[at], peakEnv[at], tailEnv[at], attackBy, sustainBy, 0.0f, -1.0f);
            l[i] = l[i] * gain;
            r[i] = r[i] * gain;
        }
    }

    peaks.store (0, fastF);
    peaks.store (1, slowF);
    peaks.store (2, peakF);
    tailF.envelope = tailEnvelope;
    tailF.smoothed = tailSmoothed;
    tailF.sustainCoef = tailCoef;
}

void TransientShaper::applyPresence (float a, float* left, float* right, int n) noexcept
{
    const float gainDb = a >= 0.5f ? (a - 0.5f) * 2.0f * 4.0f : 0.0f;
    const float g = std::pow (10.0f, gainDb / 20.0f);

    if (g != 1.0f)
    {
        if (!(g == presenceGainNow))
        {
            // Assigning an array of the same order reuses the coefficients' storage.
            *presenceCoefficients = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (
                sampleRate, presenceFrequency (sampleRate), presenceQ, g);
            presenceGainNow = g;
        }

        // Both channels' biquads in one loop, with the arithmetic of JUCE's IIR filter.
        const float* k = presenceCoefficients->getRawCoefficients();
        const float b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
        float l1 = presenceState[0][0], l2 = presenceState[0][1];
        float r1 = presenceState[1][0], r2 = presenceState[1][1];
        for (int i = 0; i < n; ++i)
        {
            const float inL = left[i], inR = right[i];
            const float outL = (inL * b0) + l1;
            const float outR = (inR * b0) + r1;
            left[i] = outL;
            right[i] = outR;
            l1 = (inL * b1) - (outL * a1) + l2;
            r1 = (inR * b1) - (outR * a1) + r2;
            l2 = (inL * b2) - (outL * a2);
            r2 = (inR * b2) - (outR * a2);
        }
        for (float* v : { &l1, &l2, &r1, &r2 })
            juce::dsp::util::snapToZero (*v);
        presenceState = { { { l1, l2 }, { r1, r2 } } };

        presenceOn = true;
    }
    else if (presenceOn)
    {
        resetPresence();
        presenceOn = false;
    }
}
} // namespace rev
