/*
 * Pins down how a ScopeMask turns a loose list of time ranges into a clean one, and that list into
 * a gain per sample. Tests pass seconds to normalise, which replaces the mask's ranges, then read
 * the outcome through ranges() or as gains from render. The describe helper makes range lists
 * comparable and printable, and gainAt narrows render to a single moment, which lets the block
 * test use it as its reference.
 */
#include "core/scene/ScopeMask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rev
{
namespace
{
using Ranges = std::vector<juce::Range<double>>;

// std::to_string prints six decimals, so lists are compared to the microsecond, and an empty list
// gives an empty text.
std::string describe (const Ranges& ranges)
{
    std::string s;
    for (const auto& r : ranges)
        s += "[" + std::to_string (r.getStart()) + ", " + std::to_string (r.getEnd()) + "] ";
    return s;
}

struct NormaliseCase
{
    const char* what;
    Ranges input;
    Ranges expected;
};

TEST (ScopeMask, NormaliseDropsShortRangesSortsAndMergesCloseOnes)
{
    // The 20 and 30 ms gaps bracket the merge limit. In the chain, each gap is measured from the
    // end reached so far: 1.01 against 1.0, then 2.02 against 2.0. juce::Range raises an end that
    // lies before its start, so { 2.0, 1.0 } arrives as an empty range at 2.0 and goes for its
    // length.
    const std::vector<NormaliseCase> cases{
        { "a 20 ms gap merges", { { 0.0, 1.0 }, { 1.02, 2.0 } }, { { 0.0, 2.0 } } },
        { "a 30 ms gap stays apart", { { 0.0, 1.0 }, { 1.03, 2.0 } }, { { 0.0, 1.0 }, { 1.03, 2.0 } } },
        { "the larger end wins", { { 0.0, 5.0 }, { 1.0, 2.0 } }, { { 0.0, 5.0 } } },
        { "unsorted input is sorted", { { 3.0, 4.0 }, { 0.0, 1.0 } }, { { 0.0, 1.0 }, { 3.0, 4.0 } } },
        { "shorter than 1 ms goes", { { 1.0, 1.0005 } }, {} },
        { "exactly 1 ms stays", { { 0.0, 0.001 } }, { { 0.0, 0.001 } } },
        { "a reversed range goes", { { 2.0, 1.0 } }, {} },
        { "overlaps and equal starts merge", { { 1.0, 2.0 }, { 1.0, 3.0 }, { 2.5, 2.6 } }, { { 1.0, 3.0 } } },
        { "a chain of small gaps merges", { { 0.0, 1.0 }, { 1.01, 2.0 }, { 2.02, 3.0 } }, { { 0.0, 3.0 } } },
        { "nothing stays nothing", {}, {} },
    };

    for (const auto& c : cases)
    {
        ScopeMask mask;
        // Old ranges are put in first; a normalise that added to them instead of replacing them
        // would show 9 to 10 in the result.
        mask.normalise ({ { 9.0, 10.0 } });
        mask.normalise (c.input);
        EXPECT_EQ (describe (mask.ranges()), describe (c.expected)) << c.what;
    }
}

TEST (ScopeMask, NormalisedRangesAreSortedLongEnoughAndApart)
{
    juce::Random random (20261221);
    for (int round = 0; round < 50; ++round)
    {
        Ranges input;
        for (int i = 0; i < 20; ++i)
        {
            const double start = random.nextDouble() * 10.0;
            // Lengths run from -0.02 to 0.18 s, and juce::Range makes the negative ones empty, so
            // about one input in ten has to be dropped.
            input.push_back ({ start, start + (random.nextDouble() - 0.1) * 0.2 });
        }

        ScopeMask mask;
        mask.normalise (input);
        const auto& out = mask.ranges();
        for (size_t i = 0; i < out.size(); ++i)
        {
            EXPECT_GE (out[i].getLength(), ScopeMask::shortestRangeSeconds) << "seed 20261221 round " << round;
            if (i > 0)
            {
                // The comparison is strict: a gap of exactly the merge limit must already have
                // been closed.
                EXPECT_GT (out[i].getStart(), out[i - 1].getEnd() + ScopeMask::mergeGapSeconds)
                    << "seed 20261221 round " << round;
            }
        }
    }
}

TEST (ScopeMask, RangesThatAreNotNumbersAreDropped)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    Ranges input;
    // Written from latest to earliest with half a second between them, so the survivors need
    // sorting and no merge can lower the count.
    for (int i = 0; i < 40; ++i)
        input.push_back ({ 39.0 - i, 39.5 - i });
    // NaN compares false with every number, so a sort that still held these starts would have no
    // valid order. Indices 0, 3, ... 39 make 14 of them.
    for (int i = 0; i < 40; i += 3)
        input[static_cast<size_t> (i)] = { nan, 1.0 };
    // Infinity minus infinity is NaN, so this range has no usable length either; with it gone too,
    // 26 remain.
    input.push_back ({ inf, inf });

    ScopeMask mask;
    mask.normalise (input);
    const auto& out = mask.ranges();
    EXPECT_EQ (out.size(), 40u - 14u);
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_TRUE (std::isfinite (out[i].getStart()) && std::isfinite (out[i].getEnd())) << describe (out);
        if (i > 0)
        {
            EXPECT_GT (out[i].getStart(), out[i - 1].getEnd()) << describe (out);
        }
    }
}

