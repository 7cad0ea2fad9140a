/*
 * Checks a look-ahead limiter that works in place, block by block, and delays its output by a
 * fixed number of samples. Each test prepares a stage for a sample rate, sends noise or single
 * samples through it and compares the result with the input shifted by delaySamples(). The stage
 * carries its delayed samples and gain from one process call to the next, so the tests cut the
 * signal into uneven blocks to show that the cuts leave no trace.
 */
#include "core/output/OutputStage.h"
#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace
{
// The fixed seed makes a failure repeatable on the same standard library. Channels are filled one
// after the other, so they hold different noise.
juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-amplitude, amplitude);
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, value (random));
    return buffer;
}

/** Runs the stage over the buffer in blocks of the given sizes, cycling through them. */
juce::AudioBuffer<float> runInBlocks (rev::OutputStage& stage, const juce::AudioBuffer<float>& input, bool limiterOn,
                                      std::initializer_list<int> blockSizes)
{
    juce::AudioBuffer<float> output (input);
    // The list needs at least one size above zero, or the loop below cannot move forward.
    std::vector<int> sizes (blockSizes);
    int start = 0;
    for (size_t b = 0; start < output.getNumSamples(); ++b)
    {
        const int count = std::min (sizes[b % sizes.size()], output.getNumSamples() - start);
        // The block only refers to a stretch of output, so process writes its result straight into
        // output. The last block is cut to the samples left.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, count);
        stage.process (block, limiterOn);
        start += count;
    }
    return output;
}
} // namespace

TEST (OutputStage, DelayIsHalfTheOddLookAheadWindowPlusOne)
{
    struct Case
    {
        double rate;
        int window, delay;
    };
    // The window is about one millisecond in samples and odd, and the delay is (window + 1) / 2:
    // 45 gives 23. At 500 Hz the window stays at 1 sample, and at 5 MHz it stops at 1001 instead
    // of growing to about 5000.
    const Case cases[] = { { 44100, 45, 23 }, { 48000, 49, 25 }, { 88200, 89, 45 }, { 96000, 97, 49 }, { 176400, 177, 89 }, { 192000, 193, 97 }, { 500, 1, 1 }, { 5.0e6, 1001, 501 } };
    for (const auto& c : cases)
    {
        rev::OutputStage stage;
        stage.prepare (c.rate, 2, 2);
        EXPECT_EQ (stage.limiter().windowLength(), c.window) << c.rate;
        EXPECT_EQ (stage.delaySamples(), c.delay) << c.rate;
    }
}

TEST (OutputStage, ALoneSampleOfTwoLeavesTwentyThreeSamplesLaterJustAboveTheCeiling)
{
    rev::OutputStage stage;
    stage.prepare (44100.0, 2, 2);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    buffer.setSample (0, 10, 2.0f);
    buffer.setSample (1, 10, 0.5f);
    stage.process (buffer, true);

    for (int i = 0; i < 64; ++i)
    {
        // Input sample 10 leaves at 10 + 23 = 33. Everything else must be exactly zero, so the
        // gain change adds nothing of its own.
        if (i == 33)
            continue;
        EXPECT_EQ (buffer.getSample (0, i), 0.0f) << i;
        EXPECT_EQ (buffer.getSample (1, i), 0.0f) << i;
    }
    // The gain is 0.9948065 / 2, about 0.4974. The right sample gets the same factor although it
    // is quiet itself: 0.5 times 0.4974 is 0.9948065 / 4.
    EXPECT_NEAR (buffer.getSample (0, 33), 0.9948065f, 1.0e-6f);
    EXPECT_NEAR (buffer.getSample (1, 33), 0.9948065f / 4.0f, 1.0e-6f) << "the right channel gets the same gain";
    EXPECT_LT (stage.gainReduction(), 0.5f);
}

TEST (OutputStage, SignalsBelowTheCeilingPassUnchangedApartFromTheDelay)
{
    for (const bool limiterOn : { true, false })
    {
        rev::OutputStage stage;
        stage.prepare (48000.0, 2, 2);
        // The amplitude lies just under the ceiling, so the limiter must keep its gain at exactly
        // 1; the comparison below allows no rounding.
        const auto input = noise (2, 4096, 0.99380702f, 7);
        // With a delay of 25 samples, the sizes cover blocks both longer and shorter than the
        // delay.
        const auto output = runInBlocks (stage, input, limiterOn, { 512, 1, 33, 7 });

        const int d = stage.delaySamples();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 4096; ++i)
                ASSERT_EQ (output.getSample (c, i), i < d ? 0.0f : input.getSample (c, i - d)) << "seed 7, limiter " << limiterOn << ", channel " << c << ", sample " << i;
        EXPECT_EQ (stage.gainReduction(), 1.0f);
    }
}

TEST (OutputStage, LoudMaterialStaysAtTheCeiling)
{
    rev::OutputStage stage;
    stage.prepare (44100.0, 2, 2);
    const auto input = noise (2, 44100, 8.0f, 11);
    const auto output = runInBlocks (stage, input, true, { 256 });
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        peak = std::max (peak, output.getMagnitude (c, 0, output.getNumSamples()));
    // The upper bound leaves room for the slight overshoot above the ceiling; the lower one fails
    // if the limiter turns the signal down too far.
    EXPECT_LE (peak, 1.0f) << "seed 11";
    EXPECT_GT (peak, 0.95f);
}

