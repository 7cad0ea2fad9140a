/*
 * Checks the decay track first stage by stage on hand-made levels, estimates and segments, then as
 * a whole on synthetic rooms whose decay is known. The stages run from pauses and frame layout
 * through splitting into regions to segment values, merging and one value per tenth of a second.
 * Most whole-track cases use the lower rate to save work. The rest cover input with nothing to
 * measure, samples that are not numbers, and a cancel flag raised from inside a reader, which
 * makes the moment of the cancel exact.
 */
#include "jobs/DecayTrackAnalysis.h"
#include "jobs/detail/DecayTrackStages.h"
#include "jobs/tests/SyntheticReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace rvb;
using rev::testing::RoomSection;
using rev::testing::synthesiseReverbPart;

namespace
{
// The full rate, used where the point is the rate itself, a silent or very short part, or the
// change between rooms.
constexpr double rate = 44100.0;
// Half the transform length and the same frames a second: for the cases whose point is not the rate.
constexpr double lowRate = 22050.0;

// Runs the whole analysis with default options; without a flag it cannot be cancelled.
DecayTrack analyse (const rev::testing::SyntheticPart& part, const std::atomic<bool>* cancel = nullptr)
{
    return decayTrack (part.dry(), part.room(), part.length(), part.rate, cancel, DecayTrackOptions{});
}

/** The track as runs of equal values, for failure messages. */
std::string describe (const DecayTrack& track)
{
    std::string text;
    for (size_t k = 0; k < track.t60.size(); ++k)
        if (k == 0 || track.t60[k] != track.t60[k - 1])
            text += " from " + std::to_string (0.1 * static_cast<double> (k)) + " s: " + std::to_string (track.t60[k]) + ";";
    return text;
}

/** The indices where the track's value changes. */
std::vector<size_t> changes (const DecayTrack& track)
{
    // Holds the first block of each new value, so a track with one value throughout gives an empty
    // list.
    std::vector<size_t> at;
    for (size_t k = 1; k < track.t60.size(); ++k)
        if (track.t60[k] != track.t60[k - 1])
            at.push_back (k);
    return at;
}

// All three fields must be unset. A cancelled analysis and one with nothing to measure look the
// same.
bool isEmpty (const DecayTrack& t)
{
    return t.start == 0.0 && t.hop == 0.0 && t.t60.empty();
}

detail::Segment segment (double start, double end, float value, int frames)
{
    return { start, end, value, frames };
}
} // namespace

TEST (DecayTrackAnalysis, QuietRunsOfAtLeastOneAndAHalfSecondsArePausesAfterTheirFirstQuarterSecond)
{
    struct Case
    {
        const char* name;
        size_t quietFrom, quietCount;
        size_t pausedFrom, pausedTo; // [from, to), empty when nothing is paused
    };
    // Blocks are 0.1 s long. A pause needs 15 of them, and the quarter second that still rings
    // takes the first 3: quiet from 100 to 119 is paused from 103. A run from block 0 has no sound
    // before it to ring, so it is paused at once. The last row has exactly 15 blocks and still
    // counts.
    const Case cases[] = {
        { "a run of 14 blocks is too short", 50, 14, 0, 0 },
        { "a run of 20 blocks from block 100", 100, 20, 103, 120 },
        { "a run from block 0 is paused from its start", 0, 20, 0, 20 },
        { "a run to the end", 185, 15, 188, 200 },
    };
    for (const auto& c : cases)
    {
        std::vector<double> levels (200, -20.0);
        for (size_t i = c.quietFrom; i < c.quietFrom + c.quietCount; ++i)
            levels[i] = -60.0; // the threshold is 35 dB under the loud blocks' -20 dB
        const auto pause = detail::pauseBlocks (levels, DecayTrackOptions{});
        // An empty optional means that nothing was heard, which is different from hearing no
        // pause.
        ASSERT_TRUE (pause.has_value()) << c.name;
        for (size_t i = 0; i < levels.size(); ++i)
            EXPECT_EQ ((*pause)[i], i >= c.pausedFrom && i < c.pausedTo) << c.name << ", block " << i;
    }

    std::vector<double> quiet (100, -50.0);
    // A single loud block does not set the threshold: 35 dB under -10 dB would be -45 dB and make
    // the -50 dB blocks quiet, yet block 10 is not paused.
    quiet[30] = -10.0;
    EXPECT_FALSE (detail::pauseBlocks (quiet, DecayTrackOptions{})->at (10)) << "never quieter than -70 dB counts as quiet";
    EXPECT_FALSE (detail::pauseBlocks (std::vector<double> (50, -120.0), DecayTrackOptions{}).has_value()) << "nothing above -100 dB";

    // A level that is not a number is neither above nor at the threshold: it counts as silence.
    std::vector<double> damaged (200, -20.0);
    // The same 20 blocks as in the second row above, so the same pause from 103 is expected;
    // positive infinity must not count as loud.
    for (size_t i = 100; i < 120; ++i)
        damaged[i] = i % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
    const auto pause = detail::pauseBlocks (damaged, DecayTrackOptions{});
    ASSERT_TRUE (pause.has_value());
    for (size_t i = 0; i < damaged.size(); ++i)
        EXPECT_EQ ((*pause)[i], i >= 103 && i < 120) << "damaged levels, block " << i;
    EXPECT_FALSE (detail::pauseBlocks (std::vector<double> (50, std::numeric_limits<double>::quiet_NaN()), DecayTrackOptions{}).has_value())
        << "nothing but damaged levels is nothing heard";
}

