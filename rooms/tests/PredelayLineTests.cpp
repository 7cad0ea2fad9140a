/*
 * Checks a stereo delay line that multiplies its input by a per-sample gain, keeps it in a buffer
 * whose length is a power of two, and crossfades from one delay to the next. The delay is an
 * argument of every process call, and the line carries its stored samples and any unfinished fade
 * over to the next call, so the order and length of the calls are part of what is tested. Lane
 * supplies a prepared line with unity gains; tests that need another size or varying gains prepare
 * their own. Outside a fade, samples are compared for exact equality, because a whole-sample delay
 * needs no interpolation.
 */
#include "rooms/PredelayLine.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace rev
{
namespace
{
// At this rate 4800 samples are 100 ms, the delay step used in the crossfade test.
constexpr double rate = 48000.0;

// A line with long delays and a long fade, whose gains are all 1 so that outputs show only the
// delay and the fade.
struct Lane
{
    PredelayLine line;
    // Every call made through Lane reads from the start of this array, so no block may be longer
    // than 4096 samples.
    std::vector<float> gains = std::vector<float> (4096, 1.0f);

    Lane()
    {
        // The fade is 0.04 * 48000 = 1920 samples; the minimum of 16 would matter only at a much
        // lower rate.
        line.prepare (static_cast<int> (std::ceil (0.55 * rate)) + 4, std::max (16, static_cast<int> (0.04 * rate)));
    }

    // Feeds the whole input through in blocks at one requested delay, sizing the outputs to match.
    // The line is not reset first, so a fade can start here from the delay of an earlier call.
    void run (const std::vector<float>& l, const std::vector<float>& r, std::vector<float>& outL,
              std::vector<float>& outR, int delay, int block = 256)
    {
        outL.resize (l.size());
        outR.resize (r.size());
        for (size_t start = 0; start < l.size(); start += static_cast<size_t> (block))
        {
            // The last block is shortened to the samples left, so no read or write passes the end
            // of the vectors.
            const int n = static_cast<int> (std::min (static_cast<size_t> (block), l.size() - start));
            line.process (l.data() + start, r.data() + start, gains.data(), outL.data() + start,
                          outR.data() + start, n, delay);
        }
    }
};

TEST (PredelayLine, PreparesThePowerOfTwoThatHoldsTheLongestDelay)
{
    const struct
    {
        // The sizes fit the smallest power of two that is at least maxDelay + 8: 8 + 8 = 16 still
        // fits 16, while 9 + 8 = 17 needs 32. The pairs 8/9 and 32760/32761 sit on either side of
        // such a step.
        int maxDelay, size;
    } cases[] = { { 0, 8 }, { 1, 16 }, { 8, 16 }, { 9, 32 }, { 26404, 32768 }, { 32760, 32768 }, { 32761, 65536 } };

    for (const auto& c : cases)
    {
        PredelayLine line;
        line.prepare (c.maxDelay, 0);
        EXPECT_EQ (line.size(), c.size) << "max delay " << c.maxDelay;
        // A requested fade of 0 is raised to one sample.
        EXPECT_EQ (line.fadeLength(), 1);
    }
}

TEST (PredelayLine, ADelayChangeCrossfadesWithConstantPowerFromTheOldTap)
{
    // Left holds 1 until the change and 0 after, right the opposite: during the fade the old
    // tap (delay 0) reads left 0 / right 1 and the new tap (100 ms back) left 1 / right 0.
    Lane lane;
    const int fade = lane.line.fadeLength();
    ASSERT_EQ (fade, 1920);
    const int change = 6000;
    const int delay = 4800;

    std::vector<float> l (12000), r (12000);
    for (int i = 0; i < 12000; ++i)
    {
        l[static_cast<size_t> (i)] = i < change ? 1.0f : 0.0f;
        r[static_cast<size_t> (i)] = i < change ? 0.0f : 1.0f;
    }

    std::vector<float> outL (change), outR (change), tailL, tailR;
    // Delay 0 is where a prepared line starts, so these calls begin no fade and the output equals
    // the input.
    for (int start = 0; start < change; start += 1000)
        lane.line.process (l.data() + start, r.data() + start, lane.gains.data(), outL.data() + start, outR.data() + start, 1000, 0);
    EXPECT_EQ (outL[static_cast<size_t> (change) - 1], 1.0f);

    std::vector<float> restL (l.begin() + change, l.end()), restR (r.begin() + change, r.end());
    // Blocks of 500 make the 1920-sample fade span three whole blocks and end 420 samples into the
    // fourth, so its position must carry over between calls.
    lane.run (restL, restR, tailL, tailR, delay, 500);

    EXPECT_EQ (tailR[0], 1.0f) << "starts fully on the old tap";
    EXPECT_EQ (tailL[0], 0.0f);
    for (int k = 0; k < fade; ++k)
    {
        // Rebuilds the angle from the samples still to fade, running from 0 towards a quarter
        // turn. Halfway, at k = 960, it is about 0.785, and both taps have a gain of about 0.707,
        // whose squares add up to 1.
        const float theta = (1.0f - static_cast<float> (fade - k) / static_cast<float> (fade)) * 1.5707964f;
        EXPECT_FLOAT_EQ (tailL[static_cast<size_t> (k)], std::sin (theta)) << "sample " << k;
        EXPECT_FLOAT_EQ (tailR[static_cast<size_t> (k)], std::cos (theta)) << "sample " << k;
        EXPECT_NEAR (tailL[static_cast<size_t> (k)] * tailL[static_cast<size_t> (k)] + tailR[static_cast<size_t> (k)] * tailR[static_cast<size_t> (k)], 1.0f, 1.0e-6f)
            << "sample " << k;
    }

    EXPECT_EQ (lane.line.currentDelay(), delay);
    EXPECT_EQ (lane.line.fadeRemaining(), 0);
    // After the fade only the new tap is heard: the left's ones from 100 ms back, then zeros.
    EXPECT_EQ (tailL[static_cast<size_t> (fade)], 1.0f);
    EXPECT_EQ (tailR[static_cast<size_t> (fade)], 0.0f);
    // Output 4800 reads back to the first input after the change, so this is where the step
    // arrives on the new tap.
    EXPECT_EQ (tailL[static_cast<size_t> (delay)], 0.0f);
    EXPECT_EQ (tailR[static_cast<size_t> (delay)], 1.0f);
}

TEST (PredelayLine, AChangeDuringACrossfadeStartsOnlyAfterItEnds)
{
    Lane lane;
    const int fade = lane.line.fadeLength();
    std::vector<float> in (1000, 0.25f), outL (1000), outR (1000);

    // Uses 1000 of the 1920 fade samples, leaving 920.
    lane.line.process (in.data(), in.data(), lane.gains.data(), outL.data(), outR.data(), 1000, 4800);
    EXPECT_EQ (lane.line.targetDelay(), 4800);
    EXPECT_EQ (lane.line.fadeRemaining(), fade - 1000);

    // Asks for 9600 while the fade to 4800 is running. The block ends exactly with that fade, so
    // the line settles on 4800 and has no sample left on which to begin another.
    lane.line.process (in.data(), in.data(), lane.gains.data(), outL.data(), outR.data(), fade - 1000, 9600);
    EXPECT_EQ (lane.line.currentDelay(), 4800);
    EXPECT_EQ (lane.line.fadeRemaining(), 0);

    // One more sample is enough to start the waiting change. currentDelay stays at the old tap
    // until the fade ends, while targetDelay already shows the new one.
    lane.line.process (in.data(), in.data(), lane.gains.data(), outL.data(), outR.data(), 1, 9600);
    EXPECT_EQ (lane.line.currentDelay(), 4800);
    EXPECT_EQ (lane.line.targetDelay(), 9600);
    EXPECT_EQ (lane.line.fadeRemaining(), fade - 1);
}

TEST (PredelayLine, DelaysOutsideTheLineAreLimited)
{
    std::mt19937 rng (4102);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> l (3000), r (3000), gains (3000);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = dist (rng);
        r[i] = dist (rng);
        // Maps the range -1 to 1 onto gains from 0 to 1.
        gains[i] = 0.5f + 0.5f * dist (rng);
    }

    // Negative: the current input times its gain, at once and exactly.
    PredelayLine line;
    line.prepare (100, 16);
    std::vector<float> outL (3000), outR (3000);
    // The negative delay is limited to 0, the delay the line already has, so no fade disturbs the
    // exact comparison.
    line.process (l.data(), r.data(), gains.data(), outL.data(), outR.data(), 3000, -50);
    for (size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ (outL[i], l[i] * gains[i]) << "sample " << i << " seed 4102";
        ASSERT_EQ (outR[i], r[i] * gains[i]) << "sample " << i << " seed 4102";
    }

    // Too long: size - 5 once the fade is over.
    line.process (l.data(), r.data(), gains.data(), outL.data(), outR.data(), 3000, 100000);
    EXPECT_EQ (line.currentDelay(), line.size() - 5);
    // With 128 slots the limit is 123. Starting at 200 skips the 16-sample fade and keeps i - 123
    // inside this call's input. The gain is taken at the delayed index because it belongs to the
    // sample as it came in.
    for (size_t i = 200; i < l.size(); ++i)
        ASSERT_EQ (outL[i], l[i - static_cast<size_t> (line.currentDelay())] * gains[i - static_cast<size_t> (line.currentDelay())]) << "sample " << i;
}

TEST (PredelayLine, ASteadyDelayReadsTheGainedInputExactlyAcrossTheLinesEndInBlocksOfEverySize)
{
    // A 128-sample line: blocks that wrap its end, and blocks longer than the line holds beyond
    // the delay, where a write of the block comes round to a slot that it reads.
    std::mt19937 rng (4105);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> l (1000), r (1000), gains (1000);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = dist (rng);
        r[i] = dist (rng);
        gains[i] = 0.5f + 0.5f * dist (rng);
    }
    // 123 is the longest delay that 128 slots allow, above the 100 asked for in prepare but still
    // within the limit.
    for (const int delay : { 0, 1, 37, 123 })
        for (const int block : { 1, 5, 64, 100, 200 })
        {
            // A new line for each pair makes reads from before the first input return zero.
            PredelayLine line;
            line.prepare (100, 1);
            std::vector<float> outL (l.size()), outR (l.size());
            for (int start = 0; start < static_cast<int> (l.size()); start += block)
            {
                const int n = std::min (block, static_cast<int> (l.size()) - start);
                line.process (l.data() + start, r.data() + start, gains.data() + start, outL.data() + start, outR.data() + start, n, delay);
            }
            // The one-sample crossfade from the line's first delay (0) gives the first sample.
            for (int i = 0; i < static_cast<int> (l.size()); ++i)
            {
                // With delay 37, sample 36 would read index -1 and must be silent, and sample 37
                // reads input 0. Sample 0 is the exception: the fade starts at angle 0, wholly on
                // the old tap.
                const int from = i == 0 ? 0 : i - delay;
                const float wantL = from >= 0 ? l[static_cast<size_t> (from)] * gains[static_cast<size_t> (from)] : 0.0f;
                const float wantR = from >= 0 ? r[static_cast<size_t> (from)] * gains[static_cast<size_t> (from)] : 0.0f;
                ASSERT_EQ (outL[static_cast<size_t> (i)], wantL) << "delay " << delay << ", block " << block << ", sample " << i << ", seed 4105";
                ASSERT_EQ (outR[static_cast<size_t> (i)], wantR) << "delay " << delay << ", block " << block << ", sample " << i << ", seed 4105";
            }
        }
}

