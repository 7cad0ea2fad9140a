/*
 * Checks the compute kernels against plain double-precision references or known values, with fixed
 * seeds so that a failure can be repeated. Most tests loop over kernelSets(), sending the same
 * inputs through each kernel set the processor can run. Comparisons with a definition allow a
 * small tolerance. Where two routes through one kernel set must agree, as with a shared layer
 * against one thread or streamed rows against a one-row layer, the results must be equal. Several
 * output buffers start from a sentinel value, so that a stray or missing store shows.
 */
#include "live/RealtimeKernels.h"
#include "live/WorkerPool.h"
#include "platform/cpu/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace rvb::rtk
{
namespace
{
// Draws from the caller's engine, so the order of calls is part of the data: an added call changes
// the values drawn after it.
std::vector<float> randomValues (std::mt19937& engine, size_t count, float scale = 1.0f)
{
    std::uniform_real_distribution<float> uniform (-scale, scale);
    std::vector<float> values (count);
    for (auto& v : values)
        v = uniform (engine);
    return values;
}

double referenceGelu (double x)
{
    return 0.5 * x * (1.0 + std::erf (x / std::sqrt (2.0)));
}

/** Both kernel sets where the processor has AVX2, else the portable set alone. */
std::vector<std::pair<const char*, const KernelSet*>> kernelSets()
{
    std::vector<std::pair<const char*, const KernelSet*>> sets{ { "portable", &portableKernels() } };
    // The AVX2 set is listed only after this check, since a processor without those instructions
    // would fault on running it.
    if (rev::platform::cpuHasAvx2AndFma())
        sets.emplace_back ("avx2", &avx2Kernels());
    return sets;
}

struct LinearCase
{
    int rows, outputs, K;
    bool hasBias, gelu;
};
} // namespace

TEST (RealtimeKernels, LinearLayersAgreeWithADoublePrecisionReferenceOnRandomShapesAndTails)
{
    const unsigned seed = 1234;
    std::mt19937 engine (seed);
    // Sizes off the vector widths exercise the remainders: 33 outputs are two panels of 16 and one
    // row, 1025 inputs are 128 groups of 8 and one.
    const LinearCase cases[] = { { 1, 20, 24, true, false }, { 1, 7, 3, false, false }, { 5, 33, 130, true, true }, { 3, 768, 256, true, false }, { 32, 1024, 256, true, true }, { 7, 17, 1025, true, false }, { 13, 48, 9, false, true }, { 2, 5, 1, true, false }, { 8, 40, 64, true, false } };
    for (const auto& c : cases)
    {
        const auto X = randomValues (engine, static_cast<size_t> (c.rows * c.K));
        // Weights shrink with the root of K, so sums stay near the same size for 1 or 1025 inputs
        // and one tolerance fits all cases.
        const auto W = randomValues (engine, static_cast<size_t> (c.outputs * c.K), 1.0f / std::sqrt (static_cast<float> (c.K)));
        // Drawn even when the case has no bias, so switching hasBias leaves the data of later
        // cases unchanged.
        const auto bias = randomValues (engine, static_cast<size_t> (c.outputs));
        std::vector<double> expected (static_cast<size_t> (c.rows * c.outputs));
        for (int i = 0; i < c.rows; ++i)
            for (int o = 0; o < c.outputs; ++o)
            {
                double sum = c.hasBias ? bias[static_cast<size_t> (o)] : 0.0;
                for (int k = 0; k < c.K; ++k)
                    sum += static_cast<double> (X[static_cast<size_t> (i * c.K + k)]) * W[static_cast<size_t> (o * c.K + k)];
                expected[static_cast<size_t> (i * c.outputs + o)] = c.gelu ? referenceGelu (sum) : sum;
            }
        std::vector<float> packed (static_cast<size_t> (packedSize (c.outputs, c.K)));
        packPanels (W.data(), c.outputs, c.K, packed.data());
        for (const auto& [name, set] : kernelSets())
        {
            // Outputs past the range must stay untouched; the sentinel shows a stray store.
            std::vector<float> Y (static_cast<size_t> (c.rows * (c.outputs + 1)), 777.0f);
            set->linearRange (c.rows, 0, c.outputs, c.K, X.data(), c.K, W.data(), c.K, c.hasBias ? bias.data() : nullptr, Y.data(),
                              c.outputs + 1, c.gelu);
            std::vector<float> P (Y.size(), 777.0f);
            // The portable set has no packed kernel, and the packed call is tried only with a
            // bias. The panel count rounds up: 33 outputs make (33 + 15) / 16 = 3 panels.
            if (set->packedLinear != nullptr && c.hasBias)
                set->packedLinear (c.rows, 0, (c.outputs + 15) / 16, c.outputs, c.K, X.data(), c.K, packed.data(), bias.data(), c.gelu,
                                   P.data(), c.outputs + 1, packed.data(), c.K);
            for (int i = 0; i < c.rows; ++i)
            {
                EXPECT_EQ (Y[static_cast<size_t> (i * (c.outputs + 1) + c.outputs)], 777.0f);
                for (int o = 0; o < c.outputs; ++o)
                {
                    const double want = expected[static_cast<size_t> (i * c.outputs + o)];
                    // The bound is absolute near zero and relative for large values.
                    EXPECT_NEAR (Y[static_cast<size_t> (i * (c.outputs + 1) + o)], want, 2e-5 * (1.0 + std::fabs (want)))
                        << name << " rows " << c.rows << " outputs " << c.outputs << " K " << c.K << " seed " << seed;
                    if (set->packedLinear != nullptr && c.hasBias)
                    {
                        EXPECT_NEAR (P[static_cast<size_t> (i * (c.outputs + 1) + o)], want, 2e-5 * (1.0 + std::fabs (want))) << name << " packed";
                    }
                }
                if (set->packedLinear != nullptr && c.hasBias)
                {
                    EXPECT_EQ (P[static_cast<size_t> (i * (c.outputs + 1) + c.outputs)], 777.0f);
                }
            }
        }
    }
}

TEST (RealtimeKernels, ALayerSharedOverThePoolGivesTheOneThreadValuesBitForBit)
{
    if (!rev::platform::cpuHasAvx2AndFma())
        GTEST_SKIP() << "packed layers belong to the AVX2 kernels";
    struct Case
    {
        const char* label;
        int rows, outputs, K;
    };
    // 40 outputs fill two panels of 16 and half of a third; 100 fill six and a quarter of a
    // seventh.
    const Case cases[] = {
        { "runs of two panels", 32, 768, 256 },
        { "long panels in halves of their rows", 32, 256, 1024 },
        { "halves of an odd row count and a short last panel", 7, 40, 1100 },
        { "one row", 1, 100, 600 },
    };
    std::mt19937 engine (99);
    const auto& kernels = avx2Kernels();
    for (const auto& c : cases)
    {
        const auto X = randomValues (engine, static_cast<size_t> (c.rows * c.K));
        const auto W = randomValues (engine, static_cast<size_t> (c.outputs * c.K), 1.0f / std::sqrt (static_cast<float> (c.K)));
        const auto bias = randomValues (engine, static_cast<size_t> (c.outputs));
        std::vector<float> packed (static_cast<size_t> (packedSize (c.outputs, c.K)));
        packPanels (W.data(), c.outputs, c.K, packed.data());
        const DenseLayer layer{ W.data(), bias.data(), packed.data(), c.outputs, c.K };
        // The same layer follows, so every piece's fetching of what comes next runs too.
        std::vector<float> reference (static_cast<size_t> (c.rows * c.outputs));
        // This pool is never resized and gives the reference, using the same kernels and packed
        // weights as the shared runs.
        WorkerPool alone;
        parallelLinear (kernels, alone, layer, c.rows, X.data(), c.K, reference.data(), c.outputs, true, &layer);
        for (const int threads : { 2, 3, 4, 6 })
        {
            WorkerPool pool;
            pool.resize (threads);
            // How pieces fall to threads can vary from run to run, so one pool repeats the layer
            // many times.
            for (int pass = 0; pass < 20; ++pass)
            {
                // A new buffer for each pass, because a piece left uncomputed would otherwise
                // still hold the right values from the pass before.
                std::vector<float> Y (reference.size(), 777.0f);
                parallelLinear (kernels, pool, layer, c.rows, X.data(), c.K, Y.data(), c.outputs, true, &layer);
                ASSERT_EQ (Y, reference) << c.label << ", " << threads << " threads, pass " << pass;
            }
        }
    }
}

// The reference is linearRows with one input row from the same kernel set, so exact equality can
// be asked; the two sets are not compared with each other.
TEST (RealtimeKernels, StreamedRowsGiveTheOneRowLayersValuesWhereverTheirFetchingStops)
{
    struct StreamCase
    {
        const char* label;
        int outputs, K, first, end, fetchEnd;
    };
    // W holds 160 rows of each K; a fetch limit past `end` is a layer whose weights follow.
    const StreamCase cases[] = {
        { "whole layer, fetching stops at its end", 96, 256, 0, 96, 96 },
        { "a run inside, the following rows fetched", 96, 256, 3, 61, 160 },
        { "fewer rows than one block", 5, 24, 0, 5, 160 },
        { "a tail of 8 + 4 + 1 rows, short columns", 77, 13, 64, 77, 77 },
        { "nothing fetched", 160, 40, 8, 160, 0 },
    };
    std::mt19937 engine (77);
    for (const auto& c : cases)
    {
        const auto x = randomValues (engine, static_cast<size_t> (c.K));
        // Always 160 rows, so a fetchEnd of 160 stays inside the weights even when outputs is 5.
        // The bias and the results have only `outputs` entries.
        const auto W = randomValues (engine, static_cast<size_t> (160 * c.K));
        const auto bias = randomValues (engine, static_cast<size_t> (c.outputs));
        for (const auto& [name, set] : kernelSets())
        {
            // Both start from the same sentinel, so the comparison also covers the rows outside
            // first to end.
            std::vector<float> want (static_cast<size_t> (c.outputs), 777.0f), got (want);
            set->linearRows (1, c.first, c.end, c.K, x.data(), c.K, W.data(), c.K, bias.data(), want.data(), c.outputs);
            set->streamRows (c.first, c.end, c.K, x.data(), W.data(), bias.data(), got.data(), c.fetchEnd);
            EXPECT_EQ (got, want) << name << ": " << c.label;
        }
    }
}

TEST (RealtimeKernels, GeluAndSoftmaxMatchTheirDefinitionsWithoutOverflow)
{
    // The entries of plus and minus 100 check the far ends, where GELU becomes the input itself or
    // zero. Eleven values leave three after one group of eight.
    const float inputs[] = { 0.0f, 1.0f, -1.0f, 3.0f, -3.0f, 7.0f, -7.0f, 100.0f, -100.0f, 0.3f, -0.6f };
    const float wanted[] = { 0.0f, 0.84134f, -0.15866f, 2.99595f, -0.00405f, 7.0f, 0.0f, 100.0f, 0.0f, 0.18537f, -0.16455f };
    for (const auto& [name, set] : kernelSets())
    {
        std::vector<float> x (std::begin (inputs), std::end (inputs));
        set->geluInPlace (x.data(), static_cast<int> (x.size()));
        for (size_t i = 0; i < x.size(); ++i)
        {
            EXPECT_NEAR (x[i], wanted[i], 2e-5f) << name << " at " << inputs[i];
            EXPECT_TRUE (std::isfinite (x[i]));
        }

        std::vector<float> equal (13, 2.5f);
        set->softmaxRows (equal.data(), 1, 13, 13);
        for (const float v : equal)
            EXPECT_NEAR (v, 1.0f / 13.0f, 1e-6f) << name;
        // The scores lie 100 apart, and e^96 is beyond the float range (about e^88.7), so a
        // softmax that did not first subtract the largest score would overflow.
        std::vector<float> peaked (19, -4.0f);
        peaked[11] = 96.0f;
        set->softmaxRows (peaked.data(), 1, 19, 19);
        EXPECT_NEAR (peaked[11], 1.0f, 1e-6f) << name;
        EXPECT_TRUE (std::isfinite (peaked[0])) << name;
    }
}

TEST (RealtimeKernels, AttentionKernelsAgreeWithTheReference)
{
    std::mt19937 engine (99);
    for (const int headWidth : { 16, 32 })
        for (const int count : { 0, 1, 5, 31 })
        {
            // Keys are stored by component: entry i of slot s sits at i * stride + s, so one
            // stride holds the same component of up to 32 slots. Values are stored by slot, at s *
            // headWidth + i.
            const int stride = 32;
            const auto query = randomValues (engine, static_cast<size_t> (headWidth));
            const auto keys = randomValues (engine, static_cast<size_t> (headWidth * stride));
            const auto values = randomValues (engine, static_cast<size_t> (31 * headWidth));
            const auto current = randomValues (engine, static_cast<size_t> (headWidth));
            // There are 32 weights because p[count] belongs to the current row and count reaches
            // 31. They are made non-negative like softmax results but are not scaled to sum to
            // one.
            auto p = randomValues (engine, 32);
            for (auto& v : p)
                v = std::fabs (v);
            for (const auto& [name, set] : kernelSets())
            {
                std::vector<float> scores (32, 555.0f), mixed (static_cast<size_t> (headWidth));
                set->cacheScores (query.data(), keys.data(), headWidth, stride, count, 0.25f, scores.data());
                set->cacheMix (p.data(), count, values.data(), current.data(), headWidth, mixed.data());
                for (int s = 0; s < count; ++s)
                {
                    double want = 0.0;
                    for (int i = 0; i < headWidth; ++i)
                        want += static_cast<double> (query[static_cast<size_t> (i)]) * keys[static_cast<size_t> (i * stride + s)];
                    EXPECT_NEAR (scores[static_cast<size_t> (s)], 0.25 * want, 1e-5) << name;
                }
                // The first score after the range must keep its sentinel; with a count of 0 that
                // is the first entry.
                EXPECT_EQ (scores[static_cast<size_t> (count)], 555.0f) << name;
                for (int i = 0; i < headWidth; ++i)
                {
                    // With a count of 0 the mix is just the current row times p[0].
                    double want = static_cast<double> (p[static_cast<size_t> (count)]) * current[static_cast<size_t> (i)];
                    for (int s = 0; s < count; ++s)
                        want += static_cast<double> (p[static_cast<size_t> (s)]) * values[static_cast<size_t> (s * headWidth + i)];
                    EXPECT_NEAR (mixed[static_cast<size_t> (i)], want, 1e-5) << name << " width " << headWidth << " count " << count;
                }
            }
        }
}

TEST (RealtimeKernels, MatrixProductsAndNormsAgreeWithTheReference)
{
    std::mt19937 engine (7);
    // Three different primes, so swapped dimensions would show and no size is a multiple of a
    // vector width.
    const int M = 11, N = 13, K = 19;
    const auto A = randomValues (engine, M * K), Bt = randomValues (engine, N * K), B = randomValues (engine, K * N);
    for (const auto& [name, set] : kernelSets())
    {
        std::vector<float> R (M * N), Q (M * N);
        // The flag says how the right factor lies in memory: true takes it transposed, as N rows
        // of K, so each result is a dot product of two rows; false takes K rows of N.
        set->matMul (true, M, N, K, 0.5f, A.data(), K, Bt.data(), K, R.data(), N);
        set->matMul (false, M, N, K, 1.0f, A.data(), K, B.data(), N, Q.data(), N);
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j)
            {
                double t = 0.0, p = 0.0;
                for (int k = 0; k < K; ++k)
                {
                    t += static_cast<double> (A[i * K + k]) * Bt[j * K + k];
                    p += static_cast<double> (A[i * K + k]) * B[k * N + j];
                }
                EXPECT_NEAR (R[i * N + j], 0.5 * t, 1e-5) << name;
                EXPECT_NEAR (Q[i * N + j], p, 1e-5) << name;
            }
    }
    const auto x = randomValues (engine, 37), w = randomValues (engine, 37), b = randomValues (engine, 37);
    std::vector<float> y (37);
    // layerNorm is not a member of the kernel set, so it is checked once, outside the loop. 37
    // values leave five after four groups of eight.
    layerNorm (x.data(), 37, w.data(), b.data(), y.data());
    double mean = 0.0, variance = 0.0;
    for (const float v : x)
        mean += v / 37.0;
    for (const float v : x)
        variance += (v - mean) * (v - mean) / 37.0;
    for (size_t i = 0; i < 37; ++i)
        EXPECT_NEAR (y[i], (x[i] - mean) / std::sqrt (variance + 1e-5) * w[i] + b[i], 1e-5);
}

TEST (RealtimeKernels, KernelSetRequestsNeverGiveAnUnsupportedSet)
{
    EXPECT_EQ (&kernelsFor (0), &portableKernels());
    // A request for the AVX2 set falls back to the portable one where the processor lacks the
    // instructions.
    EXPECT_EQ (&kernelsFor (1), rev::platform::cpuHasAvx2AndFma() ? &avx2Kernels() : &portableKernels());
    // The linear layer test relies on this null pointer to leave out the packed path.
    EXPECT_EQ (portableKernels().packedLinear, nullptr);
    // 20 outputs round up to two panels of 16, each with 3 inputs: 2 * 16 * 3 = 96.
    EXPECT_EQ (packedSize (20, 3), 96);
}
} // namespace rvb::rtk