TEST (DecayTrackAnalysis, FramesGrowWithTheRateAndHalveForShortSignals)
{
    struct Case
    {
        double rate;
        std::int64_t length;
        std::int64_t half;
        bool isShort;
        size_t frames;
    };
    // N in these remarks is the half column. First row: (393216 - 131072) / 32768 = 8 hops, so 9
    // starts. The second and third rows lie one sample apart on either side of the limit, 360448
    // samples: the shorter one halves N to 65536 and the hop to 16384, and takes starts below
    // 360447 - 16384 = 344063, which are 21.
    const Case cases[] = {
        { 44100.0, 131072 + 8 * 32768, 131072, false, 9 }, // frames while start + N fits
        { 48000.0, 11 * 131072 / 4, 131072, false, 8 },    // 11 N / 4 is long
        { 44100.0, 11 * 131072 / 4 - 1, 65536, true, 21 }, // short: N halves, frames while start + hop < length
        { 96000.0, 60 * 96000, 262144, false, 84 },
        { 22050.0, 60 * 22050, 65536, false, 77 },
    };
    for (const auto& c : cases)
    {
        const auto layout = detail::decayFrameLayout (c.length, c.rate);
        EXPECT_EQ (layout.half, c.half) << c.rate << " Hz, " << c.length;
        EXPECT_EQ (layout.hop, c.half / 4);
        EXPECT_EQ (layout.isShort, c.isShort);
        EXPECT_EQ (layout.starts.size(), c.frames) << c.rate << " Hz, " << c.length;
        // With a single frame there is no second start to compare.
        if (layout.starts.size() > 1)
        {
            EXPECT_EQ (layout.starts[1], layout.hop);
        }
    }
}

