/*
 * Checks bandDecayTime on hand-made energy curves and reshapeDecay on synthetic noise rooms whose
 * decay time is known beforehand. Most reshape tests move one percentage of a RoomShape away from
 * neutral, render the room, measure T60 in chosen bands and compare it with a time worked out from
 * 0.8 s. Many share one cached room, and the fixed seed gives every run the same noise. Silence
 * and a three-sample room are checked only for a stereo, non-empty, finite result.
 */
#include "rooms/DecayReshaping.h"
#include "rooms/ShapedIr.h"
#include "rooms/tests/RoomTestSignals.h"

#include <gtest/gtest.h>

namespace rev
{
namespace
{
using testing::bandT60;
using testing::bandT60FromSlope;
using testing::bitIdentical;
using testing::decayingNoiseRoom;

constexpr uint32_t seed = 4160;
constexpr double rate = 48000.0;
constexpr double roomT60 = 0.8;

// All three values are percentages. 100 leaves decay and lowdecay unchanged and 0 means no
// damping, so the defaults keep a test to the one value it sets. A decay of 200 turns the 0.8 s
// room into a 1.6 s one.
RoomShape withDecay (float decay, float damping = 0.0f, float lowdecay = 100.0f)
{
    RoomShape shape;
    shape.decay = decay;
    shape.damping = damping;
    shape.lowdecay = lowdecay;
    return shape;
}

struct Band
{
    double lowHz, highHz;
};

// A stereo room with the same decay in every band, fading into a noise floor 80 dB down.
const juce::AudioBuffer<float>& testRoom()
{
    // Built on the first call and then kept. The const reference stops one test from altering the
    // input of the next.
    static const auto room = decayingNoiseRoom (rate, 2.0, roomT60, seed, 240, 2, -80.0);
    return room;
}

TEST (BandDecayTime, GeometricEnergiesGiveTheirDecayTime)
{
    // energy falls by 0.1 dB a frame: 600 frames for 60 dB
    std::vector<double> energy (2000);
    for (size_t i = 0; i < energy.size(); ++i)
        energy[i] = i < 20 ? 0.0 : std::pow (10.0, -0.01 * static_cast<double> (i - 20));
    const double hop = 0.01;
    EXPECT_NEAR (bandDecayTime (energy, 20, hop), 6.0, 0.06);
    EXPECT_NEAR (bandDecayTime (energy, 0, hop), 6.0, 0.06) << "silent frames before the start of the decay count as time 0";
}

TEST (BandDecayTime, UnmeasurableEnergiesGiveMinusOne)
{
    const std::vector<double> silent (100, 0.0);
    EXPECT_EQ (bandDecayTime (silent, 0, 0.01), -1.0f);
    // The frames are numbered 0 to 99, so a start of 100 leaves nothing to measure although the
    // energy is not zero.
    const std::vector<double> some (100, 1.0);
    EXPECT_EQ (bandDecayTime (some, 100, 0.01), -1.0f) << "start past the last frame";
    EXPECT_EQ (bandDecayTime ({ 1.0, 0.0, 0.0 }, 0, 0.01), -1.0f) << "all energy in the first frame: no slope";
}

TEST (ReshapeDecay, NeutralValuesReturnTheInputSampleForSample)
{
    // The comparison has no tolerance, so neutral values must hand back the exact samples; even
    // rounding from a transform and its inverse would fail.
    const auto out = reshapeDecay (testRoom(), rate, RoomShape{}, 240);
    EXPECT_TRUE (bitIdentical (out, testRoom()));
}

TEST (ReshapeDecay, DecayScalesTheDecayTimeOfEveryBand)
{
    const Band bands[] = { { 177, 354 }, { 707, 1414 }, { 2828, 5657 }, { 8000, 12000 } };
    for (float decay : { 50.0f, 200.0f })
    {
        const auto out = reshapeDecay (testRoom(), rate, withDecay (decay), 240);
        for (const auto& band : bands)
        {
            // Gives 0.4 s for a decay of 50 and 1.6 s for 200, each allowed 12 percent either way.
            const double expected = roomT60 * decay / 100.0;
            EXPECT_NEAR (bandT60 (out, rate, band.lowHz, band.highHz), expected, expected * 0.12)
                << "decay " << decay << ", band " << band.lowHz << " Hz, seed " << seed;
        }
    }
}

TEST (ReshapeDecay, Decay200ContinuesTheTailPastItsRecordingAtTheNewRate)
{
    const auto shape = withDecay (200.0f);
    const auto out = reshapeDecay (testRoom(), rate, shape, 240);

    // The recording falls to the noise floor (-80 dB) at 1.07 s; at twice the decay time the
    // new tail is still 40 dB up there and carries on decaying smoothly.
    EXPECT_GT (out.getNumSamples(), testRoom().getNumSamples());
    const Band bands[] = { { 177, 354 }, { 1000, 2000 }, { 4000, 8000 } };
    // The slope is read from 1.2 to 2.6 s, later than the 1.07 s where the recording meets its
    // floor, so a tail left at that floor would fail.
    for (const auto& band : bands)
        EXPECT_NEAR (bandT60FromSlope (out, rate, band.lowHz, band.highHz, 1.2, 2.6), 2.0 * roomT60, 0.2 * roomT60)
            << "band " << band.lowHz << " Hz, seed " << seed;

    // Whatever fills the continued tail has to be repeatable, or the same settings would give a
    // different room each time.
    const auto again = reshapeDecay (testRoom(), rate, shape, 240);
    EXPECT_TRUE (bitIdentical (out, again)) << "two renders with the same values";
}

TEST (ReshapeDecay, Decay50MakesNoContinuationAndTrimsBelowMinus100Db)
{
    const auto room = decayingNoiseRoom (rate, 2.0, roomT60, seed, 240);
    const auto out = reshapeDecay (room, rate, withDecay (50.0f), 240);
    ASSERT_LT (out.getNumSamples(), room.getNumSamples());

    // The peak is taken over both channels, and one channel above the limit is enough to keep the
    // last sample.
    const float peak = std::max (out.getMagnitude (0, 0, out.getNumSamples()), out.getMagnitude (1, 0, out.getNumSamples()));
    const int last = out.getNumSamples() - 1;
    EXPECT_GE (std::max (std::abs (out.getSample (0, last)), std::abs (out.getSample (1, last))), 0.00001f * peak)
        << "the output ends on its last sample above -100 dB";
    // At half the decay time the room reaches -100 dB of its peak after about 0.67 s.
    EXPECT_LT (out.getNumSamples(), static_cast<int> (0.9 * rate));
}

TEST (ReshapeDecay, DampingShortensOnlyTheHighBands)
{
    const auto out = reshapeDecay (testRoom(), rate, withDecay (100.0f, 100.0f), 240);
    EXPECT_NEAR (bandT60 (out, rate, 250, 500), roomT60, 0.1 * roomT60) << "seed " << seed;
    EXPECT_NEAR (bandT60 (out, rate, 800, 1400), roomT60, 0.1 * roomT60);
    // Full damping divides the top band's time by four, to 0.2 s with 0.03 s of tolerance, while
    // the two bands below 1.4 kHz must stay at 0.8 s.
    EXPECT_NEAR (bandT60 (out, rate, 11000, 16000), roomT60 / 4.0, 0.15 * roomT60 / 4.0);
}

TEST (ReshapeDecay, BassDecayChangesOnlyTheLowBands)
{
    for (float lowdecay : { 50.0f, 200.0f })
    {
        const auto out = reshapeDecay (testRoom(), rate, withDecay (100.0f, 0.0f, lowdecay), 240);
        const double low = roomT60 * lowdecay / 100.0;
        EXPECT_NEAR (bandT60 (out, rate, 60, 130), low, 0.15 * low) << "bass decay " << lowdecay << ", seed " << seed;
        EXPECT_NEAR (bandT60 (out, rate, 1000, 2000), roomT60, 0.1 * roomT60) << "bass decay " << lowdecay;
    }
}

TEST (ReshapeDecay, HighRatesUseLongerFramesAndStillReshape)
{
    constexpr double highRate = 96000.0;
    // 480 samples at 96 kHz last 5 ms, the same as 240 at 48 kHz in the other tests.
    const auto room = decayingNoiseRoom (highRate, 1.5, roomT60, seed, 480);
    const auto out = reshapeDecay (room, highRate, withDecay (50.0f), 480);
    EXPECT_NEAR (bandT60 (out, highRate, 707, 1414), roomT60 / 2.0, 0.06 * roomT60);
    EXPECT_NEAR (bandT60 (out, highRate, 20000, 30000), roomT60 / 2.0, 0.06 * roomT60);
}

TEST (ReshapeDecay, SilentAndTinyRoomsComeBackStereoAndFinite)
{
    juce::AudioBuffer<float> silent (2, 1000);
    silent.clear();
    juce::AudioBuffer<float> tiny (2, 3);
    tiny.clear();
    // Only the first channel gets an impulse, so the second also covers a silent channel beside a
    // sounding one.
    tiny.setSample (0, 0, 1.0f);
    for (const auto* room : { &silent, &tiny })
    {
        const auto out = reshapeDecay (*room, rate, withDecay (300.0f, 50.0f, 150.0f), 0);
        ASSERT_EQ (out.getNumChannels(), 2);
        ASSERT_GE (out.getNumSamples(), 1);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i)));
    }
}
} // namespace
} // namespace rev
