/*
 * Checks that ModeSwitchFade gives bit for bit the samples of a reference crossfade, and that a
 * whole switch makes no heap calls. Two drivers with the same renderBlock run side by side on the
 * same noise: InlineFade holds the state machine itself, ClassFade leaves it to the class and
 * keeps the active mode. State, gain, mode and samples are compared after each block, so a drift
 * shows in the block where it starts.
 */
#include "processor/ModeSwitchFade.h"

#include "testing/AllocationGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using rev::ModeSwitchFade;

namespace
{
/** The processor's crossfade as it was written inline before it had a class of its own: states
    0 steady, 1 fading out, 2 waiting, 3 fading in. The class must give the same samples. */
struct InlineFade
{
    double rate;
    int latency;
    bool liveActive = false;
    int switchState = 0;
    float switchGain = 1.0f;
    std::int64_t switchCountdown = 0;

    void renderBlock (juce::AudioBuffer<float>& buffer, int n, bool liveRequested)
    {
        // This stands before the steady check, so a differing wish starts a fade-out from any
        // state, at the gain reached so far. A wish taken back at gain 0.6 climbs again from 0.6
        // without a jump.
        if (liveRequested != liveActive)
            switchState = 1;
        else if (switchState == 1)
            switchState = 3;

        if (switchState == 0)
            return;
        // A full ramp takes 20 ms, or 960 samples at 48 kHz. The lower bound keeps the step at 1
        // or less: 10 Hz would give 0.2 samples and gets a ramp of one.
        const float step = 1.0f / static_cast<float> (juce::jmax (rate * 0.02, 1.0));
        const int channels = buffer.getNumChannels();
        for (int i = 0; i < n; ++i)
        {
            if (switchState == 1)
                switchGain = juce::jmax (switchGain - step, 0.0f);
            else if (switchState == 3)
                switchGain = juce::jmin (switchGain + step, 1.0f);
            else
                switchGain = 0.0f;
            for (int c = 0; c < channels; ++c)
                buffer.getWritePointer (c)[i] *= switchGain;
        }

        // The state moves on after the samples, so a fade-out that reaches zero in mid-block
        // leaves the rest of that block silent. An empty block can still change the state.
        if (switchState == 1 && switchGain <= 0.0f)
        {
            liveActive = liveRequested;
            switchState = liveActive ? 2 : 3;
            switchCountdown = liveActive ? latency + static_cast<std::int64_t> (std::floor (0.08 * rate)) : 0;
        }
        else if (switchState == 2)
        {
            // Whole blocks are taken off, so the hold rounds up: 25 + 3840 samples at 48 kHz last
            // 61 blocks of 64. A countdown of zero still gives one silent block.
            switchCountdown -= n;
            if (switchCountdown <= 0)
                switchState = 3;
        }
        else if (switchState == 3 && switchGain >= 1.0f)
        {
            switchState = 0;
        }
    }
};

/** The owner's side of the class, as the processor drives it. */
struct ClassFade
{
    ModeSwitchFade fade;
    int latency;
    bool liveActive = false;

    void renderBlock (juce::AudioBuffer<float>& buffer, int n, bool liveRequested) noexcept
    {
        // The wish goes in before the samples and the question whether to switch comes after them.
        // The answer, fadeIn or holdThenFadeIn, must follow in the same block, or the states part
        // from InlineFade's.
        fade.noteRequest (liveRequested != liveActive);
        fade.process (buffer, n);
        if (!fade.isReadyToSwitch())
            return;
        liveActive = liveRequested;
        if (liveActive)
            fade.holdThenFadeIn (latency);
        else
            fade.fadeIn();
    }
};

struct Change
{
    int fromBlock;
    bool liveRequested;
};

struct Case
{
    const char* name;
    double rate;
    int channels;
    int latency;
    bool startsLive;
    std::vector<int> blockSizes; // repeated in turn
    std::vector<Change> changes;
};
} // namespace

