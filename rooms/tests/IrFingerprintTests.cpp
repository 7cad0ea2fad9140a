/*
 * Checks the fingerprint computed from an impulse response, its conversion to and from a vector,
 * and the distance between two fingerprints. The measures are compared with signals whose values
 * are known in advance: decaying sines, decaying noise, steady noise and single clicks. The vector
 * tests cover which sizes and versions are accepted. The distance tests start from default
 * fingerprints and change one term at a time, then all of them together, to pin down each weight.
 */
#include "rooms/library/IrFingerprint.h"
#include "rooms/tests/RoomTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace rev
{
namespace
{
using testing::decayingNoiseRoom;

constexpr double rate = 48000.0;
// The order matches the offsets from IrFingerprint::bandDecay: 0 is 125 Hz and 6 is 8 kHz.
constexpr std::array<double, 7> octaveCentres{ 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

IrFingerprint fingerprintOf (const juce::AudioBuffer<float>& ir, double sampleRate = rate)
{
    const float* left = ir.getReadPointer (0);
    // A mono response is passed as two identical channels by reusing the left pointer.
    const float* right = ir.getNumChannels() > 1 ? ir.getReadPointer (1) : left;
    return computeIrFingerprint (left, right, ir.getNumSamples(), sampleRate);
}

float value (const IrFingerprint& f, int index)
{
    return f.values[static_cast<size_t> (index)];
}

/** One exponentially decaying sine at each octave centre, with that band's decay time: each of
    the fingerprint's octave filters sees exactly one of them. */
juce::AudioBuffer<float> octaveDecays (const std::array<double, 7>& t60s, double seconds)
{
    const int n = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> ir (2, n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        double sum = 0.0;
        // 6.907755 is the natural log of 1000, so each sine has fallen to a thousandth, or -60 dB,
        // when t reaches its decay time.
        for (size_t b = 0; b < octaveCentres.size(); ++b)
            sum += std::exp (-6.907755 * t / t60s[b]) * std::sin (2.0 * juce::MathConstants<double>::pi * octaveCentres[b] * t);
        // Seven sines of at most 1 each, scaled by 0.1, stay within 0.7.
        ir.setSample (0, i, static_cast<float> (0.1 * sum));
        ir.setSample (1, i, static_cast<float> (0.1 * sum));
    }
    return ir;
}

TEST (IrFingerprintMeasures, OctaveBandDecayTimesAndTheEarlyDecayTimeOfKnownDecays)
{
    // Every band gets a time of its own, so a mix-up between bands would show. In 3 s even the
    // slowest decay, 2.4 s, falls by 75 dB.
    const std::array<double, 7> t60s{ 2.4, 2.0, 1.6, 1.3, 1.0, 0.8, 0.6 };
    const auto f = fingerprintOf (octaveDecays (t60s, 3.0));
    for (size_t b = 0; b < t60s.size(); ++b)
        EXPECT_NEAR (value (f, IrFingerprint::bandDecay + static_cast<int> (b)), t60s[b], 0.03 * t60s[b])
            << octaveCentres[b] << " Hz";
    // A single exponential decays as fast in its first 10 dB as later.
    EXPECT_NEAR (value (f, IrFingerprint::earlyDecay), (1.6 + 1.3) / 2.0, 0.05);
}

TEST (IrFingerprintMeasures, ClarityCentreTimeAndPreDelayOfAnExponentialDecayMatchTheirClosedForms)
{
    const double t60 = 0.8, seconds = 1.5;
    const int preDelay = 1200;
    const auto f = fingerprintOf (decayingNoiseRoom (rate, seconds, t60, 124, preDelay));

    // Energy decays as exp (-k t) from the onset to the end of the file.
    const double k = 2.0 * 6.907755 / t60, length = seconds - preDelay / rate;
    // Ten times the log of the energy before the split over the energy after it. The formula gives
    // about 1.37 dB for 50 ms and 4.74 dB for 80 ms.
    const auto clarity = [&] (double split)
    { return 10.0 * std::log10 ((1.0 - std::exp (-k * split)) / (std::exp (-k * split) - std::exp (-k * length))); };
    // The energy-weighted mean time in seconds. The second part corrects for the end of the file
    // and is negligible here, which leaves 1 / k, about 58 ms.
    const double centre = 1.0 / k - length * std::exp (-k * length) / (1.0 - std::exp (-k * length));

    EXPECT_NEAR (value (f, IrFingerprint::clarity50), clarity (0.05), 0.4);
    EXPECT_NEAR (value (f, IrFingerprint::clarity80), clarity (0.08), 0.4);
    EXPECT_NEAR (value (f, IrFingerprint::centreTime), centre, 0.05 * centre);
    EXPECT_NEAR (value (f, IrFingerprint::preDelay), 25.0, 0.1);
    // Noise in a narrow band has few degrees of freedom, so its decay estimate scatters most in
    // the lowest octaves (by about 1 / sqrt (bandwidth x decay time)).
    const std::array<double, 7> tolerance{ 0.25, 0.15, 0.1, 0.08, 0.05, 0.05, 0.05 };
    for (size_t b = 0; b < tolerance.size(); ++b)
        EXPECT_NEAR (value (f, IrFingerprint::bandDecay + static_cast<int> (b)), t60, tolerance[b] * t60) << octaveCentres[b] << " Hz";
}

TEST (IrFingerprintMeasures, IdenticalChannelsCorrelateFullyAndIndependentNoiseHardlyAtAll)
{
    const auto stereo = decayingNoiseRoom (rate, 1.2, 0.8, 77);
    juce::AudioBuffer<float> twin (2, stereo.getNumSamples());
    twin.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());
    twin.copyFrom (1, 0, stereo, 0, 0, stereo.getNumSamples());
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 0, 0, stereo.getNumSamples());

    // Mono and twin channels must both give full correlation. The independent noise below can't
    // reach 0, since any finite stretch of noise correlates a little by chance, so it gets upper
    // limits instead.
    for (const auto* ir : { &twin, &mono })
    {
        const auto f = fingerprintOf (*ir);
        EXPECT_FLOAT_EQ (value (f, IrFingerprint::earlyCorrelation), 1.0f);
        EXPECT_FLOAT_EQ (value (f, IrFingerprint::lateCorrelation), 1.0f);
    }
    const auto independent = fingerprintOf (stereo);
    EXPECT_LT (value (independent, IrFingerprint::lateCorrelation), 0.3f);
    EXPECT_LT (value (independent, IrFingerprint::earlyCorrelation), 0.5f);
}

TEST (IrFingerprintMeasures, NoiseIsDenseFromTheStartAndAClickNeverMixes)
{
    juce::AudioBuffer<float> noise (1, static_cast<int> (rate));
    std::mt19937 rng (5);
    std::normal_distribution<float> gauss (0.0f, 0.3f);
    for (int i = 0; i < noise.getNumSamples(); ++i)
        noise.setSample (0, i, gauss (rng));
    const auto dense = fingerprintOf (noise);
    for (int i = 0; i < IrFingerprint::densityTimes; ++i)
        EXPECT_NEAR (value (dense, IrFingerprint::echoDensity + i), 1.0f, 0.1f);
    // Already dense at the start, the noise gets a mixing time of 0.01. The click further down
    // stays sparse throughout and gets 0.3.
    EXPECT_FLOAT_EQ (value (dense, IrFingerprint::mixingTime), 0.01f);

    juce::AudioBuffer<float> click (1, static_cast<int> (rate));
    click.clear();
    click.setSample (0, 0, 1.0f);
    const auto sparse = fingerprintOf (click);
    for (int i = 0; i < IrFingerprint::densityTimes; ++i)
        EXPECT_NEAR (value (sparse, IrFingerprint::echoDensity + i), 0.0f, 0.05f);
    EXPECT_FLOAT_EQ (value (sparse, IrFingerprint::mixingTime), 0.3f);
}

TEST (IrFingerprintMeasures, EnergyProfilePeaksAtZeroAndFollowsTheDecay)
{
    const auto f = fingerprintOf (decayingNoiseRoom (rate, 2.0, 1.0, 8));
    // Starts below the floor of -80, so the first point of the profile replaces it.
    float top = -100.0f;
    for (int l = 0; l < IrFingerprint::profilePoints; ++l)
    {
        top = std::max (top, value (f, IrFingerprint::energyProfile + l));
        EXPECT_GE (value (f, IrFingerprint::energyProfile + l), -80.0f);
    }
    EXPECT_FLOAT_EQ (top, 0.0f);
    // Beyond the end of the response the profile lies at its floor.
    EXPECT_FLOAT_EQ (value (f, IrFingerprint::energyProfile + 19), -80.0f);
}

TEST (IrFingerprintMeasures, FewerThanSixteenSamplesAfterTheOnsetGiveOnlyThePreDelay)
{
    juce::AudioBuffer<float> ir (1, 100);
    ir.clear();
    // The onset at sample 90 leaves ten samples, too few for the other measures. They must keep
    // the values of a default fingerprint, while the pre-delay is 90 / 48 = 1.875 ms.
    ir.setSample (0, 90, 1.0f);
    const auto f = fingerprintOf (ir);
    IrFingerprint expected;
    expected.values[IrFingerprint::preDelay] = static_cast<float> (90 * 1000.0 / rate);
    EXPECT_EQ (f.values, expected.values);
}

TEST (IrFingerprintMeasures, AtSixteenKilohertzThe8kHzBandRepeatsThe4kHzBand)
{
    // Half of this rate is 8 kHz, so the top octave band would be centred right at the limit and
    // cannot be measured.
    const double lowRate = 16000.0;
    const auto f = fingerprintOf (decayingNoiseRoom (lowRate, 1.0, 0.5, 3), lowRate);
    EXPECT_EQ (value (f, IrFingerprint::bandDecay + 6), value (f, IrFingerprint::bandDecay + 5));
    EXPECT_NEAR (value (f, IrFingerprint::bandDecay + 5), 0.5f, 0.1f);
    // The third-octave bands above 8 kHz repeat the last band that fits.
    const int last = IrFingerprint::earlySpectrum + IrFingerprint::spectrumBands - 1;
    EXPECT_EQ (value (f, last), value (f, last - 1));
}

TEST (IrFingerprintVector, RoundTripsAndAcceptsOnlyNinetyValuesOfVersionOne)
{
    auto f = fingerprintOf (decayingNoiseRoom (rate, 1.0, 0.6, 42, 240));
    const auto serialised = f.toVector();
    ASSERT_EQ (serialised.size(), 90u);
    // The first value holds the version and is checked when a vector is read back.
    EXPECT_EQ (serialised[0], 1.0f);
    IrFingerprint back;
    ASSERT_TRUE (back.fromVector (serialised));
    EXPECT_EQ (back.values, f.values);

    struct Case
    {
        size_t size;
        float version;
        bool accepted;
    };
    // The version is compared after rounding: 0.6 and 1.4 both count as 1, while 2 does not. Sizes
    // one below and one above 90 are refused even with the right version.
    for (const auto& c : { Case{ 89, 1.0f, false }, Case{ 91, 1.0f, false }, Case{ 90, 2.0f, false },
                           Case{ 90, 0.6f, true }, Case{ 90, 1.4f, true } })
    {
        std::vector<float> candidate (c.size, 0.5f);
        candidate[0] = c.version;
        // Starts as a copy of a real fingerprint, so a rejected read that had already written part
        // of the vector would be noticed.
        IrFingerprint target = f;
        EXPECT_EQ (target.fromVector (candidate), c.accepted) << c.size << " values, version " << c.version;
        if (!c.accepted)
        {
            EXPECT_EQ (target.values, f.values) << "a rejected vector changes nothing";
        }
    }
}

TEST (IrFingerprintDistance, IsZeroToItselfAndSymmetric)
{
    const auto a = fingerprintOf (decayingNoiseRoom (rate, 1.0, 0.6, 1, 100));
    const auto b = fingerprintOf (decayingNoiseRoom (rate, 2.0, 1.7, 2, 900));
    EXPECT_EQ (a.distance (a), 0.0);
    // Compared exactly, so swapping the arguments must not even change the rounding.
    EXPECT_EQ (a.distance (b), b.distance (a));
    EXPECT_GT (a.distance (b), 0.0);
}

/** Two fingerprints that differ by one unit of a single distance term. */
struct TermCase
{
    const char* term;
    double weight;
    // Receives both fingerprints because some terms compare ratios and need a positive value on
    // each side. Values a case leaves alone stay equal in the two, so their terms add nothing.
    void (*change) (IrFingerprint&, IrFingerprint&);
};

// Sets count values from first on, so the end index first + count is not touched.
void setRun (IrFingerprint& f, int first, int count, float v)
{
    for (int i = first; i < first + count; ++i)
        f.values[static_cast<size_t> (i)] = v;
}

// The weights add up to the 7.6 used in the test below, so a new or changed weight has to be
// carried over there.
const TermCase termCases[] = {
    { "decay", 1.6,
      [] (IrFingerprint& a, IrFingerprint& b)
      {
          setRun (a, IrFingerprint::bandDecay, 7, 1.0f);
          // The decay term works on the log of the ratio, and exp (0.05) against 1 gives a
          // difference of 0.05, one unit of this term.
          setRun (b, IrFingerprint::bandDecay, 7, static_cast<float> (std::exp (0.05)));
      } },
    { "early decay", 1.0,
      [] (IrFingerprint& a, IrFingerprint& b)
      {
          a.values[IrFingerprint::earlyDecay] = 1.0f;
          b.values[IrFingerprint::earlyDecay] = static_cast<float> (std::exp (0.05));
      } },
    { "clarity", 0.6, [] (IrFingerprint&, IrFingerprint& b)
      { setRun (b, IrFingerprint::clarity50, 2, 1.0f); } },
    { "centre time", 0.6, [] (IrFingerprint&, IrFingerprint& b)
      { b.values[IrFingerprint::centreTime] = 0.01f; } },
    { "early spectrum", 0.6, [] (IrFingerprint&, IrFingerprint& b)
      { setRun (b, IrFingerprint::earlySpectrum, 25, 1.0f); } },
    { "late spectrum", 0.9, [] (IrFingerprint&, IrFingerprint& b)
      { setRun (b, IrFingerprint::lateSpectrum, 25, -1.0f); } },
    { "correlation", 0.5, [] (IrFingerprint&, IrFingerprint& b)
      { setRun (b, IrFingerprint::earlyCorrelation, 2, 0.925f); } },
    { "density", 0.6,
      [] (IrFingerprint& a, IrFingerprint& b)
      {
          // The density term combines the four densities with the mixing time, so both have to
          // move. The mixing times differ by 0.2 in the log domain, and both are positive because
          // a ratio is taken.
          setRun (b, IrFingerprint::echoDensity, 4, 0.1f);
          a.values[IrFingerprint::mixingTime] = 0.01f;
          b.values[IrFingerprint::mixingTime] = static_cast<float> (0.01 * std::exp (0.2));
      } },
    { "energy profile", 0.9,
      [] (IrFingerprint& a, IrFingerprint& b)
      {
          // Both levels lie between the floor of -80 dB and the peak at 0 dB, and their difference
          // of 2 dB is one unit.
          setRun (a, IrFingerprint::energyProfile, 20, -10.0f);
          setRun (b, IrFingerprint::energyProfile, 20, -12.0f);
      } },
    { "pre-delay", 0.3, [] (IrFingerprint&, IrFingerprint& b)
      { b.values[IrFingerprint::preDelay] = 10.0f; } },
};

TEST (IrFingerprintDistance, EachTermCountsWithItsWeightOutOfAllWeightsSummingTo7Point6)
{
    const double ln2 = std::log (2.0);
    // These two collect the changes of all cases. That works because each case writes to values no
    // other case touches.
    IrFingerprint allA, allB;
    for (const auto& c : termCases)
    {
        IrFingerprint a, b;
        c.change (a, b);
        // A term at one unit contributes its weight times log1p (1) squared. For the decay this is
        // the root of 1.6 x 0.4805 / 7.6, about 0.318; for the pre-delay it is 0.138. A case that
        // also moved another term would come out larger.
        EXPECT_NEAR (a.distance (b), std::sqrt (c.weight * ln2 * ln2 / 7.6), 2e-4) << c.term;
        c.change (allA, allB);
    }
    // Every term at 1 at once: each log1p (1) weighs in with its own weight, so the mean is ln 2.
    EXPECT_NEAR (allA.distance (allB), ln2, 2e-4);
}
} // namespace
} // namespace rev
