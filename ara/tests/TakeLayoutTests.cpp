/*
 * Checks how takes placed on the host's timeline are combined into one sequence of pieces, and
 * which range of each piece is reported. A placement gives the take's number, its start in
 * seconds, its rate and its length in samples. Pieces count samples from the layout's origin,
 * whereas ranges are in seconds and are turned back into samples for comparison.
 */
#include "ara/detail/TakeLayout.h"

#include <gtest/gtest.h>

using rev::detail::layOutTakes;
using rev::detail::TakeLayout;
using rev::detail::TakePlacement;

namespace
{
// Rounds to the nearest sample, because seconds times rate can land a hair beside a whole number
// and truncating would then be one sample off.
std::vector<std::pair<std::int64_t, std::int64_t>> samplesOf (const TakeLayout& layout)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& r : layout.ranges)
        ranges.emplace_back (std::llrint (r.getStart() * layout.rate), std::llrint (r.getEnd() * layout.rate));
    return ranges;
}
} // namespace

TEST (TakeLayout, TheLaterTakeWinsInsideAnOverlapAndTheEarlierPlaysOutsideIt)
{
    // Take 0 covers host seconds 1..3, take 1 covers 2..2.5 at 48 kHz.
    const auto layout = layOutTakes ({ { 0, 1.0, 48000.0, 96000 }, { 1, 2.0, 48000.0, 24000 } });
    ASSERT_EQ (layout.pieces.size(), 3u);
    EXPECT_EQ (layout.origin, 48000);
    // Columns are take, offset, begin and end, counted from the origin at 1 s. Take 0 keeps offset
    // 0 in its second part, so it resumes at its own sample 72000 after the overlap.
    const std::int64_t expected[3][4] = { { 0, 0, 0, 48000 }, { 1, 48000, 48000, 72000 }, { 0, 0, 72000, 96000 } };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (layout.pieces[i].take, expected[i][0]);
        EXPECT_EQ (layout.pieces[i].offset, expected[i][1]);
        EXPECT_EQ (layout.pieces[i].begin, expected[i][2]);
        EXPECT_EQ (layout.pieces[i].end, expected[i][3]);
    }
    // Pulled in by 576 samples only where processed audio meets unprocessed audio.
    const std::vector<std::pair<std::int64_t, std::int64_t>> ranges{ { 576, 48000 }, { 48000, 72000 }, { 72000, 96000 - 576 } };
    EXPECT_EQ (samplesOf (layout), ranges);
}

// The 48 kHz take is left out, while 44100.4 is 0.4 Hz away and stays.
TEST (TakeLayout, OnlyTakesWithinHalfAHertzOfTheFirstTakesRateCombine)
{
    const auto layout = layOutTakes ({ { 0, 0.0, 44100.0, 44100 }, { 1, 2.0, 48000.0, 48000 }, { 2, 4.0, 44100.4, 44100 } });
    ASSERT_EQ (layout.pieces.size(), 2u);
    EXPECT_EQ (layout.rate, 44100.0);
    EXPECT_EQ (layout.pieces[0].take, 0);
    EXPECT_EQ (layout.pieces[1].take, 2);
    // 4 s times the first take's rate of 44100; the take's own rate would give 176402.
    EXPECT_EQ (layout.pieces[1].offset, 176400);
}

TEST (TakeLayout, ShortSegmentsKeepTheirRangeAndLongOnesArePulledInAtAGapOnly)
{
    // Takes go in, and the expected ranges are in samples from the layout's origin. The margin is
    // 12 ms, which is 576 samples at 48 kHz and is rounded up at 44.1 kHz. A segment has to be
    // longer than four margins to be pulled in, and an edge shared by two takes stays put.
    struct Case
    {
        const char* what;
        std::vector<TakePlacement> takes;
        std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    };
    const Case cases[] = {
        { "40 ms at 48 kHz is shorter than 4 x 576", { { 0, 0.0, 48000.0, 1920 } }, { { 0, 1920 } } },
        { "exactly 4 x 576 keeps its range", { { 0, 0.0, 48000.0, 2304 } }, { { 0, 2304 } } },
        { "one sample more is pulled in at both ends", { { 0, 0.0, 48000.0, 2305 } }, { { 576, 2305 - 576 } } },
        { "two takes with a gap", { { 0, 0.0, 48000.0, 48000 }, { 1, 2.0, 48000.0, 48000 } }, { { 576, 48000 - 576 }, { 96000 + 576, 144000 - 576 } } },
        { "two takes that touch", { { 0, 0.0, 48000.0, 48000 }, { 1, 1.0, 48000.0, 48000 } }, { { 576, 48000 }, { 48000, 96000 - 576 } } },
        { "44.1 kHz pulls in ceil(529.2) = 530", { { 0, 0.0, 44100.0, 44100 } }, { { 530, 44100 - 530 } } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (samplesOf (layOutTakes (c.takes)), c.ranges) << c.what;
}

TEST (TakeLayout, ATakeFullyCoveredByALaterOneLeavesNoPieceAndTheOriginFollowsTheRest)
{
    // Take 0 covers 1 s to 2 s and take 1 covers 0.5 s to 2.5 s, so nothing of take 0 is heard.
    // The origin is 0.5 s times 44100, which is 22050.
    const auto layout = layOutTakes ({ { 0, 1.0, 44100.0, 44100 }, { 1, 0.5, 44100.0, 88200 } });
    ASSERT_EQ (layout.pieces.size(), 1u);
    EXPECT_EQ (layout.pieces[0].take, 1);
    EXPECT_EQ (layout.origin, 22050);
    EXPECT_TRUE (layOutTakes ({}).pieces.empty());
}