TEST (ModeSwitchFade, GivesTheSamplesOfTheInlineCrossfadeBlockForBlock)
{
    // In the 64-sample cases the fade-out starts at block 2 and takes about 15 blocks. Block 8
    // therefore falls inside it, and block 30 inside the 61 blocks of hold that follow.
    const Case cases[] = {
        { "towards Live in 1 ms blocks", 48000.0, 2, 0, false, { 48 }, { { 3, true } } },
        { "towards Live with latency in odd and empty blocks", 44100.0, 2, 1234, false, { 37, 0, 1, 300 }, { { 2, true } } },
        { "back to Studio in large blocks", 96000.0, 2, 0, true, { 512 }, { { 1, false } } },
        { "a wish taken back during the fade-out", 48000.0, 2, 25, false, { 64 }, { { 2, true }, { 8, false } } },
        { "a wish taken back during the hold", 48000.0, 2, 25, false, { 64 }, { { 2, true }, { 30, false } } },
        { "a wish taken back during the fade-in", 48000.0, 2, 25, false, { 64 }, { { 2, true }, { 110, false } } },
        { "a mono buffer at a low rate in single samples", 8000.0, 1, 3, false, { 1 }, { { 5, true }, { 2000, false } } },
        { "a rate below one ramp sample", 10.0, 2, 0, false, { 1, 2 }, { { 1, true } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        InlineFade before{ c.rate, c.latency, c.startsLive };
        ClassFade after{ {}, c.latency, c.startsLive };
        after.fade.prepare (c.rate);

        const int blocks = 4000;
        const int longest = *std::max_element (c.blockSizes.begin(), c.blockSizes.end());
        juce::AudioBuffer<float> expected (c.channels, juce::jmax (longest, 1)), actual (c.channels, juce::jmax (longest, 1));
        juce::Random random (0x5eed);
        bool liveRequested = c.startsLive;
        size_t nextChange = 0;
        int differingBlocks = 0, statesSeen = 0;
        for (int b = 0; b < blocks; ++b)
        {
            if (nextChange < c.changes.size() && c.changes[nextChange].fromBlock == b)
                liveRequested = c.changes[nextChange++].liveRequested;
            const int n = c.blockSizes[static_cast<size_t> (b) % c.blockSizes.size()];
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    expected.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
            actual.makeCopyOf (expected, true);

            before.renderBlock (expected, n, liveRequested);
            after.renderBlock (actual, n, liveRequested);

            bool same = static_cast<int> (after.fade.currentState()) == before.switchState
                        && after.fade.currentGain() == before.switchGain && after.liveActive == before.liveActive;
            // A byte compare is stricter than ==: it tells -0.0 from 0.0, which differ where a
            // gain of zero meets negative samples. With n at 0 it compares nothing and passes.
            for (int ch = 0; ch < c.channels; ++ch)
                same = same && std::memcmp (expected.getReadPointer (ch), actual.getReadPointer (ch), sizeof (float) * static_cast<size_t> (n)) == 0;
            if (!same && differingBlocks++ == 0)
                ADD_FAILURE() << "first difference at block " << b << " (seed 0x5eed): state " << static_cast<int> (after.fade.currentState())
                              << " against " << before.switchState << ", gain " << after.fade.currentGain() << " against " << before.switchGain;
            statesSeen |= 1 << before.switchState;
        }
        EXPECT_EQ (differingBlocks, 0);
        // Bits 1 and 3 are the two fades, noted after a block. At 10 Hz the fade-out ends within
        // its own block and leaves no bit 1, but the end of the hold leaves bit 3.
        EXPECT_NE (statesSeen & 0b1010, 0) << "the case never switched";
        EXPECT_EQ (after.fade.currentState(), ModeSwitchFade::State::steady) << "the case never settled";
        EXPECT_EQ (after.liveActive, liveRequested);
    }
}

TEST (ModeSwitchFade, RunsAWholeSwitchWithoutTouchingTheHeap)
{
    if (!rev::testing::AllocationGuard::isCounting())
        GTEST_SKIP() << "allocations are not counted in this build";
    juce::AudioBuffer<float> block (2, 480);
    ClassFade owner{ {}, 100, false };
    owner.fade.prepare (48000.0);
    // The guard starts after the buffer and prepare, whose allocations must not count. The 48000
    // samples that follow easily cover 960 down, 3940 of hold and 960 up.
    const rev::testing::AllocationGuard guard;
    for (int b = 0; b < 100; ++b)
        owner.renderBlock (block, 480, true);
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
    EXPECT_TRUE (owner.liveActive);
}
