/*
 * Checks room measurement against signals whose answer is known beforehand. Seeded noise is
 * convolved with synthetic decays to make a dry part and its room, and measureRoom has to recover
 * the decay time, the level difference and a 30-band spectrum. Other tests call decayTime and the
 * K-weighting functions directly, so that a failure can be traced to one stage. Fixed seeds make
 * each run use the same samples.
 */
#include "native/src/measure/RoomMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <pocketfft_hdronly.hpp>
#include <random>

namespace rvb
{
namespace
{
constexpr double kRate = 44100.0;

// Uniform noise in ±amplitude. Callers give each channel its own seed, since equal seeds would
// make identical channels.
std::vector<float> whiteNoise (size_t count, unsigned seed, double amplitude = 0.3)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (static_cast<float> (-amplitude), static_cast<float> (amplitude));
    std::vector<float> x (count);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

/** Noise whose energy falls 60 dB in t60 seconds, from a short pre-delay on. */
std::vector<double> decayingResponse (double t60, unsigned seed, size_t preDelay = 200)
{
    // One and a half times t60 takes the decay down 90 dB before the cut, so the truncated end
    // hardly bends the curve.
    const auto length = static_cast<size_t> (1.5 * t60 * kRate) + preDelay;
    std::mt19937 random (seed);
    std::normal_distribution<double> normal (0.0, 1.0);
    std::vector<double> h (length, 0.0);
    // The constant is ln(0.001). At i - preDelay = t60 * kRate the amplitude factor is 0.001,
    // which is -60 dB.
    for (size_t i = preDelay; i < length; ++i)
        h[i] = 0.05 * normal (random) * std::exp (-6.907755278982137 * static_cast<double> (i - preDelay) / (t60 * kRate));
    return h;
}

/** Linear convolution through one large FFT, cut to the signal's length. */
std::vector<float> convolve (const std::vector<float>& x, const std::vector<double>& h)
{
    // A circular convolution wraps around unless the FFT holds both lengths. Three minutes with a
    // 3 s decay need about 8.14 million points, so size becomes 2^23 = 8388608.
    size_t size = 1;
    while (size < x.size() + h.size())
        size *= 2;
    std::vector<double> a (size, 0.0), b (size, 0.0);
    std::copy (x.begin(), x.end(), a.begin());
    std::copy (h.begin(), h.end(), b.begin());
    pocketfft::detail::pocketfft_r<double> plan (size);
    plan.exec (a.data(), 1.0, true);
    plan.exec (b.data(), 1.0, true);
    // The real FFT is packed as r0, r1, i1, r2, i2 and so on. The first and last entries (zero
    // frequency and half the sample rate) have no imaginary part, so they multiply as plain reals.
    a[0] *= b[0];
    a[size - 1] *= b[size - 1];
    for (size_t k = 1; 2 * k < size; ++k)
    {
        const std::complex<double> p (a[2 * k - 1], a[2 * k]), q (b[2 * k - 1], b[2 * k]);
        const auto r = p * q;
        a[2 * k - 1] = r.real();
        a[2 * k] = r.imag();
    }
    // Neither direction scales by itself, so the inverse divides by size once. Cutting the
    // reverberant tail afterwards keeps the room as long as the dry signal.
    plan.exec (a.data(), 1.0 / static_cast<double> (size), false);
    return std::vector<float> (a.begin(), a.begin() + static_cast<std::ptrdiff_t> (x.size()));
}

// The parameter is the true decay time in seconds.
class RoomOfDecay : public ::testing::TestWithParam<double>
{
};

TEST_P (RoomOfDecay, MeasuresTheReverberationTimeOfAThreeMinutePartWithinTenPercent)
{
    const double t60 = GetParam();
    // Both the noise and the response differ between left and right; the channels share only t60.
    // For 0.3 s the four seeds are 1003 to 1006.
    const unsigned seed = 1000 + static_cast<unsigned> (t60 * 10);
    const auto frames = static_cast<size_t> (180 * kRate);
    Stereo dry, room;
    dry.left = whiteNoise (frames, seed);
    dry.right = whiteNoise (frames, seed + 1);
    room.left = convolve (dry.left, decayingResponse (t60, seed + 2));
    room.right = convolve (dry.right, decayingResponse (t60, seed + 3));

    const auto measured = measureRoom (dry, room, kRate);
    // 0.3 s sits at the resolution of the 10 ms blocks (three blocks make 30 ms of T20).
    EXPECT_NEAR (measured.t60, t60, 0.1 * t60 + 1e-9) << "seed " << seed;
    EXPECT_EQ (measured.spectrum.size(), 30u);
}

INSTANTIATE_TEST_SUITE_P (Decays, RoomOfDecay, ::testing::Values (0.3, 0.5, 0.8, 1.2, 2.0, 3.0));

TEST (DecayTime, ReadsTwentyDecibelsOfShortDecaysAndTenOfLongOnes)
{
    // T20 below 1.5 s, else T10; 60 dB in 0.8 s and in 2 s.
    for (const double t60 : { 0.8, 2.0 })
    {
        auto h = decayingResponse (t60, 5);
        // Zeros fill the rest of the 4 s: the 0.8 s decay ends after about 1.2 s, the 2 s decay
        // after about 3 s. The silent tail must not disturb the result.
        h.resize (static_cast<size_t> (4 * kRate), 0.0);
        EXPECT_NEAR (decayTime (h, kRate, false, 0.0), t60, 0.03) << t60;
        // The last argument is the lowest accepted quality of the line fit. A straight decay
        // passes at 0.95 with the same result as at 0, where bent decays pass too.
        EXPECT_NEAR (decayTime (h, kRate, false, 0.95), t60, 0.03) << t60;
        EXPECT_NEAR (decayTime (std::vector<float> (h.begin(), h.end()), kRate, true, 0.0), t60, 0.03) << t60;
    }
}

TEST (DecayTime, GivesZeroWhenThereIsNothingToMeasure)
{
    // 8819 samples are one short of 20 blocks of 441. The level is far from zero, so the length
    // alone causes the refusal.
    EXPECT_EQ (decayTime (std::vector<double> (19 * 441 + 440, 0.5), kRate, false, 0.0), 0.0); // under 20 blocks
    EXPECT_EQ (decayTime (std::vector<double> (44100, 0.0), kRate, false, 0.0), 0.0);          // silence

    // The only loud sample lies after the last whole block: the search range is empty.
    std::vector<double> late (20 * 441 + 300, 0.0);
    // Index 9119 lies beyond the 8820 samples of the 20 whole blocks.
    late.back() = 1.0;
    EXPECT_EQ (decayTime (late, kRate, true, 0.5), 0.0);
}

TEST (DecayTime, FitCheckRefusesABentDecay)
{
    // Falls 15 dB within 50 ms, then decays slowly: a curve with a knee, not a line.
    std::vector<double> h (static_cast<size_t> (4 * kRate), 0.0);
    std::mt19937 random (3);
    std::normal_distribution<double> normal (0.0, 1.0);
    for (size_t i = 0; i < static_cast<size_t> (3 * kRate); ++i)
    {
        const double t = static_cast<double> (i) / kRate;
        // The first term falls about 400 dB per second and meets the second after some 72 ms. From
        // there the level drops only 10 dB per second, or 60 dB in 6 s.
        const double envelope = std::max (std::exp (-46.0 * t), 0.04 * std::exp (-3.45 * t / 3.0));
        h[i] = envelope * normal (random);
    }
    // Without a fit limit the slow tail still yields a time; with one, the same curve gives 0, the
    // value for nothing to measure.
    EXPECT_GT (decayTime (h, kRate, false, 0.0), 1.0);
    EXPECT_EQ (decayTime (h, kRate, false, 0.9), 0.0);

    auto line = decayingResponse (1.0, 8);
    line.resize (static_cast<size_t> (3 * kRate));
    EXPECT_NEAR (decayTime (line, kRate, false, 0.99), 1.0, 0.03);
}

TEST (KWeighting, IsTheCookbookShelfAndHighPassOfTheLoudnessStandard)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        const auto stages = kWeightingFilters (rate);
        // powerAt is a squared magnitude, hence 10 and not 20 times the logarithm.
        const auto db = [&] (const Biquad& b, double f)
        { return 10.0 * std::log10 (b.powerAt (f, rate)); };
        EXPECT_NEAR (db (stages[0], 20.0), 0.0, 0.01);
        EXPECT_NEAR (db (stages[0], 1681.974450955533), 4.0 / 2, 0.01); // half the gain at the shelf's midpoint
        EXPECT_NEAR (db (stages[0], 20000.0), 4.0, 0.01);
        EXPECT_NEAR (db (stages[1], 38.13547087602444), 20.0 * std::log10 (0.5003270373238773), 0.01); // Q at f0
        EXPECT_NEAR (db (stages[1], 10000.0), 0.0, 0.01);
    }
}

