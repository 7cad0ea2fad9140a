/*
 * Checks shapeRoomIr largely by comparison: a room is shaped with neutral values and again with
 * one control changed, and the second result must equal the first times a gain curve worked out in
 * the test. Neutral shaping already scales the room to a fixed energy, so these comparisons also
 * require that the changed control leaves that scaling alone. Onset and early end are read from
 * the neutral result, so the expected curves begin where the shaping code measured them.
 * Resampling, reversal, repeatability, the envelope and silent or empty input have their own
 * tests.
 */
#include "rooms/ShapedIr.h"
#include "rooms/tests/RoomTestSignals.h"

#include <gtest/gtest.h>

namespace rev
{
namespace
{
using testing::bitIdentical;
using testing::decayingNoiseRoom;

constexpr uint32_t seed = 4111;
constexpr double rate = 48000.0;
constexpr int preDelay = 480;

double meanChannelEnergy (const juce::AudioBuffer<float>& b)
{
    double e = 0;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            e += static_cast<double> (b.getSample (c, i)) * b.getSample (c, i);
    return e / b.getNumChannels();
}

const juce::AudioBuffer<float>& stereoRoom()
{
    static const auto room = decayingNoiseRoom (rate, 1.0, 0.5, seed, preDelay);
    return room;
}

TEST (ShapeRoomIr, NeutralValuesGiveTheRoomTimesTheNormalisation)
{
    const auto mono = decayingNoiseRoom (rate, 0.5, 0.3, seed, preDelay, 1);
    const auto shaped = shapeRoomIr (mono, rate, rate, RoomShape{});
    ASSERT_EQ (shaped.ir.getNumChannels(), 2);
    ASSERT_EQ (shaped.ir.getNumSamples(), mono.getNumSamples());
    EXPECT_NEAR (meanChannelEnergy (shaped.ir), 0.25, 1e-5);

    // The gain is taken at the pre-delay sample, where the envelope peaks; earlier samples are
    // scaled by about 1e-10 and would make a poor divisor.
    const float gain = shaped.ir.getSample (0, preDelay) / mono.getSample (0, preDelay);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < mono.getNumSamples(); i += 97)
            ASSERT_FLOAT_EQ (shaped.ir.getSample (c, i), mono.getSample (0, i) * gain) << "channel " << c << " sample " << i;

