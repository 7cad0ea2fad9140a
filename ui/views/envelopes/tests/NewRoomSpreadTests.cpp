/*
 * Checks the spreading of room power by using the direct sum as the reference for the transform
 * and for the chooser. Seeded random series cover short, long, delayed and silent inputs, and a
 * second test works out by hand which columns a block of sound may reach.
 */
#include "ui/views/envelopes/detail/NewRoomSpread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace rev::ui::detail
{
namespace
{
struct Case
{
    int columns, profileLength, predelay;
    double silentShare; // of columns left below the energy floor
};

// A silent value is 1e-17, below the 1e-16 floor yet not zero, so the floor itself is exercised.
// The others are products of two draws, which lean towards small values.
std::vector<double> seeded (std::mt19937& rng, int count, double silentShare)
{
    std::uniform_real_distribution<double> dist (0.0, 1.0);
    std::vector<double> values (static_cast<size_t> (count));
    for (auto& v : values)
        v = dist (rng) < silentShare ? 1e-17 : dist (rng) * dist (rng);
    return values;
}

TEST (NewRoomSpread, TheTransformGivesTheDirectSum)
{
    // Pre-delays of 8 and 11 on 8 columns leave no column to write, and a silent share of 1.0
    // leaves nothing to spread.
    const Case cases[] = {
        { 1, 1, 0, 0.0 }, { 8, 3, 0, 0.0 }, { 8, 3, 2, 0.0 }, { 8, 20, 1, 0.0 }, { 8, 3, 8, 0.0 }, { 8, 3, 11, 0.0 }, { 50, 7, 3, 0.5 }, { 50, 7, 3, 1.0 }, { 300, 64, 0, 0.2 }, { 333, 129, 40, 0.9 }, { 2000, 300, 17, 0.1 }, // past the direct form's share of the chooser
    };
    for (const auto& c : cases)
    {
        const auto seed = static_cast<unsigned> (c.columns * 7919 + c.profileLength * 31 + c.predelay);
        std::mt19937 rng (seed);
        const auto energy = seeded (rng, c.columns, c.silentShare);
        const auto profile = seeded (rng, c.profileLength, 0.0);

        // Starting from 0.5 shows up a transform that overwrites the output instead of adding to
        // it.
        std::vector<double> direct (static_cast<size_t> (c.columns), 0.5), fast = direct, chosen = direct;
        spreadNewRoomDirect (energy, profile, c.predelay, direct);
        spreadNewRoomByTransform (energy, profile, c.predelay, fast);
        spreadNewRoom (energy, profile, c.predelay, chosen);

        const double largest = *std::max_element (direct.begin(), direct.end());
        for (size_t i = 0; i < direct.size(); ++i)
        {
            EXPECT_NEAR (fast[i], direct[i], 1e-12 * largest) << "seed " << seed << " column " << i;
            EXPECT_NEAR (chosen[i], direct[i], 1e-12 * largest) << "seed " << seed << " column " << i;
        }
    }
}

TEST (NewRoomSpread, LeavesTheSilenceBeforeAndAfterTheSoundExactlyUntouched)
{
    std::vector<double> energy (400, 0.0);
    for (int i = 100; i < 120; ++i)
        energy[static_cast<size_t> (i)] = 1.0;
    // Sound in columns 100 to 119, delayed by 5 and spread over 30, reaches columns 105 to 153.
    const std::vector<double> profile (30, 0.25);
    std::vector<double> out (400, 0.0);
    spreadNewRoomByTransform (energy, profile, 5, out);
    for (size_t i = 0; i < 105; ++i)
        EXPECT_EQ (out[i], 0.0) << i;
    for (size_t i = 154; i < out.size(); ++i)
        EXPECT_EQ (out[i], 0.0) << i;
    // Column 120 collects energy from columns 100 to 115, 16 times 0.25.
    EXPECT_NEAR (out[120], 4.0, 1e-12);
}
} // namespace
} // namespace rev::ui::detail