TEST (DecayTrackAnalysis, RegionsSplitOnTheHalfSecondGridOnlyWhereTheSidesDifferEnough)
{
    // An empty splits list means that the region must come back as one segment.
    struct Case
    {
        const char* name;
        double regionSeconds;
        double change; // where the estimates step from `before` to `after`
        double before, after;
        std::vector<double> splits;
    };
    // In the first row the step at 30.2 s is found at the grid point 30.0. In the second, the
    // first 10 s hold 19 estimates of 0.5 and 20 of 2.0, so their median is already 2.0 and
    // matches the rest. In the third the ratio is only 1.5, and in the last two pieces of 10 s do
    // not fit.
    const Case cases[] = {
        // A clean step gives equal medians from 10 s on: the first point wins each time, and the
        // merge joins the pieces on the same side again.
        { "0.5 s to 2 s", 60.0, 30.2, 0.5, 2.0, { 10.0, 20.0, 30.0 } },
        { "a change 5 s from the start stays inside the first 10 s", 60.0, 5.0, 0.5, 2.0, {} },
        { "1.0 s to 1.5 s is alike", 60.0, 30.0, 1.0, 1.5, {} },
        { "a region under 20 s never splits", 19.9, 10.0, 0.5, 2.0, {} },
    };
    for (const auto& c : cases)
    {
        std::vector<double> centres, estimates;
        // An estimate every quarter second, twice as dense as the grid of possible splits.
        for (double t = 0.25; t < c.regionSeconds; t += 0.25)
        {
            centres.push_back (t);
            estimates.push_back (t < c.change ? c.before : c.after);
        }
        // Ten blocks a second, rounded so that a product just below a whole number does not lose a
        // block.
        const std::vector<bool> pause (static_cast<size_t> (std::lround (c.regionSeconds * 10.0)), false);
        // Dereferenced without a check: no flag is passed, so the split cannot be cancelled.
        const auto segments = *detail::splitRegions (pause, centres, estimates, DecayTrackOptions{}, nullptr);
        // Stops here on a wrong count, because the loop below indexes one segment past each split.
        ASSERT_EQ (segments.size(), c.splits.size() + 1) << c.name;
        for (size_t i = 0; i < c.splits.size(); ++i)
        {
            EXPECT_DOUBLE_EQ (segments[i].end, c.splits[i]) << c.name;
            EXPECT_DOUBLE_EQ (segments[i + 1].start, c.splits[i]) << c.name;
        }
        EXPECT_DOUBLE_EQ (segments.front().start, 0.0);
        EXPECT_NEAR (segments.back().end, c.regionSeconds, 1e-9);
    }

    std::vector<bool> withPause (300, false);
    // Blocks 100 to 149 are 10 s to 15 s. There are no estimates, so the two regions come from the
    // pause alone.
    std::fill (withPause.begin() + 100, withPause.begin() + 150, true);
    const auto regions = *detail::splitRegions (withPause, {}, {}, DecayTrackOptions{}, nullptr);
    ASSERT_EQ (regions.size(), 2u) << "a pause separates two regions";
    EXPECT_NEAR (regions[0].end, 10.0, 1e-9);
    EXPECT_NEAR (regions[1].start, 15.0, 1e-9);
}

TEST (DecayTrackAnalysis, SegmentValuesBlendWeakSegmentsBorrowAndAlikeNeighboursMerge)
{
    // With 4 of the 8 frames needed for full weight, the result is the square root of 2.0 * 1.0,
    // about 1.41.
    EXPECT_NEAR (detail::blendedSegmentValue (2.0, 1.0, 4), std::sqrt (2.0), 1e-6) << "4 frames: half-way in logarithms";
    EXPECT_NEAR (detail::blendedSegmentValue (2.0, 1.0, 8), 2.0, 1e-6) << "8 frames: its own";
    EXPECT_NEAR (detail::blendedSegmentValue (5.0, 1.0, 20), 3.0, 1e-6) << "never more than 3 times the overall";
    EXPECT_NEAR (detail::blendedSegmentValue (0.0, 1.5, 20), 1.5, 1e-6) << "nothing of its own: the overall";
    EXPECT_NEAR (detail::blendedSegmentValue (0.7, 0.0, 1), 0.7, 1e-6) << "no overall: its own";

    // The last segment has a value of 3.0, but 3 frames are too few to trust it, so it takes the
    // 2.0 beside it.
    std::vector<detail::Segment> weak{ segment (0, 10, 1.0f, 10), segment (10, 20, 0.0f, 2), segment (25, 40, 2.0f, 9), segment (40, 50, 3.0f, 3) };
    detail::fillWeakSegments (weak);
    EXPECT_FLOAT_EQ (weak[1].value, 1.0f) << "the nearest strong segment, the first on ties";
    EXPECT_FLOAT_EQ (weak[3].value, 2.0f) << "too few frames: the nearest strong one";
    // None is strong: the first two have too few frames, and the third has 20 but a value of only
    // 0.02. The first keeps its 0.7 and the others borrow it.
    std::vector<detail::Segment> noneStrong{ segment (0, 10, 0.7f, 2), segment (10, 20, 0.0f, 0), segment (30, 40, 0.02f, 20) };
    detail::fillWeakSegments (noneStrong);
    EXPECT_FLOAT_EQ (noneStrong[0].value, 0.7f) << "no strong segment: its own value above 0.05";
    EXPECT_FLOAT_EQ (noneStrong[1].value, 0.7f) << "no strong segment: the nearest above 0.05";
    EXPECT_FLOAT_EQ (noneStrong[2].value, 0.7f);
    // With no value above 0.05 anywhere there is nothing to borrow, and the segment stays at 0.
    std::vector<detail::Segment> nothing{ segment (0, 10, 0.0f, 20) };
    detail::fillWeakSegments (nothing);
    EXPECT_EQ (nothing[0].value, 0.0f);

    std::vector<detail::Segment> alike{ segment (0, 10, 1.0f, 10), segment (10, 20, 1.5f, 30) };
    detail::mergeAlikeSegments (alike, 1.8);
    // The 10 frames at 1.0 s add nothing, as log 1 is 0, which leaves 1.5 to the power 0.75, about
    // 1.36. Both segments stay in the list and share the value.
    const auto mean = static_cast<float> (std::exp ((30.0 * std::log (1.5)) / 40.0));
    EXPECT_NEAR (alike[0].value, mean, 1e-5) << "1.0 s and 1.5 s merge into their weighted geometric mean";
    EXPECT_NEAR (alike[1].value, mean, 1e-5);
    // 2.0 / 1.0 is above the limit of 1.8 and 2.2 / 2.0 is below it, so only the last two join, at
    // about 2.05.
    std::vector<detail::Segment> apart{ segment (0, 10, 1.0f, 10), segment (10, 20, 2.0f, 30), segment (20, 30, 2.2f, 10) };
    detail::mergeAlikeSegments (apart, 1.8);
    EXPECT_FLOAT_EQ (apart[0].value, 1.0f) << "1.0 s and 2.0 s stay apart";
    EXPECT_NEAR (apart[1].value, std::exp ((30.0 * std::log (2.0) + 10.0 * std::log (2.2)) / 40.0), 1e-5);

    std::vector<bool> pause (60, false);
    // Lies inside the second segment, so the 0 can only come from the pause.
    pause[55] = true;
    const auto values = detail::blockValues ({ segment (0.0, 2.5, 1.0f, 9), segment (2.5, 6.0, 2.0f, 9) }, pause);
    // Block 24 ends at 2.5 s and block 25 starts there, so the value changes exactly between them.
    EXPECT_EQ (values[24], 1.0f);
    EXPECT_EQ (values[25], 2.0f);
    EXPECT_EQ (values[55], 0.0f) << "pauses stay 0";
}

