#include "rooms/TransientShaper.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

float cube (float x) noexcept
{
    return x * x * x;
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

void TransientShaper::runPeak (Follower& f, const float* detector, float* envelopeOut, int n) noexcept
{
    f.envelope += denormalGuard (f.noiseState);
    f.smoothed += denormalGuard (f.noiseState);

    for (int i = 0; i < n; ++i)
    {
        const float e = finiteOrZero (std::abs (detector[i] * f.gain * 1.5f));
        if (e > f.envelope)
            f.envelope = e;
        f.envelope += (e - f.envelope) * f.releaseCoef;
        f.smoothed += (f.envelope - f.smoothed) * f.smoothCoef;
        envelopeOut[i] = envelopeOutput (f.smoothed);
    }
}

void TransientShaper::runSustain (Follower& f, const float* detector, float* envelopeOut, int n) noexcept
{
    f.envelope += denormalGuard (f.noiseState);
    f.smoothed += denormalGuard (f.noiseState);

    for (int i = 0; i < n; ++i)
    {
        const float e = std::min (finiteOrZero (std::abs (detector[i])), 1.0f);
        if (e > f.envelope)
        {
            f.envelope = e;
            f.sustainCoef = std::clamp (f.omega * 0.05f / (std::max (0.0f, f.releaseTime) + 1.0e-8f), 0.0f, 1.0f);
        }

        // The release speeds up the longer the signal keeps falling.
        const float c = f.sustainCoef;
        f.sustainCoef = c * f.grow;
        f.envelope += (e - f.envelope) * c;
        f.smoothed += (f.envelope - f.smoothed) * f.smoothCoef;
        envelopeOut[i] = envelopeOutput (f.smoothed);
    }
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
    for (auto* v : { &transientFastEnv, &transientSlowEnv, &sustainPeakEnv, &sustainTailEnv, &outLeft, &outRight })
        v->assign (static_cast<size_t> (chunkSamples), 0.0f);

    attackAmount = 0.0f;
    sustainAmount = 0.0f;

    presenceCoefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
        sampleRate, presenceFrequency (sampleRate), presenceQ, 1.0f);
    for (auto& filter : presence)
    {
        filter.coefficients = presenceCoefficients;
        filter.reset();
    }

    presenceOn = false;
    presenceGainNow = std::numeric_limits<float>::quiet_NaN();
}

void TransientShaper::resetPresence()
{
    for (auto& filter : presence)
        filter.reset();
}

void TransientShaper::process (float attack, float sustain, float* left, float* right, int n)
{
    if (outLeft.empty() || presenceCoefficients == nullptr)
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
        std::copy (outLeft.begin(), outLeft.begin() + count, l);
        std::copy (outRight.begin(), outRight.begin() + count, r);

        applyPresence (a, l, r, count);
    }
}

void TransientShaper::shapeChunk (const float* left, const float* right, int n) noexcept
{
    runPeak (fastTransientFollower, left, transientFastEnv.data(), n);
    runPeak (slowTransientFollower, left, transientSlowEnv.data(), n);
    runPeak (sustainPeakFollower, left, sustainPeakEnv.data(), n);
    runSustain (sustainTailFollower, left, sustainTailEnv.data(), n);

    const auto floored = [] (float v)
    { return v < 1.0e-5f ? 0.0f : v; };

    for (int i = 0; i < n; ++i)
    {
        const float fast = floored (transientFastEnv[static_cast<size_t> (i)]);
        const float slow = floored (transientSlowEnv[static_cast<size_t> (i)]);
        const float peak = floored (sustainPeakEnv[static_cast<size_t> (i)]);
        const float tail = floored (sustainTailEnv[static_cast<size_t> (i)]);

        float t = std::max (0.0f, fast - slow);
        if (fast > 0.0f)
            t /= fast;

        float u = std::max (0.0f, tail - peak);
        if (tail > 0.0f)
            u /= tail;

        const float p = std::max (-1.0f, t * attackAmount);
        const float q = std::max (-1.0f, u / (1.5f * t + 1.0f) * sustainAmount);
        const float gain = cube (1.0f + p) * cube (1.0f + q);

        outLeft[static_cast<size_t> (i)] = left[i] * gain;
        outRight[static_cast<size_t> (i)] = right[i] * gain;
    }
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

        float* channels[2] = { left, right };
        for (int c = 0; c < 2; ++c)
        {
            juce::dsp::AudioBlock<float> block (channels + c, 1, static_cast<size_t> (n));
            presence[c].process (juce::dsp::ProcessContextReplacing<float> (block));
            presence[c].snapToZero();
        }

        presenceOn = true;
    }
    else if (presenceOn)
    {
        resetPresence();
        presenceOn = false;
    }
}
} // namespace rev
