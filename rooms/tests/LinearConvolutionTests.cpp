/*
 * Compares linearConvolution with a plain double sum on seeded random input, for lengths that cut
 * the result, fit it exactly or run past its end, and checks that an empty input gives zeros.
 */
#include "rooms/LinearConvolution.h"

#include <gtest/gtest.h>

#include <random>

namespace rev
{
namespace
{
// Reference by definition: each product lands at i + k and is dropped once that reaches length, so
// places nothing reaches stay zero.
std::vector<double> directConvolution (const std::vector<double>& x, const std::vector<double>& h, std::size_t length)
{
    std::vector<double> out (length, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
        for (std::size_t k = 0; k < h.size() && i + k < length; ++k)
            out[i + k] += x[i] * h[k];
    return out;
}

TEST (LinearConvolution, GivesTheDirectSumCutToTheAskedLength)
{
    struct Case
    {
        std::size_t nx, nh, length;
    };
    // The full result has nx + nh - 1 samples: 100 and 37 give 136, so asking for 60 cuts it,
    // while 5 and 300 give 304 and leave 96 zeros up to 400.
    const Case cases[] = {
        { 1, 1, 1 },
        { 1, 7, 10 },
        { 13, 1, 13 },
        { 100, 37, 136 },
        { 100, 37, 60 },
        { 5, 300, 400 },
        { 64, 64, 127 },
        { 3, 4, 0 },
    };
    for (const auto& c : cases)
    {
        const unsigned seed = static_cast<unsigned> (c.nx * 1000 + c.nh);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (0.0, 1.0);
        std::vector<double> x (c.nx), h (c.nh);
        for (auto& v : x)
            v = dist (rng);
        for (auto& v : h)
            v = dist (rng);

        const auto fast = linearConvolution (x, h, c.length);
        const auto direct = directConvolution (x, h, c.length);
        ASSERT_EQ (fast.size(), c.length);
        for (std::size_t t = 0; t < c.length; ++t)
            EXPECT_NEAR (fast[t], direct[t], 1e-9) << "seed " << seed << " at " << t;
    }
}

TEST (LinearConvolution, AnEmptyInputGivesZeros)
{
    EXPECT_EQ (linearConvolution ({}, { 1.0, 2.0 }, 3), (std::vector<double> (3, 0.0)));
    EXPECT_EQ (linearConvolution ({ 1.0 }, {}, 2), (std::vector<double> (2, 0.0)));
}
} // namespace
} // namespace rev