TEST (KWeighting, MeanSquareOfASineFollowsTheFiltersResponse)
{
    Stereo sine (88200);
    for (size_t i = 0; i < sine.frames(); ++i)
        sine.left[i] = sine.right[i] = static_cast<float> (std::sin (2.0 * 3.141592653589793 * 3000.0 * static_cast<double> (i) / kRate));
    const auto stages = kWeightingFilters (kRate);
    // A unit sine has a mean square of 0.5, and filters in series multiply their power responses.
    // Two equal channels give the value of one, so channels are averaged, not summed.
    const double expected = 0.5 * stages[0].powerAt (3000.0, kRate) * stages[1].powerAt (3000.0, kRate);
    EXPECT_NEAR (kWeightedMeanSquare (sine, kRate), expected, 0.002);
}

Stereo stereoNoise (size_t frames, unsigned seed)
{
    Stereo s;
    s.left = whiteNoise (frames, seed);
    s.right = whiteNoise (frames, seed + 1);
    return s;
}

TEST (MeasureRoom, ShortPartsGetNoSpectrumButARoomLevel)
{
    // These 16384 frames last about 0.37 s. The decay time is then 0 and all 30 bands hold -120,
    // but the level needs no such length: a factor of 0.1 is -20 dB.
    const auto dry = stereoNoise (16384, 11);
    Stereo room = dry;
    for (auto* channel : { &room.left, &room.right })
        for (auto& v : *channel)
            v *= 0.1f;
    const auto measured = measureRoom (dry, room, kRate);
    EXPECT_EQ (measured.t60, 0.0);
    EXPECT_EQ (measured.spectrum, std::vector<double> (30, -120.0));
    EXPECT_NEAR (measured.roomDb, -20.0, 1e-6);
}

