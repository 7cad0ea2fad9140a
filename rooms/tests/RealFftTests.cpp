/*
 * Checks a real-input Fourier transform against three references: a direct sum computed in double
 * precision, its own round trip, and the same transform run one signal at a time. The input is
 * seeded noise, so a failing run repeats exactly. Construction of the transform stays outside the
 * guarded blocks, because only the forward and inverse calls have to leave the heap alone.
 */
#include "rooms/detail/RealFft.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace rvb
{
namespace
{
TEST (RealFft, ForwardGivesTheUnscaledBinsOfTheDiscreteFourierTransform)
{
    for (int n : { 8, 1024, 2048, 4096, RealFft::maxSize })
    {
        std::mt19937 rng (7u + static_cast<uint32_t> (n));
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> x (static_cast<size_t> (n));
        for (auto& v : x)
            v = dist (rng);

        RealFft fft (n);
        // Real input needs only the bins from 0 to n / 2, both included: 5 of them for n = 8.
        std::vector<float> re (static_cast<size_t> (n) / 2 + 1), im (static_cast<size_t> (n) / 2 + 1);
        fft.forward (x.data(), re.data(), im.data());

        // Covers both ends of the spectrum and a few bins between. For n = 8 the list is 0, 1, 3,
        // 2, 3, 4, so bin 3 is simply checked twice.
        for (int k : { 0, 1, 3, n / 4, n / 2 - 1, n / 2 })
        {
            double sr = 0, si = 0;
            for (int j = 0; j < n; ++j)
            {
                // The product runs left to right in double, so k * j is never formed as an int,
                // which could overflow at large sizes.
                const double angle = -2.0 * M_PI * k * j / n;
                sr += x[static_cast<size_t> (j)] * std::cos (angle);
                si += x[static_cast<size_t> (j)] * std::sin (angle);
            }
            // The sums grow with the number of terms, so the tolerance does too: 0.00016 for n =
            // 8, about 0.02 for n = 1024.
            const double tolerance = 2e-5 * n;
            EXPECT_NEAR (re[static_cast<size_t> (k)], sr, tolerance) << "n " << n << " bin " << k;
            EXPECT_NEAR (im[static_cast<size_t> (k)], si, tolerance) << "n " << n << " bin " << k;
        }
    }
}

TEST (RealFft, InverseScalesByOneOverNAndRoundTripsWithoutTouchingTheHeap)
{
    constexpr int n = 1024;
    std::vector<float> x (n), back (n), re (n / 2 + 1), im (n / 2 + 1);
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    for (auto& v : x)
        v = dist (rng);

    RealFft fft (n);
    {
        rev::testing::AllocationGuard guard;
        fft.forward (x.data(), re.data(), im.data());
        // The inverse carries the whole factor 1 / n. Without it each sample would come back 1024
        // times too large.
        fft.inverse (re.data(), im.data(), back.data());
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.frees(), 0);
    }
    for (int j = 0; j < n; ++j)
        ASSERT_NEAR (back[static_cast<size_t> (j)], x[static_cast<size_t> (j)], 1e-5f) << "sample " << j;
}
TEST (RealFft, LanesGiveWhatSeparateTransformsGive)
{
    for (const int n : { 1024, 8192, RealFft::maxSize })
        for (int lanes = 1; lanes <= 4; ++lanes)
        {
            RealFft fft (n);
            std::mt19937 rng (13u + static_cast<uint32_t> (lanes));
            std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
            // 1e-4 at 1024 points, growing in proportion to 8e-4 at 8192.
            const float binTolerance = 1e-4f * static_cast<float> (n) / 1024.0f;
            std::vector<std::vector<float>> x (4, std::vector<float> (n)), re (4, std::vector<float> (n / 2 + 1)),
                im (4, std::vector<float> (n / 2 + 1)), back (4, std::vector<float> (n));
            const float* in[4];
            float *r[4], *i[4], *out[4];
            for (int l = 0; l < 4; ++l)
            {
                for (auto& v : x[static_cast<size_t> (l)])
                    v = dist (rng);
                in[l] = x[static_cast<size_t> (l)].data();
                r[l] = re[static_cast<size_t> (l)].data();
                i[l] = im[static_cast<size_t> (l)].data();
                out[l] = back[static_cast<size_t> (l)].data();
            }
            {
                rev::testing::AllocationGuard guard;
                fft.forward (lanes, in, r, i);
                // The bins are compared only after this call, so the test also needs the inverse
                // to leave its input bins as they were.
                fft.inverse (lanes, r, i, out);
                EXPECT_EQ (guard.allocations(), 0);
            }
            std::vector<float> singleRe (n / 2 + 1), singleIm (n / 2 + 1);
            // Only the first lanes buffers were transformed; the rest hold noise or zeros and are
            // not looked at.
            for (int l = 0; l < lanes; ++l)
            {
                fft.forward (in[l], singleRe.data(), singleIm.data());
                for (int k = 0; k <= n / 2; ++k)
                {
                    ASSERT_NEAR (re[static_cast<size_t> (l)][static_cast<size_t> (k)], singleRe[static_cast<size_t> (k)], binTolerance) << "n " << n << " lanes " << lanes << " lane " << l << " bin " << k;
                    ASSERT_NEAR (im[static_cast<size_t> (l)][static_cast<size_t> (k)], singleIm[static_cast<size_t> (k)], binTolerance) << "n " << n << " lanes " << lanes << " lane " << l << " bin " << k;
                }
                for (int j = 0; j < n; ++j)
                    ASSERT_NEAR (back[static_cast<size_t> (l)][static_cast<size_t> (j)], x[static_cast<size_t> (l)][static_cast<size_t> (j)], 1e-5f) << "n " << n << " lane " << l;
            }
        }
}
} // namespace
} // namespace rvb
