#include "native/src/cli/AnalysisRun.h"

#include <gtest/gtest.h>

namespace rvb
{
namespace
{
/** A part with a 0.5 tone over the given stretches and silence elsewhere. */
Stereo partWithSound (size_t frames, const std::vector<SampleRun>& stretches, float level = 0.5f)
{
    Stereo part (frames);
    for (const auto& s : stretches)
        for (int64_t i = s.start; i < s.end; ++i)
            part.left[static_cast<size_t> (i)] = (i % 2 == 0 ? level : -level);
    return part;
}

bool sameRuns (const std::vector<SampleRun>& a, const std::vector<SampleRun>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [] (const SampleRun& x, const SampleRun& y)
                                               { return x.start == y.start && x.end == y.end; });
}

TEST (AnalysisPlan, DefaultJoinsAndWindowCountsFollowTheNetworkAndItsWindowing)
{
    const auto separator = defaultJoin (NetworkKind::separation, 588800);
    EXPECT_EQ (separator.fade, 58880);
    EXPECT_EQ (separator.step, 441728);
    const auto dereverb = defaultJoin (NetworkKind::dereverb, 261120);
    EXPECT_EQ (dereverb.fade, 26112);
    EXPECT_EQ (dereverb.step, 195968);
    const auto tiny = defaultJoin (NetworkKind::separation, 8192);
    EXPECT_EQ (tiny.fade, 4096);
    EXPECT_EQ (tiny.step, 4096);

    struct Case
    {
        int64_t length;
        int32_t chunk, overlap;
        WindowJoin join;
        int64_t windows;
    };
    for (const auto& c : { Case{ 0, 588800, 0, separator, 0 }, Case{ 100, 0, 0, separator, 0 }, Case{ 588800, 588800, 0, separator, 1 },
                           Case{ 588801, 588800, 0, separator, 2 }, Case{ 588800 + 441728, 588800, 0, separator, 2 },
                           Case{ 588801 + 441728, 588800, 0, separator, 3 }, Case{ 1000, 588800, 0, WindowJoin{}, 0 },
                           Case{ 10000, 1000, 2, {}, 22 }, Case{ 600, 1000, 2, {}, 2 }, Case{ 3000, 1000, 1, {}, 3 } })
    {
        EXPECT_EQ (windowCount (c.length, c.chunk, c.overlap, c.join), c.windows) << c.length << " samples, chunk " << c.chunk << ", overlap " << c.overlap;
    }
}

TEST (AnalysisPlan, ActivityRunsSplitOnlyAfterALoudEnd)
{
    // Sound, then 441 samples between 1e-4 and 1e-3, a gap of 2000 silent samples and new sound.
    Stereo quietEnd = partWithSound (20000, { { 1000, 5000 }, { 7441, 9000 } });
    for (int64_t i = 5000; i < 5441; ++i)
        quietEnd.left[static_cast<size_t> (i)] = 0.0005f;
    EXPECT_TRUE (sameRuns (findActivity (quietEnd), { { 1000, 9000 } }));

    const Stereo loudEnd = partWithSound (20000, { { 1000, 5441 }, { 7441, 9000 } });
    EXPECT_TRUE (sameRuns (findActivity (loudEnd), { { 1000, 5441 }, { 7441, 9000 } }));

    // Gaps of up to 1024 samples never split; a sample that is not a number counts as active.
    Stereo shortGaps = partWithSound (20000, { { 100, 200 }, { 1223, 1300 } });
    shortGaps.right[15000] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE (sameRuns (findActivity (shortGaps), { { 100, 1300 }, { 15000, 15001 } }));
    EXPECT_TRUE (findActivity (Stereo (5000)).empty());
}

TEST (AnalysisPlan, UnitsGroupShortRunsUpToAWindowAndKeepLongRunsAlone)
{
    const auto runsOf = [] (const std::vector<int64_t>& lengths)
    {
        std::vector<SampleRun> runs;
        int64_t at = 0;
        for (const auto length : lengths)
        {
            runs.push_back ({ at, at + length });
            at += length + 5000;
        }
        return runs;
    };
    const auto lengths = [] (const std::vector<WindowUnit>& units)
    {
        std::vector<std::pair<size_t, int64_t>> out;
        for (const auto& u : units)
            out.emplace_back (u.pieces.size(), u.length);
        return out;
    };
    using L = std::vector<std::pair<size_t, int64_t>>;
    EXPECT_EQ (lengths (planUnits (runsOf ({ 60000, 60000, 60000, 60000, 60000 }), 261120, 66150, 4096)), (L{ { 4, 240000 }, { 1, 60000 } }));
    EXPECT_EQ (lengths (planUnits (runsOf ({ 60000, 60000, 70000, 60000 }), 261120, 66150, 4096)), (L{ { 2, 120000 }, { 1, 70000 }, { 1, 60000 } }));
    EXPECT_TRUE (planUnits (runsOf ({ 3000 }), 261120, 66150, 4096).empty());
    EXPECT_EQ (lengths (planUnits (runsOf ({ 3000, 70000, 2100, 2000 }), 261120, 66150, 4096)), (L{ { 1, 70000 }, { 2, 4100 } }));

    const auto plan = planUnits (runsOf ({ 60000, 60000, 60000, 60000, 60000 }), 261120, 66150, 4096);
    EXPECT_EQ (unitWindowCount (plan, 261120, 195968), 2);
    EXPECT_EQ (unitWindowCount ({ { {}, 261121 } }, 261120, 195968), 2);
    EXPECT_EQ (unitWindowCount (plan, 261120, 0), 0);
}

TEST (AnalysisPlan, SilentWindowsOfTheFixedOverlapAreThoseWithoutSound)
{
    // Overlap 2 on 10000 samples with a chunk of 1000: padded by 500 a side, 22 windows at 500
    // apart; sound only at 4000 to 4100 reaches the windows starting at 3600 to 4500.
    const auto part = partWithSound (10000, { { 4000, 4100 } });
    EXPECT_EQ (countSilentWindows (part, 1000, 2), 22 - 2);
    EXPECT_EQ (countSilentWindows (Stereo (10000), 1000, 2), 22);
    // The mirrored pad repeats sound near the start: sound at 100 is also heard at pad - 100.
    EXPECT_EQ (countSilentWindows (partWithSound (10000, { { 100, 101 } }), 1000, 2), 22 - 2);
    EXPECT_THROW (countSilentWindows (part, 1000, 1001), std::runtime_error);
    EXPECT_FLOAT_EQ (peakAbs (part), 0.5f);
}
} // namespace
} // namespace rvb
