/*
 * Checks how levels, mutes, solos, mix, pre-delay and rooms turn into the drawn envelope, and how
 * its columns become levels, glow and a path. The fixture writes constant signals to disk, so
 * every expected power is the square of a known level times the square of its gain. Tests change
 * the scene or the fake model's rooms and then build the envelope again. The level, glow and path
 * tests at the end work on hand-made series and need no source.
 */
#include "ui/views/envelopes/WaveEnvelope.h"

#include "core/scene/Scene.h"
#include "rooms/ShapedIr.h"
#include "testing/TestFiles.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/views/envelopes/tests/TestSources.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rev::ui
{
namespace
{
using testing::PartLevels;

// These index the word list in processedSource, so 0 writes dry_vocals.wav and 1 writes
// dry_drums.wav.
constexpr int vocals = 0, drums = 1;

/** A result of eight blocks: original 0.5, rest 0.1, vocals 0.4 dry / 0.2 room, drums 0.3 / 0.1;
    both parts at 0 dB, Mix 50 %, Original room 100 %, no room chosen. */
struct EnvelopeFixture : ::testing::Test
{
    // Members initialise in this order: the folder has to exist before source is written into it,
    // and model before scene binds to what it holds.
    rev::testing::TempDir work;
    FakeModel model{ FakeModel::Backing::scene };
    Scene& scene = *model.scene();
    std::shared_ptr<const StemSource> source = testing::processedSource (juce::File (work.path()).getChildFile ("analysis"), 8, 0.5f, 0.1f,
                                                                         { { vocals, 0.4f, 0.2f }, { drums, 0.3f, 0.1f } });

    EnvelopeFixture()
    {
        // Sets all parts, including those without audio, so the expectations don't depend on the
        // scene's starting values.
        for (int p = 0; p < kPartCount; ++p)
        {
            scene.setParam (p, StemRow::level, 0.0f);
            scene.setParam (p, StemRow::mix, 50.0f);
            scene.setParam (p, StemRow::origroom, 100.0f);
            scene.setParam (p, StemRow::predelay, 0.0f);
            scene.setRoomName (p, {});
        }
    }

    WaveEnvelope build (int columns, int stem) { return buildWaveEnvelope (*source, &scene, model, columns, stem); }
};

// The tolerance is relative, but never tighter than 1e-8, which lets an expected 0 be compared
// too. An empty series passes, so its size needs a check of its own.
void expectEvery (const std::vector<double>& series, double expected, const char* what)
{
    for (size_t i = 0; i < series.size(); ++i)
        EXPECT_NEAR (series[i], expected, 1e-5 * std::max (expected, 1e-3)) << what << " column " << i;
}

TEST (WaveEnvelopeColumns, AverageThePowerOfTheValuesEachColumnCovers)
{
    const std::vector<float> series{ 1.0f, 2.0f, 3.0f, 4.0f };
    struct Case
    {
        int columns;
        std::vector<double> expected;
    };
    // With 3 columns over 4 values the bounds are 0, 1, 2 and 4, so the last column averages 9 and
    // 16 to 12.5. With 8 columns, columns 0 and 1 both start at value 0 and each reads one value.
    const Case cases[] = {
        { 1, { 7.5 } },                                     // all four
        { 2, { 2.5, 12.5 } },                               // two each
        { 3, { 1.0, 4.0, 12.5 } },                          // the last column takes the rest
        { 8, { 1.0, 1.0, 4.0, 4.0, 9.0, 9.0, 16.0, 16.0 } } // columns repeat values
    };
    for (const auto& c : cases)
        for (int i = 0; i < c.columns; ++i)
            EXPECT_DOUBLE_EQ (columnPower (series, 4, c.columns, i), c.expected[static_cast<size_t> (i)]) << c.columns << " columns, " << i;
    EXPECT_EQ (columnPower ({}, 4, 2, 0), 0.0);
}

TEST_F (EnvelopeFixture, CombinesTheRestAndEachPartAtItsGainsForTheWholeMix)
{
    ASSERT_NE (source, nullptr);
    ASSERT_TRUE (source->areEnvelopesReady());
    scene.setParam (drums, StemRow::level, -6.0f);
    scene.setParam (drums, StemRow::mix, 25.0f);
    scene.setParam (drums, StemRow::origroom, 50.0f);

    // Eight blocks don't divide evenly into 5 columns, but constant signals give each column the
    // same mean.
    const auto envelope = build (5, -1);
    ASSERT_EQ (envelope.dry.size(), 5u);
    const double g = std::pow (10.0, -6.0 * 0.05);
    const double drumsDry = g * 1.0, drumsKept = g * 0.5; // Mix 25 %: full dry, half wet
    // The terms are the squared levels: rest 0.1 gives 0.01, vocals 0.4 give 0.16 and drums 0.3
    // give 0.09 before their gain.
    expectEvery (envelope.dry, 0.01 + 0.16 + 0.09 * drumsDry * drumsDry, "dry");
    // The original room follows the part's level alone, while the kept room below is also halved
    // in amplitude, a quarter in power.
    expectEvery (envelope.originalRoom, 0.04 + 0.01 * g * g, "original room");
    expectEvery (envelope.keptRoom, 0.04 + 0.01 * drumsKept * drumsKept, "kept room");
    expectEvery (envelope.newRoom, 0.0, "new room"); // no room is chosen
    // The peak counts the original room and not the smaller kept one: about 0.1926 dry plus 0.0425
    // room gives 0.2351.
    EXPECT_NEAR (envelope.peak, 0.01 + 0.16 + 0.09 * g * g + 0.04 + 0.01 * g * g, 1e-6);
}

TEST_F (EnvelopeFixture, AppliesMuteSoloAndTheLevelFloorToTheWholeMixButNotToOnePart)
{
    struct Case
    {
        // A part of -1 matches no index in the loop below, so nothing is muted or soloed; a stem
        // of -1 asks for the whole mix.
        const char* what;
        int mutedPart, soloedPart;
        float vocalsLevel;
        int stem;
        double expectedDry;
    };
    // The last two rows sit on either side of the level floor: -60 dB must give exactly nothing,
    // while -59.8 dB still leaves about 1.7e-7. Its exponent uses 0.1 rather than 0.05 because
    // power is the square of the gain.
    const Case cases[] = {
        { "muted vocals leave the rest and the drums", vocals, -1, 0.0f, -1, 0.01 + 0.09 },
        { "a solo removes the rest and every other part", -1, drums, 0.0f, -1, 0.09 },
        { "one part asked for ignores its mute", vocals, -1, 0.0f, vocals, 0.16 },
        { "one part asked for ignores another's solo", -1, drums, 0.0f, vocals, 0.16 },
        { "-60 dB contributes nothing", -1, -1, -60.0f, vocals, 0.0 },
        { "-59.8 dB contributes at its gain", -1, -1, -59.8f, vocals, 0.16 * std::pow (10.0, -59.8 * 0.1) },
    };
    for (const auto& c : cases)
    {
        // Rewrites both switches on every part, so no mute or solo carries over from the case
        // before.
        for (int p = 0; p < kPartCount; ++p)
        {
            scene.setParam (p, StemRow::mute, p == c.mutedPart ? 1.0f : 0.0f);
            scene.setParam (p, StemRow::solo, p == c.soloedPart ? 1.0f : 0.0f);
        }
        scene.setParam (vocals, StemRow::level, c.vocalsLevel);
        const auto envelope = build (4, c.stem);
        // The tolerance shrinks with the expected power; a fixed one like 1e-6 would let the -59.8
        // dB row pass with 0.
        EXPECT_NEAR (envelope.dry[2], c.expectedDry, 1e-5 * std::max (c.expectedDry, 1e-9)) << c.what;
    }
}

TEST (WaveEnvelope, ShowsTheOriginalAloneWithoutPartsOrScene)
{
    rev::testing::TempDir work;
    FakeModel model{ FakeModel::Backing::scene };
    const auto file = juce::File (work.path()).getChildFile ("take.wav");
    testing::writeConstantWav (file, 4 * StemSource::envelopeBlock, 0.5f);
    const auto original = StemSource::openOriginal (file);
    ASSERT_TRUE (original) << original.error();

    // The cast gives both list entries the type Scene*; a bare nullptr would stop the list's type
    // from being deduced.
    for (const Scene* scene : { model.scene(), static_cast<Scene*> (nullptr) })
    {
        const auto envelope = buildWaveEnvelope (*original.value(), scene, model, 3, -1);
        expectEvery (envelope.dry, 0.25, "dry");
        expectEvery (envelope.originalRoom, 0.0, "original room");
        expectEvery (envelope.newRoom, 0.0, "new room");
    }
}

TEST (WaveEnvelope, IsEmptyAndFlatWhileTheEnvelopesAreNotReady)
{
    FakeModel model{ FakeModel::Backing::scene };
    const StemSource empty;
    // Asks for 0 columns, which has to be raised to 1.
    const auto envelope = buildWaveEnvelope (empty, model.scene(), model, 0, -1);
    ASSERT_EQ (envelope.dry.size(), 1u); // at least one column
    EXPECT_EQ (envelope.peak, 1e-12);

    const auto wide = buildWaveEnvelope (empty, model.scene(), model, 6, -1);
    for (auto* series : { &wide.dry, &wide.originalRoom, &wide.keptRoom, &wide.newRoom })
        EXPECT_EQ (*series, std::vector<double> (6, 0.0));
    // With every level at 0 the outline collapses onto the baseline and has no height.
    const auto path = makeEnvelopePath (6, 0.0f, 60.0f, 20.0f, 10.0f, -1.0f, [&] (int i)
                                        { return roomOutlineLevel (wide, i); });
    EXPECT_EQ (path.getBounds().getHeight(), 0.0f);
}

/** A room of `blocks` envelope blocks at 48 kHz, both channels equal: an impulse of 1 at its
    start and one of 0.5 in its second block. */
std::shared_ptr<const ShapedIr> twoBlockRoom()
{
    auto room = std::make_shared<ShapedIr>();
    room->sampleRate = 48000.0;
    room->ir.setSize (2, 2 * StemSource::envelopeBlock);
    room->ir.clear();
    for (int c = 0; c < 2; ++c)
    {
        room->ir.setSample (c, 0, 1.0f);
        // Sample 600 falls in the second block, 512 to 1023. Squared, the two impulses give a
        // power profile of 1 and 0.25.
        room->ir.setSample (c, 600, 0.5f);
    }
    return room;
}

TEST_F (EnvelopeFixture, SpreadsTheWetPowerByTheRoomsProfileAfterThePreDelay)
{
    model.values.roomIrs[vocals] = twoBlockRoom();
    scene.setRoomName (vocals, "Halls/Studio Hall");
    // One column is one block (512 samples at 48 kHz): 2 columns of pre-delay.
    scene.setParam (vocals, StemRow::predelay, 2.0f * 512.0f / 48.0f);

    struct Case
    {
        float mix;
        double wetGain, dryGain;
    };
    // Dry stays full up to Mix 50 % and wet is full from there on, so 25 % halves the wet gain and
    // 100 % silences the dry.
    for (const Case c : { Case{ 50.0f, 1.0, 1.0 }, Case{ 100.0f, 1.0, 0.0 }, Case{ 0.0f, 0.0, 1.0 }, Case{ 25.0f, 0.5, 1.0 } })
    {
        scene.setParam (vocals, StemRow::mix, c.mix);
        const auto envelope = build (8, vocals);
        const double e = 0.16 * c.wetGain * c.wetGain;
        // Column 2 hears just the profile's first value; from column 3 on, the second value of the
        // column before adds a quarter. At Mix 50 % that is 0.16, then 0.2.
        const std::vector<double> expected{ 0.0, 0.0, e, e * 1.25, e * 1.25, e * 1.25, e * 1.25, e * 1.25 };
        for (size_t i = 0; i < 8; ++i)
            EXPECT_NEAR (envelope.newRoom[i], expected[i], 1e-6) << "Mix " << c.mix << " column " << i;
        EXPECT_NEAR (envelope.dry[0], 0.16 * c.dryGain * c.dryGain, 1e-6) << "Mix " << c.mix;
    }
}

TEST_F (EnvelopeFixture, DropsTheNewRoomThatAPreDelayMovesPastTheLastColumn)
{
    model.values.roomIrs[vocals] = twoBlockRoom();
    scene.setRoomName (vocals, "Halls/Studio Hall");
    // Seven columns of delay leave column 7 as the single one the room can reach; its second block
    // would land in column 8.
    scene.setParam (vocals, StemRow::predelay, 7.0f * 512.0f / 48.0f);
    const auto envelope = build (8, vocals);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (envelope.newRoom[i], 0.0) << i;
    EXPECT_NEAR (envelope.newRoom[7], 0.16, 1e-6); // only the room's first column fits; nothing wraps

    // Clears the name but leaves the room in the model, so the name alone decides whether a new
    // room is drawn.
    scene.setRoomName (vocals, {});
    EXPECT_EQ (build (8, vocals).newRoom, std::vector<double> (8, 0.0)); // a room IR without a chosen room
}

TEST (WaveEnvelopeLevels, ReadTheFourthRootOfThePowerAgainstThePeak)
{
    // The series are dry, original, kept and new room, then the peak. In column 0 the kept and new
    // room add up to 1/16, whose fourth root is 0.5, so the outline reads 0.36 + 0.25 = 0.61.
    WaveEnvelope envelope{ { 1.0 / 16.0, 1.0, 0.0 }, { 0.0, 0.0, 0.0 }, { 1.0 / 32.0, 0.0, 0.0 }, { 1.0 / 32.0, 1.0, 0.0 }, 1.0 };
    EXPECT_NEAR (dryCoreLevel (envelope, 0), 0.72f * 0.5f, 1e-6f); // a quarter of the peak's amplitude reads 0.5
    EXPECT_NEAR (roomOutlineLevel (envelope, 0), 0.72f * 0.5f + 0.5f * 0.5f, 1e-6f);
    EXPECT_EQ (roomOutlineLevel (envelope, 1), 1.0f); // clamped
    EXPECT_EQ (dryCoreLevel (envelope, 2), 0.0f);
    const std::vector<float> glow{ 0.1f, 0.5f, 0.2f };
    EXPECT_NEAR (dryWithRoomGlowLevel (envelope, glow, 0), 0.72f * 0.5f + 0.1f, 1e-6f);
    EXPECT_EQ (dryWithRoomGlowLevel (envelope, glow, 1), 1.0f);
}

TEST (WaveEnvelopeLevels, GlowAveragesBothSeriesOverTheRadiusAndStaysZeroInSilence)
{
    const std::vector<double> a{ 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0 };
    const std::vector<double> b{ 0.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0 };
    // Takes the window's mean, not its sum. At radius 1 a single 3.0 among three columns gives
    // 1.0; columns 3 and 4 see both series' peaks and give 2.0.
    const auto q = [] (double v)
    { return 0.55f * std::min (1.0f, static_cast<float> (std::pow (v / 3.0, 0.25))); };

    const auto alone = roomGlow (a, nullptr, 3.0, 1);
    const std::vector<float> expectedAlone{ 0.0f, 0.0f, q (1.0), q (1.0), q (1.0), 0.0f, 0.0f, 0.0f };
    const auto both = roomGlow (a, &b, 3.0, 1);
    const std::vector<float> expectedBoth{ 0.0f, 0.0f, q (1.0), q (2.0), q (2.0), q (1.0), 0.0f, 0.0f };
    for (size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_NEAR (alone[i], expectedAlone[i], 1e-6f) << i;
        EXPECT_NEAR (both[i], expectedBoth[i], 1e-6f) << i;
    }
    // A window that starts at column 1 reaches back to column 0.
    EXPECT_NEAR (roomGlow ({ 3.0, 0.0, 0.0, 0.0 }, nullptr, 3.0, 1)[2], 0.0f, 0.0f);
    // Column 1's window covers columns 0 to 2, so the 3.0 at the edge still counts in a mean over
    // three.
    EXPECT_NEAR (roomGlow ({ 3.0, 0.0, 0.0, 0.0 }, nullptr, 3.0, 1)[1], q (1.0), 1e-6f);
}

TEST (WaveEnvelopePath, RunsThroughColumnCentresAndClosesOnTheBaseline)
{
    struct Case
    {
        float direction, top, bottom;
    };
    for (const Case c : { Case{ -1.0f, 10.0f, 20.0f }, Case{ 1.0f, 20.0f, 30.0f } })
    {
        const auto path = makeEnvelopePath (4, 10.0f, 40.0f, 20.0f, 10.0f, c.direction, [] (int i)
                                            { return i == 2 ? 1.0f : 0.5f; });
        EXPECT_EQ (path.getBounds(), juce::Rectangle<float> (10.0f, c.top, 40.0f, 10.0f));
        EXPECT_TRUE (path.isUsingNonZeroWinding());

        std::vector<juce::Point<float>> points;
        // The closing element has no point of its own, so it is left out of the comparison.
        for (juce::Path::Iterator it (path); it.next();)
            if (it.elementType != juce::Path::Iterator::closePath)
                points.push_back ({ it.x1, it.y1 });
        const float half = 20.0f + 5.0f * c.direction, full = 20.0f + 10.0f * c.direction;
        // Four columns over a width of 40 from x = 10 are 10 wide each, which puts their centres
        // at 15, 25, 35 and 45.
        const std::vector<juce::Point<float>> expected{ { 10, 20 }, { 15, half }, { 25, half }, { 35, full }, { 45, half }, { 50, 20 } };
        EXPECT_EQ (points, expected);
    }
}
} // namespace
} // namespace rev::ui