TEST (OutputStage, TheMeterDropsAtOnceAndRecoversSlowerThanTheAudioGain)
{
    rev::OutputStage stage;
    stage.prepare (48000.0, 2, 2);
    // Ten milliseconds at twice full scale, on the left channel only, is enough to pull the meter
    // to about one half.
    juce::AudioBuffer<float> burst (2, 480);
    burst.clear();
    for (int i = 0; i < 480; ++i)
        burst.setSample (0, i, 2.0f * std::sin (static_cast<float> (i) * 0.2f));
    stage.process (burst, true);
    const float dropped = stage.gainReduction();
    EXPECT_LT (dropped, 0.52f);

    // 0.2 s of a quiet tone: the audio is back at unity gain, the meter is not yet.
    juce::AudioBuffer<float> quiet (2, 9600);
    for (int i = 0; i < 9600; ++i)
    {
        quiet.setSample (0, i, 0.1f * std::sin (static_cast<float> (i) * 0.05f));
        quiet.setSample (1, i, 0.0f);
    }
    // process overwrites quiet, so the input is copied first for the comparison.
    juce::AudioBuffer<float> copy (quiet);
    stage.process (quiet, true);
    const int d = stage.delaySamples();
    EXPECT_NEAR (quiet.getSample (0, 9599), copy.getSample (0, 9599 - d), 1.0e-6f);
    EXPECT_GT (stage.gainReduction(), dropped);
    EXPECT_LT (stage.gainReduction(), 0.8f);
}

TEST (OutputStage, LimiterOffIsTheSameDelayBitForBit)
{
    rev::OutputStage stage;
    stage.prepare (96000.0, 2, 2);
    // Noise of up to 6 is far above the ceiling, yet with the limiter off it must come out
    // unaltered, and the meter must stay at 1.
    const auto input = noise (2, 2000, 6.0f, 3);
    const auto output = runInBlocks (stage, input, false, { 100, 3 });
    const int d = stage.delaySamples();
    for (int c = 0; c < 2; ++c)
        for (int i = d; i < 2000; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - d)) << "seed 3";
    EXPECT_EQ (stage.gainReduction(), 1.0f);
}

TEST (OutputStage, NonFiniteSamplesBecomeZeroOnEveryChannel)
{
    rev::OutputStage stage;
    stage.prepare (44100.0, 2, 4);
    juce::AudioBuffer<float> buffer (4, 64);
    buffer.clear();
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN() };
    for (int c = 0; c < 4; ++c)
    {
        // The bad samples must be replaced before the gain is worked out. If an infinity counted
        // as a peak, or a NaN got into the gain, the 0.25 right behind it would not come out whole
        // at 6 + 23 = 29.
        buffer.setSample (c, 5, bad[c]);
        buffer.setSample (c, 6, 0.25f);
    }
    stage.process (buffer, true);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ (buffer.getSample (c, i), i == 6 + 23 ? 0.25f : 0.0f) << "channel " << c << ", sample " << i;
}

TEST (OutputStage, MonoIsLimitedAsBothChannels)
{
    rev::OutputStage mono, stereo;
    mono.prepare (44100.0, 1, 1);
    stereo.prepare (44100.0, 2, 2);
    const auto input = noise (1, 3000, 3.0f, 5);
    juce::AudioBuffer<float> pair (2, 3000);
    // The stereo stage gets the mono signal on both sides, so its gain must match the mono stage's
    // sample for sample.
    pair.copyFrom (0, 0, input, 0, 0, 3000);
    pair.copyFrom (1, 0, input, 0, 0, 3000);

    const auto monoOut = runInBlocks (mono, input, true, { 128 });
    const auto stereoOut = runInBlocks (stereo, pair, true, { 128 });
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (monoOut.getSample (0, i), stereoOut.getSample (0, i)) << "seed 5";
}

TEST (OutputStage, ExtraChannelsAreDelayedLikeTheFirstTwoWithoutTouchingTheHeap)
{
    rev::OutputStage stage;
    stage.prepare (48000.0, 5, 5);
    const auto input = noise (5, 3000, 0.5f, 9);
    juce::AudioBuffer<float> output (input);

    {
        const rev::testing::AllocationGuard guard;
        int start = 0;
        // The sizes add up to 3000. They include an empty block and 24, 25 and 26, which lie just
        // below, at and just above the delay of 25 samples.
        for (const int count : { 0, 1, 7, 500, 25, 24, 26, 1417, 1000 })
        {
            const int n = std::min (count, 3000 - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 5, start, n);
            stage.process (block, true);
            start += n;
        }
        // Read while the guard is still in scope. Building each block counts too, since that also
        // happens inside it.
        EXPECT_EQ (guard.allocations(), 0);
    }

    const int d = stage.delaySamples();
    for (int c = 0; c < 5; ++c)
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (output.getSample (c, i), i < d ? 0.0f : input.getSample (c, i - d)) << "seed 9, channel " << c << ", sample " << i;
}
