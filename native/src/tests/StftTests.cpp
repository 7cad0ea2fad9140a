/*
 * Checks a short-time Fourier transform of 2048 points with a hop of 512, first by a round trip
 * and then against a directly summed DFT. Callers size the buffers: framesFor gives the frame
 * count, and the spectrum holds bins times frames values. The last test fixes the shortest input
 * that can be framed.
 */
#include "native/src/stft/Stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace rvb
{
namespace
{
// Dividing by n, not n - 1, makes the window periodic, so copies shifted by a quarter of its
// length add up to a constant.
std::vector<float> hann (int32_t n)
{
    std::vector<float> w (static_cast<size_t> (n));
    for (int32_t j = 0; j < n; ++j)
        w[static_cast<size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / n));
    return w;
}

std::vector<float> noise (size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, 0.3f);
    std::vector<float> x (count);
    for (auto& v : x)
        v = normal (random);
    return x;
}

struct HannStft : Stft
{
    HannStft() { init (2048, 512, hann (2048)); }
};

TEST (Stft, InverseOfTheForwardTransformGivesTheWindowBack)
{
    // These lengths give 4, 9 and 21 frames.
    for (const int32_t chunk : { 1536, 4096, 10240 })
    {
        SCOPED_TRACE ("chunk " + std::to_string (chunk) + ", seed 7");
        HannStft stft;
        const auto x = noise (static_cast<size_t> (chunk), 7);
        const int32_t frames = stft.framesFor (chunk);
        ASSERT_EQ (frames, chunk / 512 + 1);
        std::vector<std::complex<float>> spectrum (static_cast<size_t> (stft.bins() * frames));
        stft.forward (x.data(), chunk, spectrum.data(), frames);
        // Prefilled with -1 so that samples the inverse leaves unwritten show up as errors.
        std::vector<float> y (static_cast<size_t> (chunk), -1.0f);
        stft.inverse (y.data(), spectrum.data(), frames);
        for (size_t t = 0; t < y.size(); ++t)
            ASSERT_NEAR (y[t], x[t], 2.0e-5f) << "sample " << t;
    }
}

TEST (Stft, FramesAreWindowedReflectionPaddedStretchesStoredBinByBin)
{
    HannStft stft;
    const int32_t chunk = 3072;
    const auto x = noise (static_cast<size_t> (chunk), 11);
    const int32_t frames = stft.framesFor (chunk);
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (stft.bins() * frames));
    stft.forward (x.data(), chunk, spectrum.data(), frames);

    // Padded sample q: input q - 1024 mirrored at both ends without repeating the edge.
    const auto padded = [&] (int64_t q)
    {
        // With 3072 samples, q = 0 reads input 1024, and the first index past the end, 3072, reads
        // 3070.
        int64_t i = q - 1024;
        if (i < 0)
            i = -i;
        if (i >= chunk)
            i = 2 * (chunk - 1) - i;
        return static_cast<double> (x[static_cast<size_t> (i)]);
    };
    const auto window = hann (2048);
    // Frame 0 and the last one, 6, reach over the edges into mirrored samples; frame 3 covers
    // inputs 512 to 2559 only.
    for (const int32_t f : { 0, 3, frames - 1 })
        for (const int32_t bin : { 0, 1, 100, 1023, 1024 })
        {
            std::complex<double> sum;
            for (int32_t i = 0; i < 2048; ++i)
                sum += padded (int64_t{ f } * 512 + i) * window[static_cast<size_t> (i)] * std::polar (1.0, -2.0 * std::numbers::pi * bin * i / 2048.0);
            // All frames of one bin lie together, so the bin is the outer index.
            const auto got = spectrum[static_cast<size_t> (bin * frames + f)];
            EXPECT_NEAR (got.real(), sum.real(), 2.0e-3) << "frame " << f << " bin " << bin;
            EXPECT_NEAR (got.imag(), sum.imag(), 2.0e-3) << "frame " << f << " bin " << bin;
        }
}

TEST (Stft, AWindowNoLongerThanHalfTheFftLengthFailsWithR625)
{
    HannStft stft;
    std::vector<float> x (1536, 0.1f);
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (stft.bins() * 4));
    try
    {
        // Mirroring 1024 samples without the edge needs input index 1024, one past the end of this
        // chunk.
        stft.forward (x.data(), 1024, spectrum.data(), 3);
        FAIL() << "a window of 1024 samples was framed";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "R625");
    }
    // The same object must still work after the refusal.
    EXPECT_NO_THROW (stft.forward (x.data(), 1536, spectrum.data(), 4));
}
} // namespace
} // namespace rvb
