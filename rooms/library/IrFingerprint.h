#pragma once

#include <array>
#include <vector>

namespace rev
{
/** 89 acoustic measures of a stereo impulse response: decay per octave band, early decay,
    clarity, centre time, early and late third-octave spectra, early and late inter-channel
    correlation, echo density and mixing time, an energy-time profile and the pre-delay. Times
    other than the pre-delay count from the onset (the first strong sample). Catalogues store it
    as 90 floats with a version in front. A plain value; any thread. */
struct IrFingerprint
{
    static constexpr int valueCount = 89;
    static constexpr int serialisedCount = valueCount + 1;
    static constexpr float version = 1.0f;

    // Where each measure sits in values.
    static constexpr int bandDecay = 0; // seven octave bands, 125 Hz to 8 kHz, seconds
    static constexpr int bandCount = 7;
    static constexpr int earlyDecay = 7;     // seconds
    static constexpr int clarity50 = 8;      // dB
    static constexpr int clarity80 = 9;      // dB
    static constexpr int centreTime = 10;    // seconds
    static constexpr int earlySpectrum = 11; // 25 third-octave levels of the first 80 ms, dB
    static constexpr int lateSpectrum = 36;  // the same from 80 ms to the end of the usable decay
    static constexpr int spectrumBands = 25;
    static constexpr int earlyCorrelation = 61; // 0..1
    static constexpr int lateCorrelation = 62;  // 0..1
    static constexpr int echoDensity = 63;      // at 10, 20, 40 and 80 ms
    static constexpr int densityTimes = 4;
    static constexpr int mixingTime = 67;    // seconds
    static constexpr int energyProfile = 68; // 20 levels from 5 ms to 5 s, dB below the largest
    static constexpr int profilePoints = 20;
    static constexpr int preDelay = 88; // milliseconds from the start of the file

    /** All 0 but the two correlations, which are 1. */
    IrFingerprint();

    /** The version, then the 89 values. */
    std::vector<float> toVector() const;

    /** Takes exactly 90 values whose first rounds to the version; anything else leaves this
        fingerprint unchanged and returns false. */
    bool fromVector (const std::vector<float>& serialised);

    /** A weighted distance over ten groups of measures: 0 for equal fingerprints, symmetric. */
    double distance (const IrFingerprint& other) const;

    std::array<float, valueCount> values;
};

/** Measures an impulse response of `frames` samples per channel at `sampleRate`; `right` is
    `left` again for a one-channel response. At most 20 s after the onset are analysed. Allocates;
    any thread. */
IrFingerprint computeIrFingerprint (const float* left, const float* right, int frames, double sampleRate);
} // namespace rev
