/*
 * Computes one gain for both channels from the louder one and applies it to delayed audio. Each
 * sample updates a peak envelope, which goes into a ring; the largest window-weighted envelope
 * value then sets the gain. The audio and envelope rings share one write index, so the two process
 * methods must advance it alike.
 */
#include "core/output/OutputLimiter.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
// Masking replaces a modulo and also wraps negative indices, so -1 becomes 1023. It requires
// ringSize to be a power of two.
constexpr int ringMask = OutputLimiter::ringSize - 1;

// A coefficient for time t covers 89.1 % of a step in t seconds.
constexpr double timeConstantBase = 0.109;
} // namespace

OutputLimiter::OutputLimiter()
{
    updateWindow();
    setRelease (0.1f);
}

float OutputLimiter::coefficientFor (float seconds) const
{
    // The remaining distance shrinks by the same factor each sample and reaches 0.109 after
    // seconds * sampleRate samples, for example 2400 for 0.05 s at 48 kHz.
    return static_cast<float> (1.0 - std::pow (timeConstantBase, 1.0 / (static_cast<double> (seconds) * static_cast<double> (sampleRate))));
}

void OutputLimiter::updateWindow()
{
    // At 44100 Hz this gives 44, made odd as 45, and so a delay of 23 samples.
    n = static_cast<int> (sampleRate * 0.001f);
    if (n % 2 == 0)
        ++n;
    n = std::min (n, ringSize - 1);
    writeIndex = ringSize - 1;

    const int centre = n / 2;
    for (int i = 0; i < n; ++i)
    {
        // The weight is 1 at the centre and falls towards both ends. The max keeps a rounding
        // error below zero away from pow, which would return NaN.
        const double raised = 0.5 + 0.5 * std::cos (static_cast<double> (i - centre) * 6.283 / static_cast<double> (n));
        window[static_cast<size_t> (i)] = static_cast<float> (std::pow (std::max (0.0, raised), 0.7071));
    }
    meterCoef = coefficientFor (meterRecoverySeconds);
}

void OutputLimiter::setRelease (float seconds)
{
    // A coefficient of 1 drops the envelope to the new peak at once and avoids dividing by a zero
    // time.
    releaseCoef = seconds < 0.00001f ? 1.0f : coefficientFor (seconds);
}

// The release coefficient is not recomputed here, so setRelease must follow whenever the rate
// really changes.
void OutputLimiter::setSampleRate (float rate)
{
    envRing.fill (0.0f);
    delayL.fill (0.0f);
    delayR.fill (0.0f);
    envelope = 0.0f;
    resetGains();
    sampleRate = rate;
    updateWindow();
}

void OutputLimiter::resetGains() noexcept
{
    gainL = gainR = 1.0f;
}

void OutputLimiter::process (float* left, float* right, int count) noexcept
{
    const int readOffset = n / 2 + 1;

    for (int i = 0; i < count; ++i)
    {
        // Both inputs are read before either output is written, so left and right may be the same
        // buffer.
        const double l = left[i], r = right[i];
        const double peak = std::max (std::abs (l), std::abs (r));

        if (peak > envelope)
            envelope = static_cast<float> (peak);
        else
            envelope = static_cast<float> (envelope + (peak - envelope) * releaseCoef);

        delayL[static_cast<size_t> (writeIndex)] = static_cast<float> (l);
        delayR[static_cast<size_t> (writeIndex)] = static_cast<float> (r);
        envRing[static_cast<size_t> (writeIndex)] = envelope;

        double u = envelope;
        for (int k = 0; k < n; ++k)
            u = std::max (u, static_cast<double> (envRing[static_cast<size_t> ((writeIndex - k) & ringMask)]) * static_cast<double> (window[static_cast<size_t> (k)]));

        const auto readIndex = static_cast<size_t> ((writeIndex - readOffset) & ringMask);
        const double delayedL = delayL[readIndex], delayedR = delayR[readIndex];
        writeIndex = (writeIndex + 1) & ringMask;

        const double g = u > ceiling ? ceiling / u : 1.0;
        // The meter follows a gain drop at once and recovers slowly; the audio itself uses g.
        if (gainL > g)
            gainL = static_cast<float> (g);
        else
            gainL = static_cast<float> (gainL + (g - gainL) * meterCoef);
        gainR = gainL;

        left[i] = static_cast<float> (delayedL * g);
        right[i] = static_cast<float> (delayedR * g);
    }
}

void OutputLimiter::processBypassed (float* left, float* right, int count) noexcept
{
    const int readOffset = n / 2 + 1;

    for (int i = 0; i < count; ++i)
    {
        const float l = left[i], r = right[i];
        delayL[static_cast<size_t> (writeIndex)] = l;
        delayR[static_cast<size_t> (writeIndex)] = r;
        // Filling the envelope with 1.0 makes the limiter resume as if full-scale audio had
        // preceded it, not silence.
        envRing[static_cast<size_t> (writeIndex)] = 1.0f;

        const auto readIndex = static_cast<size_t> ((writeIndex - readOffset) & ringMask);
        left[i] = delayL[readIndex];
        right[i] = delayR[readIndex];
        writeIndex = (writeIndex + 1) & ringMask;
    }
    envelope = 1.0f;
    resetGains();
}
} // namespace rev