TEST (DecayTrackAnalysis, NothingToMeasureGivesAnEmptyTrack)
{
    // A negative decay stands for silence in the excitation; 0 would be sound without a room.
    const auto silent = synthesiseReverbPart ({ { 20.0, -1.0 } }, rate, 1);
    EXPECT_TRUE (isEmpty (analyse (silent))) << "digital silence";

    const auto part = synthesiseReverbPart ({ { 2.0, 1.0 } }, rate, 1);
    EXPECT_TRUE (isEmpty (decayTrack (part.dry(), part.room(), 0, rate, nullptr, DecayTrackOptions{}))) << "no samples";
    // Raised before the start, so no work should lead to a track even though the part has
    // something to measure.
    const std::atomic<bool> cancelled{ true };
    EXPECT_TRUE (isEmpty (analyse (part, &cancelled)));
    EXPECT_TRUE (isEmpty (decayTrack (part.dry(), part.room(), part.length(), 1e12, nullptr, DecayTrackOptions{})))
        << "a rate no reader accepts sizes no transform";
}

TEST (DecayTrackAnalysis, SteadyExcitationThroughOneRoomGivesOneValueNearItsDecay)
{
    for (const double t60 : { 0.5, 2.0 })
    {
        const auto track = analyse (synthesiseReverbPart ({ { 30.0, t60 } }, lowRate, 3));
        // Times are block centres: the first block runs from 0 to 0.1 s.
        EXPECT_DOUBLE_EQ (track.start, 0.05);
        EXPECT_DOUBLE_EQ (track.hop, 0.1);
        ASSERT_EQ (track.t60.size(), 300u);
        // A split between alike stretches must have been merged away, or small differences would
        // show as steps.
        EXPECT_TRUE (changes (track).empty()) << describe (track);
        EXPECT_NEAR (track.t60.front(), t60, 0.1 * t60) << describe (track);
    }
}