float gainAt (const ScopeMask& mask, double t, double lengthSeconds = 10.0)
{
    // Starts at -1 so that a sample render leaves unwritten cannot pass for silence.
    float g = -1.0f;
    mask.render (&g, 1, t, 1.0 / 48000.0, lengthSeconds);
    return g;
}

TEST (ScopeMask, RenderFadesInAndOutAroundEachRange)
{
    ScopeMask mask;
    mask.normalise ({ { 1.0, 2.0 }, { 4.0, 5.0 } });

    // The fades lie outside the range, which keeps full gain up to both ends. They last 12 ms and
    // follow (1 - cos(pi x)) / 2: at 0.991 s, 3 ms into the fade, x is 0.25 and the gain 0.1464;
    // at 0.994 s, x is 0.5 and the gain 0.5.
    const struct
    {
        double t;
        float gain;
    } cases[] = {
        { 0.0, 0.0f },
        { 0.98, 0.0f },
        { 0.988, 0.0f },
        { 0.991, 0.14644661f },
        { 0.994, 0.5f },
        { 1.0, 1.0f },
        { 1.5, 1.0f },
        { 2.0, 1.0f },
        { 2.006, 0.5f },
        { 2.009, 0.14644661f },
        { 2.012, 0.0f },
        { 3.0, 0.0f },
        { 3.994, 0.5f },
        { 4.5, 1.0f },
        { 5.006, 0.5f },
        { 6.0, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (gainAt (mask, c.t), c.gain, 1.0e-5f) << "t = " << c.t;
}

TEST (ScopeMask, RenderIsSilentOutsideTheSourceEvenInsideARange)
{
    ScopeMask ranged;
    ranged.normalise ({ { 0.0, 20.0 } });
    ScopeMask empty;
    // The 0.5 ms range is dropped, which leaves no ranges at all, and such a mask lets the whole
    // source through instead of muting it.
    empty.normalise ({ { 1.0, 1.0005 } });

    for (const auto* mask : { &ranged, &empty })
    {
        EXPECT_EQ (gainAt (*mask, -0.001, 10.0), 0.0f);
        // The source includes 0.0 but not its own length, so 10.0 is silent although the range
        // runs on to 20.
        EXPECT_EQ (gainAt (*mask, 10.0, 10.0), 0.0f);
        EXPECT_EQ (gainAt (*mask, 12.0, 10.0), 0.0f);
        EXPECT_EQ (gainAt (*mask, 5.0, 10.0), 1.0f);
        EXPECT_EQ (gainAt (*mask, 0.0, 10.0), 1.0f);
    }
}

TEST (ScopeMask, RenderWalksABlockSampleBySample)
{
    ScopeMask mask;
    mask.normalise ({ { 0.5, 0.6 } });

    // At 1 ms per sample from -0.2 s, sample 750 falls at 0.55 s, inside the range, and sample 900
    // at 0.7 s, where the source ends.
    constexpr double rate = 1000.0;
    std::vector<float> gains (1000, -1.0f);
    mask.render (gains.data(), static_cast<int> (gains.size()), -0.2, 1.0 / rate, 0.7);

    for (size_t i = 0; i < gains.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate - 0.2;
        EXPECT_NEAR (gains[i], gainAt (mask, t, 0.7), 1.0e-6f) << "sample " << i;
    }
    EXPECT_EQ (gains[0], 0.0f);
    EXPECT_EQ (gains[750], 1.0f);
    EXPECT_EQ (gains[900], 0.0f);
}

TEST (ScopeMask, RenderWithNoCountWritesNothing)
{
    ScopeMask mask;
    float g[2] = { -1.0f, -1.0f };
    mask.render (g, 0, 0.0, 0.001, 10.0);
    mask.render (g, -4, 0.0, 0.001, 10.0);
    EXPECT_EQ (g[0], -1.0f);
    EXPECT_EQ (g[1], -1.0f);
}

} // namespace
} // namespace rev
