#include "rooms/IrPartitions.h"
#include "rooms/detail/AlignedFloats.h"
#include "rooms/detail/SpectralKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace rev::detail
{
namespace
{
AlignedFloats randomSpectra (int spectra, uint32_t seed)
{
    AlignedFloats values (static_cast<size_t> (spectra) * 2 * IrPartitions::spectrumSize);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (size_t i = 0; i < values.size(); ++i)
        values.data()[i] = dist (rng);
    return values;
}

TEST (SpectralKernels, EverySupportedKernelMultipliesAndAddsAsThePortableOne)
{
    constexpr int spectra = 2;
    const auto x = randomSpectra (spectra, 1), h = randomSpectra (spectra, 2), start = randomSpectra (spectra, 3);
    const auto& portable = spectralKernels (SpectralKernel::portable);
    for (auto kernel : { SpectralKernel::portable, SpectralKernel::avx2Fma, SpectralKernel::avx512 })
    {
        if (!isSupported (kernel))
        {
            std::printf ("%s is not supported here\n", spectralKernelName (kernel));
            continue;
        }
        const auto& k = spectralKernels (kernel);
        for (bool subtract : { false, true })
        {
            AlignedFloats expected (start.size()), actual (start.size());
            std::copy (start.data(), start.data() + start.size(), expected.data());
            std::copy (start.data(), start.data() + start.size(), actual.data());
            // several rounds, as a tail sum accumulates many partitions
            for (int round = 0; round < 8; ++round)
            {
                (subtract ? portable.subtract : portable.add) (expected.data(), x.data(), h.data(), spectra);
                (subtract ? k.subtract : k.add) (actual.data(), x.data(), h.data(), spectra);
            }
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR (actual.data()[i], expected.data()[i], 1e-5f) << spectralKernelName (kernel) << (subtract ? " subtract" : " add") << ", value " << i;
        }
    }
    EXPECT_TRUE (isSupported (bestSpectralKernel()));
}

TEST (SpectralKernels, APairOfSumsEqualsTwoSingleOnes)
{
    constexpr int spectra = 2;
    const auto x1 = randomSpectra (spectra, 4), x2 = randomSpectra (spectra, 5), h = randomSpectra (spectra, 6);
    const auto& portable = spectralKernels (SpectralKernel::portable);
    for (auto kernel : { SpectralKernel::portable, SpectralKernel::avx2Fma, SpectralKernel::avx512 })
    {
        if (!isSupported (kernel))
            continue;
        AlignedFloats expected1 (x1.size()), expected2 (x1.size()), actual1 (x1.size()), actual2 (x1.size());
        for (int round = 0; round < 4; ++round)
        {
            portable.add (expected1.data(), x1.data(), h.data(), spectra);
            portable.add (expected2.data(), x2.data(), h.data(), spectra);
            spectralKernels (kernel).addPair (actual1.data(), actual2.data(), x1.data(), x2.data(), h.data(), spectra);
        }
        for (size_t i = 0; i < x1.size(); ++i)
        {
            ASSERT_NEAR (actual1.data()[i], expected1.data()[i], 1e-5f) << spectralKernelName (kernel) << ", first sum, value " << i;
            ASSERT_NEAR (actual2.data()[i], expected2.data()[i], 1e-5f) << spectralKernelName (kernel) << ", second sum, value " << i;
        }
    }
}

TEST (SpectralKernels, TheProductIsTheComplexOne)
{
    // (1 + 2i) (3 - i) = 5 + 5i, added to 1 - i in bin 7 of the second spectrum
    constexpr int n = IrPartitions::spectrumSize;
    AlignedFloats acc (4 * n), x (4 * n), h (4 * n);
    const int re = 2 * n + 7, im = 3 * n + 7;
    acc.data()[re] = 1.0f;
    acc.data()[im] = -1.0f;
    x.data()[re] = 1.0f;
    x.data()[im] = 2.0f;
    h.data()[re] = 3.0f;
    h.data()[im] = -1.0f;
    spectralKernels (bestSpectralKernel()).add (acc.data(), x.data(), h.data(), 2);
    EXPECT_FLOAT_EQ (acc.data()[re], 6.0f);
    EXPECT_FLOAT_EQ (acc.data()[im], 4.0f);
    spectralKernels (bestSpectralKernel()).subtract (acc.data(), x.data(), h.data(), 2);
    EXPECT_FLOAT_EQ (acc.data()[re], 1.0f);
    EXPECT_FLOAT_EQ (acc.data()[im], -1.0f);
    for (int i = 0; i < 4 * n; ++i)
    {
        if (i != re && i != im)
        {
            ASSERT_EQ (acc.data()[i], 0.0f) << i;
        }
    }
}
} // namespace
} // namespace rev::detail