TEST (DecayTrackAnalysis, TheTrackFollowsARoomThatChangesHalfWayWithinTheRegionRules)
{
    // 30 s without a room, 30 s in a 2 s room, 30 s in a 0.5 s room: one region of 90 s.
    const auto track = analyse (synthesiseReverbPart ({ { 30.0, 0.0 }, { 30.0, 2.0 }, { 30.0, 0.5 } }, rate, 7));
    ASSERT_EQ (track.t60.size(), 900u);
    const auto at = changes (track);
    // Asserted before the first change is read; the dry stretch must not cause a second one.
    ASSERT_EQ (at.size(), 1u) << describe (track);
    const double split = 0.1 * static_cast<double> (at[0]);
    EXPECT_NEAR (std::fmod (split, 0.5), 0.0, 1e-6) << "a split lies on the 0.5 s grid: " << describe (track);
    // Each side of a split keeps at least 10 s, so in 90 s it can lie only between 10 and 80.
    EXPECT_GE (split, 10.0);
    EXPECT_LE (split, 80.0);
    EXPECT_NEAR (split, 60.0, 5.0) << "within the running estimate's five seconds of the change";

    const float before = track.t60.front(), after = track.t60.back();
    EXPECT_NEAR (before, 2.0, 0.2) << "the dry stretch has no decay of its own and joins the 2 s room";
    EXPECT_GT (before / after, 1.8f) << describe (track);
    // Wider than the true decay would need, since a segment may not fall below a third of the
    // overall value.
    EXPECT_NEAR (after, 0.5, 0.15) << "limited to a third of the whole part's decay";
}

TEST (DecayTrackAnalysis, APauseInTheExcitationStaysZeroAndSeparatesItsNeighbours)
{
    // 20 s in a 2 s room, 5 s of silence, 30 s in a 0.5 s room.
    const auto track = analyse (synthesiseReverbPart ({ { 20.0, 2.0 }, { 5.0, -1.0 }, { 30.0, 0.5 } }, lowRate, 11));
    ASSERT_EQ (track.t60.size(), 550u);
    // The pause starts at 20 s, block 200, and the first 3 blocks still ring, so zeros run from
    // 203 up to 25 s, block 250. Every other block needs a value.
    for (size_t k = 0; k < track.t60.size(); ++k)
    {
        const bool paused = k >= 203 && k < 250; // the first quarter second of the pause still rings
        EXPECT_EQ (track.t60[k] == 0.0f, paused) << "block " << k << describe (track);
    }
    // Blocks 100 and 400 lie at 10 s and 40 s, well inside the two rooms.
    EXPECT_GT (track.t60[100] / track.t60[400], 1.8f) << describe (track);
}

TEST (DecayTrackAnalysis, ACancelDuringTheAnalysisStopsAfterTheFrameInHand)
{
    const auto part = synthesiseReverbPart ({ { 30.0, 1.0 } }, lowRate, 5);
    std::atomic<bool> cancel{ false };
    int roomReads = 0;
    const auto room = part.room();
    // Counts the reads and raises the flag during the third, but still delivers the samples, so
    // the frame in hand can finish.
    const BlockReader counting = [&] (std::int64_t start, int count, float* l, float* r)
    {
        if (++roomReads == 3)
            cancel = true;
        room (start, count, l, r);
    };
    EXPECT_TRUE (isEmpty (decayTrack (part.dry(), counting, part.length(), part.rate, &cancel, DecayTrackOptions{})));
    EXPECT_EQ (roomReads, 3) << "the flag is read before every frame";
}

