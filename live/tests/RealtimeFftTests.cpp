/*
 * Feeds the same random data through the real FFT wrapper and through pocketfft's own real plan,
 * for both directions at nine sizes from 1 to 4106, and requires identical bytes from the two.
 */
#include "live/detail/RealtimeFft.h"

#include <pocketfft_hdronly.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace rev
{
TEST (RealtimeFft, GivesPocketfftsOwnResultsBitForBit)
{
    // Radix 2 and 4 (the live sizes), 3 and 5, the generic radix (7, 11) and Bluestein's
    // transform (478 and 4106, which have a large prime factor).
    const unsigned seed = 41;
    std::mt19937 engine (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (const int size : { 1, 2, 16, 30, 154, 256, 478, 4096, 4106 })
    {
        rvb::RealtimeFft fft (size);
        const pocketfft::detail::pocketfft_r<float> reference (static_cast<size_t> (size));
        for (const bool isForward : { true, false })
            for (int round = 0; round < 3; ++round)
            {
                std::vector<float> data (static_cast<size_t> (size));
                for (auto& v : data)
                    v = uniform (engine);
                // Both transforms work in place, so the reference takes its copy before either has
                // run.
                auto wanted = data;
                // Size 16 is scaled by 1, then by 1/17 and 1/18; the inexact factors show a
                // scaling step that rounds differently.
                const float scale = round == 0 ? 1.0f : 1.0f / static_cast<float> (size + round);
                reference.exec (wanted.data(), scale, isForward);
                if (isForward)
                    fft.forward (data.data(), scale);
                else
                    fft.inverse (data.data(), scale);
                // memcmp also tells -0 from +0, which a comparison of float values would not.
                EXPECT_EQ (std::memcmp (data.data(), wanted.data(), data.size() * sizeof (float)), 0)
                    << "size " << size << (isForward ? " forward" : " inverse") << ", seed " << seed;
            }
    }
}
} // namespace rev