    EXPECT_EQ (shaped.sampleRate, rate);
    EXPECT_NEAR (shaped.onsetSeconds, preDelay / rate, 2e-4);
    EXPECT_NEAR (shaped.earlyEndSeconds, shaped.onsetSeconds + 0.08, 1e-4);
    EXPECT_FLOAT_EQ (shaped.lengthSeconds, static_cast<float> (mono.getNumSamples() / rate));
    EXPECT_NEAR (shaped.decaySeconds, 0.3, 0.03);
}

TEST (ShapeRoomIr, SizeAndRateStretchTheRoom)
{
    RoomShape shape;
    shape.size = 200.0f;
    const auto room = decayingNoiseRoom (44100.0, 0.5, 0.3, seed, 441);
    const auto shaped = shapeRoomIr (room, 44100.0, rate, shape);
    // 22050 samples times 48000 / 44100 times 2 is about 48000. The length is rounded up, so a
    // fractional last sample is kept.
    EXPECT_EQ (shaped.ir.getNumSamples(), static_cast<int> (std::ceil (room.getNumSamples() * (rate / 44100.0 * 2.0))));
    EXPECT_NEAR (shaped.decaySeconds, 0.6, 0.06) << "twice as long in time";
    EXPECT_NEAR (meanChannelEnergy (shaped.ir), 0.25, 1e-4);
}

TEST (ResampleIr, KeepsTonesInTheBandAndRemovesThoseAboveTheNewNyquist)
{
    auto sine = [] (double hz, double r, int n)
    {
        juce::AudioBuffer<float> b (1, n);
        for (int i = 0; i < n; ++i)
            b.setSample (0, i, static_cast<float> (std::sin (2.0 * M_PI * hz * i / r)));
        return b;
    };

    // 1 kHz from 44.1 to 48 kHz: the same tone at the new rate
    const auto up = resampleIr (sine (1000.0, 44100.0, 44100), rate / 44100.0);
    EXPECT_NEAR (up.getNumSamples(), 48000, 1);
    const auto reference = sine (1000.0, rate, 48000);
    for (int i = 1000; i < 47000; ++i)
        ASSERT_NEAR (up.getSample (0, i), reference.getSample (0, i), 2e-3f) << "sample " << i;

    // 15 kHz halved to 24 kHz lies above the new Nyquist frequency
    const auto down = resampleIr (sine (15000.0, rate, 48000), 0.5);
    EXPECT_EQ (down.getNumSamples(), 24000);
    EXPECT_LT (down.getMagnitude (0, 2000, 20000), 0.01f);

    const auto same = resampleIr (reference, 1.0);
    EXPECT_TRUE (bitIdentical (same, reference));
}

TEST (ShapeRoomIr, EarlyLateBalanceFadesAroundTheBoundary)
{
    const auto plain = shapeRoomIr (stereoRoom(), rate, rate, RoomShape{});
    const int boundary = static_cast<int> (std::lround (plain.earlyEndSeconds * rate));
    const int halfWidth = static_cast<int> (0.01 * rate);
    // A value of 100 silences the early part and -100 the late part. The boundary lies near sample
    // 480 + 3840 = 4320, and the samples less than 480 away from it belong to the fade and are not
    // compared.
    for (float earlylate : { 100.0f, -100.0f })
    {
        RoomShape shape;
        shape.earlylate = earlylate;
        const auto shaped = shapeRoomIr (stereoRoom(), rate, rate, shape);
        ASSERT_EQ (shaped.ir.getNumSamples(), plain.ir.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < shaped.ir.getNumSamples(); ++i)
            {
                const bool early = i <= boundary - halfWidth;
                const bool late = i >= boundary + halfWidth;
                if (!early && !late)
                    continue;
                const bool silent = earlylate > 0 ? early : late;
                // Equality is exact: the side that stays must match the neutral result, so
                // silencing the other side must not raise the gain to make up the lost energy.
                ASSERT_EQ (shaped.ir.getSample (c, i), silent ? 0.0f : plain.ir.getSample (c, i))
                    << "early/late " << earlylate << " channel " << c << " sample " << i;
            }
    }
}

TEST (ShapeRoomIr, AttackRisesFromTheOnsetWithARaisedCosine)
{
    RoomShape shape;
    shape.attack = 300.0f;
    const auto plain = shapeRoomIr (stereoRoom(), rate, rate, RoomShape{});
    const auto shaped = shapeRoomIr (stereoRoom(), rate, rate, shape);
    const int onset = static_cast<int> (std::lround (plain.onsetSeconds * rate));
    // This is 300 ms at 48 kHz. Halfway, 7200 samples after the onset, the gain is 0.5; the loop
    // runs 100 samples past the rise to check that the gain then stays at 1.
    constexpr int rise = 14400;
    for (int i = 0; i < onset + rise + 100; ++i)
    {
        const double gain = i < onset ? 0.0 : 0.5 - 0.5 * std::cos (M_PI * std::min (1.0, (i - onset) / static_cast<double> (rise)));
        ASSERT_NEAR (shaped.ir.getSample (0, i), plain.ir.getSample (0, i) * gain, 1e-6) << "sample " << i;
    }
}

TEST (ShapeRoomIr, LengthCutsWithAFadeOfAtLeast32Samples)
{
    // In the first case 5 % of 400 is 20, raised to 32, so the fade covers all that is kept. In
    // the last, 50 % of 100 is 50 and the fade of 10 is raised to 32. The figures take the onset
    // as sample 480, and the pre-delay is kept in addition.
    struct Case
    {
        float length;
        int roomSamples;
        int expectedKept, expectedFade;
    };
    // kept = trunc((L - onset) x length / 100), at least 32; fade = max(0.2 x kept, 32)
    const Case cases[] = { { 5.0f, preDelay + 400, 32, 32 }, { 50.0f, preDelay + 4000, 2000, 400 }, { 50.0f, preDelay + 100, 50, 32 } };
    for (const auto& test : cases)
    {
        const auto room = decayingNoiseRoom (rate, test.roomSamples / rate, 0.5, seed, preDelay);
        RoomShape shape;
        shape.length = test.length;
        const auto plain = shapeRoomIr (room, rate, rate, RoomShape{});
        const auto shaped = shapeRoomIr (room, rate, rate, shape);
        const int onset = static_cast<int> (std::lround (plain.onsetSeconds * rate));
        const int end = onset + test.expectedKept;
        ASSERT_EQ (shaped.ir.getNumSamples(), end) << "length " << test.length << " of " << test.roomSamples;
        for (int i = 0; i < end; ++i)
        {
            // The fade stops one step short of zero: with 32 samples the last one has x = 31 / 32
            // and a gain of about 0.0024.
            const double x = std::clamp ((i - (end - test.expectedFade)) / static_cast<double> (test.expectedFade), 0.0, 1.0);
            const double gain = i < end - test.expectedFade ? 1.0 : 1.0 - (0.5 - 0.5 * std::cos (M_PI * x));
            ASSERT_NEAR (shaped.ir.getSample (1, i), plain.ir.getSample (1, i) * gain, 1e-6) << "sample " << i;
        }
    }
}

TEST (ShapeRoomIr, ReverseMeasuresOnsetAndDecayOnTheReversedRoom)
{
    RoomShape shape;
    shape.reverse = true;
    const auto plain = shapeRoomIr (stereoRoom(), rate, rate, RoomShape{});
    const auto reversed = shapeRoomIr (stereoRoom(), rate, rate, shape);
    const int n = plain.ir.getNumSamples();
    ASSERT_EQ (reversed.ir.getNumSamples(), n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; i += 31)
            ASSERT_EQ (reversed.ir.getSample (c, i), plain.ir.getSample (c, n - 1 - i));

    EXPECT_EQ (reversed.onsetSeconds, static_cast<float> (irOnset (reversed.ir) / rate));
    EXPECT_GT (reversed.onsetSeconds, 0.1f) << "the reversed room swells up from silence";
    std::vector<float> mono (static_cast<size_t> (n));
    for (int i = 0; i < n; ++i)
        mono[static_cast<size_t> (i)] = (reversed.ir.getSample (0, i) + reversed.ir.getSample (1, i)) * 0.5f;
    EXPECT_EQ (reversed.decaySeconds, decayTimeSeconds (mono.data(), n, rate, 0));
}

TEST (ShapeRoomIr, EqualValuesGiveEqualResultsBitForBit)
{
    RoomShape shape;
    shape.size = 137.0f;
    shape.decay = 210.0f;
    shape.length = 80.0f;
    shape.attack = 12.0f;
    shape.earlylate = -35.0f;
    shape.damping = 40.0f;
    shape.lowdecay = 160.0f;
    // The 48 kHz room is passed as 44.1 kHz, so resampling takes part along with the seven
    // controls set above.
    const auto a = shapeRoomIr (stereoRoom(), 44100.0, rate, shape);
    const auto b = shapeRoomIr (stereoRoom(), 44100.0, rate, shape);
    EXPECT_TRUE (bitIdentical (a.ir, b.ir));
    EXPECT_EQ (a.envelopeDb, b.envelopeDb);
    EXPECT_EQ (a.decaySeconds, b.decaySeconds);
    EXPECT_EQ (a.onsetSeconds, b.onsetSeconds);
    EXPECT_EQ (a.earlyEndSeconds, b.earlyEndSeconds);
}

TEST (ShapeRoomIr, EnvelopeIsRelativeToTheLoudestSliceAndFloorsAtMinus90)
{
    const auto shaped = shapeRoomIr (stereoRoom(), rate, rate, RoomShape{});
    ASSERT_EQ (shaped.envelopeDb.size(), 256u);
    EXPECT_EQ (*std::max_element (shaped.envelopeDb.begin(), shaped.envelopeDb.end()), 0.0f);
    EXPECT_EQ (shaped.envelopeDb[0], -90.0f) << "the pre-delay is silent";
    // 0.5 s T60 over a 1 s room: the last slice sits about 100 dB down, held at -90
    EXPECT_EQ (shaped.envelopeDb[255], -90.0f);
    // Slice 128 of 256 starts at 0.5 s, which is 0.49 s after the pre-delay: -60 x 0.49 / 0.5 =
    // -58.8 dB. The margin of 6 dB allows for the randomness of the noise.
    EXPECT_NEAR (shaped.envelopeDb[128], -60.0 * (0.5 - preDelay / rate) / 0.5, 6.0);
}

TEST (ShapeRoomIr, SilentAndEmptyRoomsAreLeftUnscaled)
{
    juce::AudioBuffer<float> silent (1, 2000);
    silent.clear();
    // Silence has no energy to normalise and no loudest slice to measure against, so the result
    // must be plain zeros, neither NaN nor the -90 floor.
    const auto shaped = shapeRoomIr (silent, rate, rate, RoomShape{});
    ASSERT_EQ (shaped.ir.getNumChannels(), 2);
    EXPECT_EQ (shaped.ir.getMagnitude (0, shaped.ir.getNumSamples()), 0.0f);
    EXPECT_EQ (shaped.decaySeconds, 0.0f);
    for (float v : shaped.envelopeDb)
        ASSERT_EQ (v, 0.0f);

    // Length, attack and reverse work on sample positions, so with zero samples they must cope
    // with having none; the result still has two channels and 256 envelope points.
    RoomShape busy;
    busy.decay = 300.0f;
    busy.length = 10.0f;
    busy.attack = 50.0f;
    busy.reverse = true;
    const auto empty = shapeRoomIr (juce::AudioBuffer<float> (2, 0), rate, rate, busy);
    EXPECT_EQ (empty.ir.getNumChannels(), 2);
    EXPECT_EQ (empty.envelopeDb.size(), 256u);
}
} // namespace
} // namespace rev