TEST (DecayTrackAnalysis, SamplesThatAreNotNumbersCountAsSilence)
{
    const auto part = synthesiseReverbPart ({ { 30.0, 1.0 } }, lowRate, 5);
    auto damaged = part;
    // Block length in samples, used to damage one whole block.
    const auto block = static_cast<size_t> (detail::decayBlockSamples (lowRate));
    // At 22050 Hz this is a bad sample about every 45 ms, at least two in each tenth of a second,
    // so skipping damaged blocks whole would leave nothing to measure.
    for (size_t i = 0; i < damaged.dryLeft.size(); i += 997)
        damaged.dryLeft[i] = std::numeric_limits<float>::quiet_NaN();
    // Loses block 40 of the right dry channel completely, and as long a stretch of the left room
    // channel 500 samples later.
    for (size_t i = 40 * block; i < 41 * block; ++i)
        damaged.dryRight[i] = damaged.roomLeft[i + 500] = std::numeric_limits<float>::quiet_NaN();
    damaged.dryRight[7] = std::numeric_limits<float>::infinity();
    damaged.roomRight[12345] = -std::numeric_limits<float>::infinity();

    // The returned reader keeps references to the reader and the counter, so both must outlive it;
    // that is why the dry readers below are named variables.
    const auto counted = [] (const BlockReader& reader, int& reads) -> BlockReader
    {
        return [&reader, &reads] (std::int64_t start, int count, float* l, float* r)
        {
            ++reads;
            reader (start, count, l, r);
        };
    };
    int cleanReads = 0, damagedReads = 0;
    const auto cleanDry = part.dry(), damagedDry = damaged.dry();
    const auto clean = decayTrack (counted (cleanDry, cleanReads), part.room(), part.length(), lowRate, nullptr, DecayTrackOptions{});
    const auto track = decayTrack (counted (damagedDry, damagedReads), damaged.room(), damaged.length(), lowRate, nullptr, DecayTrackOptions{});
    // Bad samples must neither end a stage early nor cause extra passes.
    EXPECT_EQ (damagedReads, cleanReads) << "the same work as the clean part";
    ASSERT_EQ (track.t60.size(), clean.t60.size());
    for (size_t k = 0; k < track.t60.size(); ++k)
    {
        ASSERT_TRUE (std::isfinite (track.t60[k])) << "block " << k;
        // The damaged track may differ from the clean one by 0.1 s in any block, so bad samples
        // cannot pull the decay away.
        EXPECT_NEAR (track.t60[k], clean.t60[k], 0.1) << "block " << k << describe (track);
    }
}

TEST (DecayTrackAnalysis, ACancelInAnyStageEndsItWithAnEmptyTrack)
{
    const auto part = synthesiseReverbPart ({ { 30.0, 1.0 } }, lowRate, 5);
    // The room is read once per frame for the running estimates and again for the segment values.
    // With 37 frames here, read 39 is the second of that later pass.
    const int frames = static_cast<int> (detail::decayFrameLayout (part.length(), lowRate).starts.size());
    struct Case
    {
        const char* stage;
        bool onDry; // which signal's reads raise the flag
        int atRead;
    };
    const Case cases[] = {
        { "the dry levels", true, 5 },
        { "the running estimates", false, 3 },
        { "the segment values", false, frames + 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        std::atomic<bool> cancel{ false };
        int dryReads = 0, roomReads = 0;
        const auto dry = part.dry(), room = part.room();
        // Wraps a reader so that it counts its reads and, if chosen, raises the flag at the read
        // the case names.
        const auto raising = [&] (const BlockReader& reader, int& reads, bool raises) -> BlockReader
        {
            // The bool is copied because it is a local of the outer lambda and is gone when the
            // reader runs; the rest refers to objects that live on.
            return [&, raises] (std::int64_t start, int count, float* l, float* r)
            {
                // The count comes first in the condition, so reads are counted for the signal that
                // does not raise the flag too.
                if (++reads == c.atRead && raises)
                    cancel = true;
                reader (start, count, l, r);
            };
        };
        const auto track = decayTrack (raising (dry, dryReads, c.onDry), raising (room, roomReads, !c.onDry), part.length(), lowRate,
                                       &cancel, DecayTrackOptions{});
        EXPECT_TRUE (isEmpty (track));
        // Only the signal that raised the flag is checked, as the other has its own number of
        // reads by then.
        EXPECT_EQ (c.onDry ? dryReads : roomReads, c.atRead) << "no read after the flag";
    }

    // The stages that read nothing look at the flag as they go too.
    const std::atomic<bool> cancelled{ true };
    const std::vector<bool> noPause (600, false);
    std::vector<double> centres, estimates;
    // Estimates every 0.6 s over 60 s that step from 0.5 to 2.0 at 30 s, a change large enough to
    // split were the flag not raised.
    for (int j = 0; j < 100; ++j)
    {
        centres.push_back (0.6 * j);
        estimates.push_back (j < 50 ? 0.5 : 2.0);
    }
    EXPECT_FALSE (detail::splitRegions (noPause, centres, estimates, DecayTrackOptions{}, &cancelled).has_value());
    std::vector<detail::Segment> alike{ segment (0, 10, 1.0f, 10), segment (10, 20, 1.5f, 30) };
    // Returns false when cancelled. The ratio of 1.5 is below the limit, so without the flag both
    // values would have become about 1.36.
    EXPECT_FALSE (detail::mergeAlikeSegments (alike, 1.8, &cancelled));
    EXPECT_FLOAT_EQ (alike[1].value, 1.5f) << "a cancelled merge leaves the segments";
}
