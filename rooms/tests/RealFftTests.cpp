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
TEST (RealFft, forwardGivesTheUnscaledBinsOfTheDiscreteFourierTransform)
{
    for (int n : { 8, 1024, 2048, 4096 })
    {
        std::mt19937 rng (7u + (uint32_t) n);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        std::vector<float> x ((size_t) n);
        for (auto& v : x)
            v = dist (rng);

        RealFft fft (n);
        std::vector<float> re ((size_t) n / 2 + 1), im ((size_t) n / 2 + 1);
        fft.forward (x.data(), re.data(), im.data());

        for (int k : { 0, 1, 3, n / 4, n / 2 - 1, n / 2 })
        {
            double sr = 0, si = 0;
            for (int j = 0; j < n; ++j)
            {
                const double angle = -2.0 * M_PI * k * j / n;
                sr += x[(size_t) j] * std::cos (angle);
                si += x[(size_t) j] * std::sin (angle);
            }
            const double tolerance = 2e-5 * n;
            EXPECT_NEAR (re[(size_t) k], sr, tolerance) << "n " << n << " bin " << k;
            EXPECT_NEAR (im[(size_t) k], si, tolerance) << "n " << n << " bin " << k;
        }
    }
}

TEST (RealFft, inverseScalesByOneOverNAndRoundTripsWithoutTouchingTheHeap)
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
        fft.inverse (re.data(), im.data(), back.data());
        EXPECT_EQ (guard.allocations(), 0);
        EXPECT_EQ (guard.frees(), 0);
    }
    for (int j = 0; j < n; ++j)
        ASSERT_NEAR (back[(size_t) j], x[(size_t) j], 1e-5f) << "sample " << j;
}
} // namespace
} // namespace rvb
