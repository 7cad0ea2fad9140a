/*
 * Checks the sample rate converter against its own definition and against signals with known
 * results. A converter is built for a pair of rates and exposes its reduced ratio, taps and
 * alignment, from which a slow reference sum recomputes the output of process. Sines then test
 * level, phase, images and aliases through a windowed power spectrum, and the remaining tests
 * cover lengths, refused rates and stereo.
 */
#include "native/src/audio/Resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <numeric>
#include <pocketfft_hdronly.hpp>
#include <random>

namespace rvb
{
namespace
{
/** The resampler's defining sum, term by term, straight from the filter taps. */
std::vector<double> referenceResample (const Resampler& r, const std::vector<float>& x)
{
    // The signal is thought of as raised by L, filtered and thinned by M. Leading zeros and delay
    // line up the filter's centre with the input: for 48000 to 44100, output 0 and input 0 give j
    // = 160 * 11 = 1760, and less the 160 zeros that is tap 1600, the middle of 3201.
    const int64_t L = r.up(), M = r.down(), p = r.leadingZeros(), d = r.delay();
    const auto& h = r.taps();
    const auto K = static_cast<int64_t> (h.size());
    const auto n = static_cast<int64_t> (x.size());
    // Rounds n * L / M up: 1000 samples at 147 / 160 make 918.75, so 919.
    std::vector<double> y (static_cast<size_t> ((n * L + M - 1) / M));
    for (int64_t i = 0; i < static_cast<int64_t> (y.size()); ++i)
    {
        double sum = 0.0;
        for (int64_t k = 0; k < n; ++k)
        {
            const int64_t j = M * (i + d) - L * k;
            // Positions outside the taps add nothing, and input before the start or after the end
            // counts as silence.
            if (j >= p && j < p + K)
                sum += x[static_cast<size_t> (k)] * h[static_cast<size_t> (j - p)];
        }
        y[static_cast<size_t> (i)] = sum;
    }
    return y;
}

std::vector<float> sine (double frequency, double rate, size_t count, double amplitude = 1.0)
{
    std::vector<float> x (count);
    for (size_t i = 0; i < count; ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * frequency * static_cast<double> (i) / rate));
    return x;
}

/** Power spectrum of a Blackman-Harris windowed stretch, bin k at k * rate / size. */
std::vector<double> powerSpectrum (const std::vector<float>& x, size_t offset, size_t size)
{
    // The caller must make sure that offset + size stays within x, since nothing here checks it.
    std::vector<double> frame (size);
    for (size_t i = 0; i < size; ++i)
    {
        const double a = 2.0 * std::numbers::pi * static_cast<double> (i) / static_cast<double> (size);
        // The window's very low side lobes keep a strong tone from leaking into the bins where a
        // weak image or alias is measured.
        const double w = 0.35875 - 0.48829 * std::cos (a) + 0.14128 * std::cos (2 * a) - 0.01168 * std::cos (3 * a);
        frame[i] = w * x[offset + i];
    }
    std::vector<std::complex<double>> spectrum (size / 2 + 1);
    pocketfft::r2c<double> ({ size }, { sizeof (double) }, { sizeof (std::complex<double>) }, 0, true, frame.data(), spectrum.data(), 1.0);
    std::vector<double> power (spectrum.size());
    for (size_t k = 0; k < power.size(); ++k)
        power[k] = std::norm (spectrum[k]);
    return power;
}

double bandPowerDb (const std::vector<double>& power, double rate, size_t size, double frequency)
{
    // Sums 13 bins around the nearest one, enough for the window's whole main lobe when a tone
    // falls between bins. 5000 Hz at 48000 with 16384 samples is bin 1706.67, so bins 1701 to 1713
    // are added. The frequency must be at least 6 bins from either end, as the indices are
    // unsigned and unchecked.
    const auto centre = static_cast<size_t> (std::lround (frequency * static_cast<double> (size) / rate));
    double sum = 0.0;
    for (size_t k = centre - 6; k <= centre + 6; ++k)
        sum += power[k];
    return 10.0 * std::log10 (sum);
}

TEST (Resampler, BuildsTheFilterOfItsRates)
{
    const Resampler down (48000, 44100);
    EXPECT_EQ (down.up(), 147);
    EXPECT_EQ (down.down(), 160);
    EXPECT_EQ (down.taps().size(), 3201u);
    // The taps add up to the raising factor, because an output sample meets about one tap in 147;
    // the sum makes up for that and keeps the level at 1.
    EXPECT_NEAR (std::accumulate (down.taps().begin(), down.taps().end(), 0.0), 147.0, 1e-9);
    EXPECT_EQ (down.leadingZeros(), 160 - (1600 % 160));
    EXPECT_EQ (down.delay(), (1600 + 160) / 160);

    const Resampler up (44100, 48000);
    EXPECT_EQ (up.up(), 160);
    EXPECT_EQ (up.down(), 147);
    EXPECT_EQ (up.taps().size(), 3201u);
    EXPECT_EQ (up.leadingZeros(), 147 - (1600 % 147));

    const Resampler same (44100, 44100);
    // Equal rates need no filter, and the samples come back bit for bit.
    EXPECT_TRUE (same.taps().empty());
    const std::vector<float> x{ 0.25f, -1.0f, 3.0f };
    EXPECT_EQ (same.process (x), x);
}

TEST (Resampler, OutputLengthIsTheCeilingOfTheRatio)
{
    const std::vector<float> x (1000, 0.5f);
    EXPECT_EQ (Resampler (48000, 44100).process (x).size(), 919u);
    EXPECT_EQ (Resampler (44100, 48000).process (x).size(), 1089u);
    EXPECT_EQ (Resampler (96000, 44100).process (x).size(), 460u);
    EXPECT_TRUE (Resampler (48000, 44100).process (nullptr, 0).empty());
    EXPECT_EQ (Resampler (44100, 48000).process (std::vector<float>{ 1.0f }).size(), 2u);
}

TEST (Resampler, MatchesItsDefiningSumIncludingBothEnds)
{
    const unsigned seed = 20261221;
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    // The pairs cover raising and lowering, a plain doubling (2 / 1) and a strong reduction (80 /
    // 441).
    for (const auto& [from, to] : { std::pair{ 44100, 48000 }, std::pair{ 96000, 44100 }, std::pair{ 22050, 44100 }, std::pair{ 44100, 8000 } })
    {
        std::vector<float> x (3001);
        for (auto& v : x)
            v = uniform (random);
        const Resampler r (from, to);
        const auto fast = r.process (x);
        const auto reference = referenceResample (r, x);
        ASSERT_EQ (fast.size(), reference.size());
        for (size_t i = 0; i < fast.size(); ++i)
            ASSERT_NEAR (fast[i], reference[i], 1e-6) << from << " -> " << to << " at " << i << " (seed " << seed << ")";
    }
}

TEST (Resampler, KeepsASinesAmplitudeAndPhaseWithoutDelay)
{
    for (const auto& [from, to] : { std::pair{ 44100, 48000 }, std::pair{ 96000, 44100 } })
    {
        const double frequency = 997.0;
        const auto x = sine (frequency, from, static_cast<size_t> (from));
        const auto y = Resampler (from, to).process (x);
        const auto expected = sine (frequency, to, y.size());
        double worst = 0.0;
        // Compares the middle half, since near the ends part of the filter reaches into silence
        // and the level drops.
        for (size_t i = y.size() / 4; i < 3 * y.size() / 4; ++i)
            worst = std::max (worst, std::abs (static_cast<double> (y[i]) - expected[i]));
        EXPECT_LT (worst, 0.005) << from << " -> " << to; // within 0.05 dB, in phase
    }
}

TEST (Resampler, RejectsImagesAndAliases)
{
    constexpr size_t size = 16384;
    {
        // 44.1 -> 48 kHz: the image of a 5 kHz tone would land at 48 - (44.1 - 5) = 8.9 kHz.
        const auto y = Resampler (44100, 48000).process (sine (5000.0, 44100, 44100));
        // Starting at 8000 skips the onset of the tone, and 8000 + 16384 samples fit well within
        // the second of output.
        const auto power = powerSpectrum (y, 8000, size);
        const double tone = bandPowerDb (power, 48000, size, 5000.0);
        // The difference of two levels is a ratio, so the scale of the transform and of the window
        // cancels out.
        EXPECT_LT (bandPowerDb (power, 48000, size, 8900.0) - tone, -50.0);
    }
    {
        // 96 -> 44.1 kHz: a 30 kHz tone must not come back as a 14.1 kHz alias; 10 kHz passes.
        auto x = sine (30000.0, 96000, 96000);
        const auto passing = sine (10000.0, 96000, 96000);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += passing[i];
        const auto y = Resampler (96000, 44100).process (x);
        const auto power = powerSpectrum (y, 8000, size);
        const double tone = bandPowerDb (power, 44100, size, 10000.0);
        EXPECT_LT (bandPowerDb (power, 44100, size, 14100.0) - tone, -50.0);
    }
}

TEST (Resampler, RefusesRatesWithoutAUsableFilter)
{
    EXPECT_THROW (Resampler (0, 44100), std::runtime_error);
    EXPECT_THROW (Resampler (44100, -1), std::runtime_error);
    // This rate shares no factor with 44100, so the ratio can't be reduced and the filter would be
    // huge. 44101 to 44100 can't be reduced either but is accepted, so the limit is on size.
    EXPECT_THROW (Resampler (1000003, 44100), std::runtime_error);
    EXPECT_NO_THROW (Resampler (44101, 44100));
}

TEST (BesselI0, MatchesKnownValues)
{
    EXPECT_DOUBLE_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR (besselI0 (5.0), 27.239871823604442, 1e-12);
}

TEST (ResampleStereo, ConvertsBothChannels)
{
    Stereo audio (441);
    for (size_t i = 0; i < audio.frames(); ++i)
    {
        audio.left[i] = 0.5f;
        audio.right[i] = -0.25f;
    }
    // 441 * 160 / 147 is exactly 480. The channels hold different constants, so a swap or a
    // doubled channel would show.
    const auto out = resampleStereo (Resampler (44100, 48000), audio);
    ASSERT_EQ (out.left.size(), 480u);
    ASSERT_EQ (out.right.size(), 480u);
    // The middle sample is far from both ends, where the filter would mix in silence and lower the
    // constant.
    EXPECT_NEAR (out.left[240], 0.5f, 1e-3);
    EXPECT_NEAR (out.right[240], -0.25f, 1e-3);
}
} // namespace
} // namespace rvb
