/*
 * Runs the kernels that accumulate products of spectra over random data from fixed seeds and
 * compares the accumulators. The portable kernel is the reference for the other instruction sets,
 * within 1e-5 because rounding differs between them, while two ways through one kernel have to
 * agree exactly. The last test works one complex product by hand, which also pins down the layout
 * of a spectrum: a block of real parts, then a block of imaginary parts.
 */
#include "core/realtime/AlignedFloats.h"
#include "rooms/IrPartitions.h"
#include "rooms/detail/SpectralKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace rev::detail
{
namespace
{
// Different seeds keep the operands apart, so that a mixed-up argument shows. Values stay within
// -1 to 1, which keeps the sums small enough for the absolute tolerances below.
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
        // The check comes before the kernel is fetched and run, since executing AVX2 or AVX-512
        // instructions on a processor without them ends the process.
        if (!isSupported (kernel))
        {
            std::printf ("%s is not supported here\n", spectralKernelName (kernel));
            continue;
        }
        const auto& k = spectralKernels (kernel);
        for (bool subtract : { false, true })
        {
            // Both accumulators start from the same non-zero values, so a kernel that stored its
            // product instead of adding it would differ.
            AlignedFloats expected (start.size()), actual (start.size());
            std::copy (start.data(), start.data() + start.size(), expected.data());
            std::copy (start.data(), start.data() + start.size(), actual.data());
            // several rounds, as a tail sum accumulates many partitions
            for (int round = 0; round < 8; ++round)
            {
                (subtract ? portable.subtract : portable.add) (expected.data(), x.data(), h.data(), spectra);
                (subtract ? k.subtract : k.add) (actual.data(), x.data(), h.data(), spectra);
            }
            // A complex product of such values has parts of at most 2, so after eight rounds an
            // accumulator is at most 1 + 8 * 2 = 17. Floats near there lie about 2e-6 apart, which
            // leaves 1e-5 a few roundings of room.
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR (actual.data()[i], expected.data()[i], 1e-5f) << spectralKernelName (kernel) << (subtract ? " subtract" : " add") << ", value " << i;
        }
    }
    EXPECT_TRUE (isSupported (bestSpectralKernel()));
}

TEST (SpectralKernels, SumsThatMeetOneSpectrumEqualSingleOnes)
{
    constexpr int spectra = 2;
    // Four different inputs meet the one h, so sums that swapped their inputs or accumulators
    // would not match.
    const AlignedFloats xs[4] = { randomSpectra (spectra, 4), randomSpectra (spectra, 5), randomSpectra (spectra, 7), randomSpectra (spectra, 8) };
    const auto h = randomSpectra (spectra, 6);
    const size_t size = h.size();
    const auto& portable = spectralKernels (SpectralKernel::portable);
    for (auto kernel : { SpectralKernel::portable, SpectralKernel::avx2Fma, SpectralKernel::avx512 })
    {
        if (!isSupported (kernel))
            continue;
        const auto& k = spectralKernels (kernel);
        // count 0 stands for the pair kernel, 1 to 4 for that many sums at once
        for (int count = 0; count <= 4; ++count)
        {
            const int sums = count == 0 ? 2 : count;
            AlignedFloats expected[4] = { AlignedFloats (size), AlignedFloats (size), AlignedFloats (size), AlignedFloats (size) };
            AlignedFloats actual[4] = { AlignedFloats (size), AlignedFloats (size), AlignedFloats (size), AlignedFloats (size) };
            float* accs[4] = { actual[0].data(), actual[1].data(), actual[2].data(), actual[3].data() };
            const float* inputs[4] = { xs[0].data(), xs[1].data(), xs[2].data(), xs[3].data() };
            for (int round = 0; round < 4; ++round)
            {
                for (int t = 0; t < sums; ++t)
                    portable.add (expected[t].data(), xs[t].data(), h.data(), spectra);
                if (count == 0)
                    k.addPair (accs[0], accs[1], inputs[0], inputs[1], h.data(), spectra);
                else
                    k.addMany (accs, inputs, h.data(), count, spectra);
            }
            for (int t = 0; t < sums; ++t)
                for (size_t i = 0; i < size; ++i)
                    ASSERT_NEAR (actual[t].data()[i], expected[t].data()[i], 1e-5f) << spectralKernelName (kernel) << ", " << count << " at once, sum " << t << ", value " << i;
        }
    }
}

TEST (SpectralKernels, TwoTermsOfOneSumAreTwoAddsToTheLastBit)
{
    // The head sums two partitions in one pass; its output must not move for it.
    constexpr int spectra = 2;
    const auto x1 = randomSpectra (spectra, 9), h1 = randomSpectra (spectra, 10), x2 = randomSpectra (spectra, 11), h2 = randomSpectra (spectra, 12);
    const auto start = randomSpectra (spectra, 13);
    for (auto kernel : { SpectralKernel::portable, SpectralKernel::avx2Fma, SpectralKernel::avx512 })
    {
        if (!isSupported (kernel))
            continue;
        // The reference is the same kernel's add, not the portable one, because exact equality
        // needs both sides to round alike.
        const auto& k = spectralKernels (kernel);
        AlignedFloats expected (start.size()), actual (start.size());
        std::copy (start.data(), start.data() + start.size(), expected.data());
        std::copy (start.data(), start.data() + start.size(), actual.data());
        for (int round = 0; round < 4; ++round)
        {
            // Float addition depends on its order, so addTwo has to add x1 * h1 first and x2 * h2
            // second, as these two calls do.
            k.add (expected.data(), x1.data(), h1.data(), spectra);
            k.add (expected.data(), x2.data(), h2.data(), spectra);
            k.addTwo (actual.data(), x1.data(), h1.data(), x2.data(), h2.data(), spectra);
        }
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ (actual.data()[i], expected.data()[i]) << spectralKernelName (kernel) << ", value " << i;
    }
}

TEST (SpectralKernels, TheProductIsTheComplexOne)
{
    // (1 + 2i) (3 - i) = 5 + 5i, added to 1 - i in bin 7 of the second spectrum
    constexpr int n = IrPartitions::spectrumSize;
    AlignedFloats acc (4 * n), x (4 * n), h (4 * n);
    // With two spectra of 2 * n floats, the second one's real parts start at 2 * n and its
    // imaginary parts at 3 * n.
    const int re = 2 * n + 7, im = 3 * n + 7;
    acc.data()[re] = 1.0f;
    acc.data()[im] = -1.0f;
    x.data()[re] = 1.0f;
    x.data()[im] = 2.0f;
    h.data()[re] = 3.0f;
    h.data()[im] = -1.0f;
    // 1 - i plus 5 + 5i gives 6 + 4i; the subtraction below takes the same product away and
    // returns to 1 - i.
    spectralKernels (bestSpectralKernel()).add (acc.data(), x.data(), h.data(), 2);
    EXPECT_FLOAT_EQ (acc.data()[re], 6.0f);
    EXPECT_FLOAT_EQ (acc.data()[im], 4.0f);
    spectralKernels (bestSpectralKernel()).subtract (acc.data(), x.data(), h.data(), 2);
    EXPECT_FLOAT_EQ (acc.data()[re], 1.0f);
    EXPECT_FLOAT_EQ (acc.data()[im], -1.0f);
    // The other values had zero operands, so anything but zero here means a write into a wrong bin
    // or a wrong spectrum.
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
