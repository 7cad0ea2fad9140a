#pragma once

#include <array>
#include <cstdint>

namespace rev
{
/** The look-ahead peak limiter of the output stage: instant attack, a release envelope, a
    raised-cosine look-ahead window of about 1 ms (always an odd number of samples, n) and a
    delay of n / 2 + 1 samples, so that the gain is already down when a peak leaves. The same
    delay runs when the limiter is bypassed, so the latency never changes with the switch.
    Fixed rings of 1024 samples: nothing is allocated at any rate up to 1 MHz.
    Audio thread only, apart from setSampleRate and setRelease (called while not processing). */
class OutputLimiter
{
public:
    static constexpr int ringSize = 1024;
    static constexpr float ceiling = 0.9938070178031921f;
    static constexpr float meterRecoverySeconds = 0.6f;

    OutputLimiter();

    /** Clears every ring, resets the envelope and the meter gains, and rebuilds the window. */
    void setSampleRate (float rate);
    void setRelease (float seconds);
    void resetGains() noexcept;

    void process (float* left, float* right, int count) noexcept;

    /** The same delay with no gain change; leaves the envelope at 1.0. */
    void processBypassed (float* left, float* right, int count) noexcept;

    /** The meter's gain: 1.0 is no reduction. */
    float gainReduction() const noexcept { return gainL < gainR ? gainL : gainR; }

    int windowLength() const noexcept { return n; }
    int delaySamples() const noexcept { return n / 2 + 1; }
    float getSampleRate() const noexcept { return sampleRate; }

private:
    void updateWindow();
    float coefficientFor (float seconds) const;

    float sampleRate = 44100.0f;
    std::array<float, ringSize> envRing{};
    std::array<float, ringSize> delayL{}, delayR{};
    std::array<float, ringSize> window{};
    std::int32_t writeIndex = ringSize - 1;
    std::int32_t n = 1;
    float gainL = 1.0f, gainR = 1.0f;
    float releaseCoef = 0.0f;
    float envelope = 0.0f;
    float meterCoef = 0.0f;
};
} // namespace rev