TEST (PredelayLine, ResetSilencesTheLineAndCompletesTheFade)
{
    Lane lane;
    std::vector<float> in (500, 1.0f), outL (500), outR (500);
    lane.line.process (in.data(), in.data(), lane.gains.data(), outL.data(), outR.data(), 500, 2400);
    ASSERT_GT (lane.line.fadeRemaining(), 0);

    lane.line.reset();
    EXPECT_EQ (lane.line.fadeRemaining(), 0);
    // Reset settles on the delay being faded to, not on the one before it, so the next call at
    // 2400 starts no new fade.
    EXPECT_EQ (lane.line.currentDelay(), 2400);

    std::vector<float> silence (500, 0.0f);
    lane.line.process (silence.data(), silence.data(), lane.gains.data(), outL.data(), outR.data(), 500, 2400);
    for (float v : outL)
        ASSERT_EQ (v, 0.0f);
}

TEST (PredelayLine, IsSilentBeforePrepareAndNeverTouchesTheHeap)
{
    PredelayLine unprepared;
    // The outputs begin at 7 so that zeros prove the unprepared line wrote silence instead of
    // leaving the buffer alone.
    std::vector<float> in (64, 1.0f), gains (64, 1.0f), outL (64, 7.0f), outR (64, 7.0f);
    unprepared.process (in.data(), in.data(), gains.data(), outL.data(), outR.data(), 64, 10);
    EXPECT_EQ (outL, std::vector<float> (64, 0.0f));

    Lane lane;
    std::vector<float> l (4096, 0.3f), oL (4096), oR (4096);
    // Created after the vectors and the prepared line, so their own allocations are not counted.
    testing::AllocationGuard guard;
    // Each delay gets 0 + 1 + 333 + 4096 samples, more than a whole fade, so the next delay finds
    // the line settled and begins a fade of its own. The values include one below and one above
    // the allowed range.
    for (const int delay : { 0, 1000, -3, 99999, 17 })
        for (const int n : { 0, 1, 333, 4096 })
            lane.line.process (l.data(), l.data(), lane.gains.data(), oL.data(), oR.data(), n, delay);
    lane.line.reset();
    EXPECT_EQ (guard.allocations(), 0);
}
} // namespace
} // namespace rev