TEST (MeasureRoom, SilentDryOrRoomGiveNoDecay)
{
    const auto noise = stereoNoise (100000, 12);
    const Stereo silence (100000);

    const auto noDry = measureRoom (silence, noise, kRate);
    EXPECT_EQ (noDry.roomDb, -120.0);
    EXPECT_EQ (noDry.t60, 0.0);

    const auto noRoom = measureRoom (noise, silence, kRate);
    // A silent room counts as a mean square of 1e-30, which avoids the logarithm of zero. The
    // result lies below -280 dB, so -120 is no lower limit here; it stands for a silent dry part.
    EXPECT_NEAR (noRoom.roomDb, 10.0 * std::log10 (1e-30 / kWeightedMeanSquare (noise, kRate)), 1e-9);
    EXPECT_EQ (noRoom.t60, 0.0);
    EXPECT_EQ (noRoom.spectrum.size(), 30u);
}

TEST (MeasureRoom, HalfLevelDelayedEchoIsSixDecibelsDown)
{
    const auto dry = stereoNoise (200000, 13);
    Stereo room (200000);
    // The first 1000 of 200000 frames stay silent, which costs about 0.02 dB and fits in the
    // tolerance.
    for (size_t i = 1000; i < room.frames(); ++i)
    {
        room.left[i] = 0.5f * dry.left[i - 1000];
        room.right[i] = 0.5f * dry.right[i - 1000];
    }
    EXPECT_NEAR (measureRoom (dry, room, kRate).roomDb, -6.02, 0.05);
}

TEST (MeasureRoom, SpectrumPutsASineInItsThirdOctave)
{
    Stereo dry (300000);
    for (size_t i = 0; i < dry.frames(); ++i)
        dry.left[i] = dry.right[i] = static_cast<float> (0.5 * std::sin (2.0 * 3.141592653589793 * 1000.0 * static_cast<double> (i) / kRate));
    // The room is noise, which would fill the other bands, so a lone peak shows that the spectrum
    // is taken from the dry part.
    const auto measured = measureRoom (dry, stereoNoise (300000, 14), kRate);
    ASSERT_EQ (measured.spectrum.size(), 30u);
    // Band 16 is centred on 25 x 2^(16/3) = 1008 Hz.
    EXPECT_NEAR (measured.spectrum[16], 0.0, 0.1);
    for (size_t j = 0; j < 30; ++j)
    {
        // Bands 14 to 18, centred from about 635 to 1600 Hz, are left out because a sine can leak
        // into its neighbours.
        if (j < 14 || j > 18)
        {
            EXPECT_LT (measured.spectrum[j], -40.0) << "band " << j;
        }
    }
}
} // namespace
} // namespace rvb
