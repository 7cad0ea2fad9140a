/*
 * Tests how a measured room, given by its decay, level and band levels, becomes the name of a
 * library room and a mix value. They work upward: the candidate table and its decay bins, the pick
 * by kind and decay, the mix formula, the spectrum of a response, the weighted level, and finally
 * chooseRoomForStem, which joins these steps. FakeRooms stands in for the library: its decays map
 * decides which rooms exist, and its responses map replaces the default impulse of a room. Tests
 * edit these maps between calls, so the order of edits and calls within a test matters.
 */
#include "core/roomchoice/RoomChoice.h"
#include "core/words/PartControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace rev
{
namespace
{
// Part indexes as the room tables count them. The tests pass 6 where they need a part outside the
// tables.
constexpr int vocals = 0, drums = 1, bass = 2, guitar = 3, piano = 4, other = 5;

/** A room library whose catalogue holds every candidate (with its reference decay), the fallback
    and default rooms (decay unknown); every room's response is a 2-channel unit impulse unless a
    test gives it another. */
class FakeRooms : public RoomChoiceLibrary
{
public:
    // Candidates are entered first, so that the emplace calls below cannot overwrite a reference
    // decay with 0.
    FakeRooms()
    {
        for (const auto& row : roomCandidates())
            decays[row.room] = row.referenceDecaySeconds;
        for (int part = 0; part < 6; ++part)
        {
            // emplace leaves an existing entry alone: Plates/Vocal Plate is both a candidate and
            // the vocals' default, and it keeps its 1.27 s. Only a room that is no candidate
            // enters with 0, which means that it exists but its decay is unknown.
            decays.emplace (fallbackRoomForStem (part), 0.0f);
            decays.emplace (defaultRoomForPart (part).room, 0.0f);
        }
    }

    bool isPackOpen() override { return packOpen; }

    // No value means that the room does not exist, while a value of 0 means that it exists with an
    // unknown decay. A closed pack gives no value for any name, whatever decays holds.
    std::optional<float> roomRt60 (const juce::String& room) override
    {
        const auto found = decays.find (room);
        return packOpen && found != decays.end() ? std::optional<float> (found->second) : std::nullopt;
    }

    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String& room, double& sampleRate) override
    {
        // Counted before the check for existence, so failed reads count too. The test of repeated
        // reads relies on this.
        ++responseReads;
        // A test that puts a response into responses needs the room in decays as well, or the
        // response is not reached.
        if (!roomExists (room))
            return nullptr;
        sampleRate = 48000.0;
        if (const auto given = responses.find (room); given != responses.end())
            return given->second;
        return impulse (2, 1024);
    }

    // The result can be changed by its caller, so a test can silence one channel before measuring
    // it.
    static std::shared_ptr<juce::AudioBuffer<float>> impulse (int channels, int length)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (channels, length);
        buffer->clear();
        // The height of 0.3 is deliberately not 1: the spectrum tests still expect 0.125 for each
        // channel, which shows that the level of a response is scaled out.
        for (int channel = 0; channel < channels; ++channel)
            buffer->setSample (channel, 0, 0.3f);
        return buffer;
    }

    bool packOpen = true;
    std::map<juce::String, float> decays;
    std::map<juce::String, std::shared_ptr<const juce::AudioBuffer<float>>> responses;
    int responseReads = 0;
};

// Every band of a unit impulse holds 0.25 (two channels of 0.125), so a candidate measures
// 10 log10 (0.25) dB whatever the weights.
const float impulseLevelDb = static_cast<float> (10.0 * std::log10 (0.25));

// A measured result with the same level in each band, so that no band of a candidate outweighs
// another. Tests that need uneven weights overwrite bandDb afterwards.
MeasuredRoomLevels measuredRoom (float t60Seconds, float roomDb)
{
    MeasuredRoomLevels measured;
    measured.isMeasured = true;
    measured.t60Seconds = t60Seconds;
    measured.roomDb = roomDb;
    measured.bandDb.fill (-20.0f);
    return measured;
}

TEST (RoomChoice, TheCandidateTableHolds112RoomsOfKnownKindsInRisingBins)
{
    const auto rows = roomCandidates();
    // An ASSERT, because the checks below would pass without looking at anything if the table were
    // empty.
    ASSERT_EQ (rows.size(), 112u);
    int previousBin = 0;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.room);
        EXPECT_TRUE (roomKindOf (row.room).has_value());
        // Neighbouring rows may share a bin; a bin may only not fall from one row to the next.
        EXPECT_GE (row.bin, previousBin);
        // 2.3f lies just below 2.3, so even the two 2.3 s rows of bin 6 agree with the thresholds.
        EXPECT_EQ (row.bin, decayBinOf (row.referenceDecaySeconds));
        previousBin = row.bin;
    }
    EXPECT_EQ (roomKindOf ("Special FX/Big Swell"), RoomKind::specialFx);
    // A folder that is none of the known kinds gives no value instead of some default kind.
    EXPECT_FALSE (roomKindOf ("Imported/My Room").has_value());
}

// A threshold belongs to the bin above it: 0.29 s is in bin 0 and 0.3 s already in bin 1. Above
// the last threshold the bin stays at 9, as 4.5 s and 60 s show.
TEST (RoomChoice, DecayBinsCountTheThresholdsAtOrBelowTheDecay)
{
    const struct
    {
        double seconds;
        int bin;
    } cases[] = { { 0.0, 0 }, { 0.29, 0 }, { 0.3, 1 }, { 0.45, 2 }, { 0.649, 2 }, { 1.25, 5 }, { 2.3, 7 }, { 4.49, 8 }, { 4.5, 9 }, { 60.0, 9 } };
    for (const auto& c : cases)
        EXPECT_EQ (decayBinOf (c.seconds), c.bin) << c.seconds << " s";
}

// The decay's bin limits the choice first, then the part's kinds are tried in order, and only then
// does the closest ratio decide, with ties going to the earlier row. For drums at 2.3 s, the
// double reaches the threshold and lands in bin 7, while the rows of 2.3f sit in bin 6. So
// Rooms/Folk Room wins, although bin 6 holds rooms of the wanted length.
TEST (RoomChoice, EachPartPicksItsKindsInOrderByTheClosestDecayRatio)
{
    const struct
    {
        const char* label;
        int part;
        double t60;
        // An empty name stands for no pick at all.
        const char* room;
    } cases[] = {
        { "vocals in bin 5 take the Plate of 1.5 s", vocals, 1.5, "Plates/Glassy Vocal Plate" },
        { "drums in bin 0 take its one Rooms row", drums, 0.2, "Rooms/Tight Space" },
        { "bass in bin 2 take the nearer Rooms row", bass, 0.5, "Rooms/Vocal Room" },
        { "guitar in bin 9 take a Spring", guitar, 5.0, "Springs/Fat Spring" },
        { "guitar in bin 5 (no Springs) fall to Rooms", guitar, 1.5, "Rooms/Wood House" },
        { "guitar in bin 8 (no Springs, no Rooms) fall to Plates", guitar, 3.5, "Plates/Glassy Huge Plate" },
        { "other in bin 0 (no Halls, no Plates) take any kind", other, 0.25, "Ambience/Wood" },
        { "piano at 2.3 s is in bin 7: the earlier of two equal Halls", piano, 2.3, "Halls/Horns" },
        { "vocals at 1.6 s: the earliest of three equal Plates", vocals, 1.6, "Plates/Bright Classic Plate" },
        { "drums at 2.3 s: bin 7's Rooms row, not the 2.3 s rooms of bin 6", drums, 2.3, "Rooms/Folk Room" },
        { "drums at 2.29 s: the earlier of bin 6's two 2.3 s rooms", drums, 2.29, "Rooms/Empty Chamber" },
        { "a decay of 0 picks nothing", vocals, 0.0, "" },
        { "a negative decay picks nothing", vocals, -1.0, "" },
        { "a part outside the table takes any kind", 6, 1.5, "Plates/Glassy Vocal Plate" },
    };
    // One library serves all cases, since a pick does not change it.
    FakeRooms rooms;
    for (const auto& c : cases)
        EXPECT_EQ (pickRoomByDecay (c.part, c.t60, rooms), juce::String (c.room)) << c.label;
}

TEST (RoomChoice, ThePickerUsesTheCataloguesDecayAndSkipsMissingRooms)
{
    FakeRooms rooms;
    // The picker is made before the decays are edited. The picks below follow the edits, so it
    // must ask the library at pick time and not keep decays from its construction.
    const RoomPicker picker (rooms);

    rooms.decays["Plates/Vocal Plate"] = 1.5f; // the catalogue measured it longer than its reference
    EXPECT_EQ (picker.pick (5, RoomKind::plates, 1.5), "Plates/Vocal Plate");

    rooms.decays["Plates/Vocal Plate"] = 0.0f; // unknown: the reference 1.27 s counts again
    // With this room gone from the library its table row is passed over, and the next closest
    // Plate to 1.5 s is taken instead of the one of 1.27 s.
    rooms.decays.erase ("Plates/Glassy Vocal Plate");
    EXPECT_EQ (picker.pick (5, RoomKind::plates, 1.5), "Plates/Brass Section");

    // Bin 0 holds no Halls, so asking for that kind finds nothing, while nullopt accepts any kind
    // in the same bin.
    EXPECT_EQ (picker.pick (0, RoomKind::halls, 0.25), "");
    EXPECT_EQ (picker.pick (0, std::nullopt, 0.25), "Ambience/Wood");

    rooms.packOpen = false; // no room exists
    EXPECT_EQ (picker.pick (5, std::nullopt, 1.5), "");
}

// The expected values follow from the gain g = 10^(difference / 20). Up to equal levels the mix is
// 50 g, above that 100 - 50 / g. For 6 dB, g is 1.995: quieter gives 50 / 1.995 = 25.06 and louder
// gives 100 - 25.06 = 74.94. Differences of 200 dB come within the tolerance of 0 and 100.
TEST (RoomChoice, TheMixMatchesTheMeasuredLevelToTheCandidates)
{
    const struct
    {
        float measuredDb, candidateDb, mix;
    } cases[] = {
        { -12.0f, -12.0f, 50.0f },
        { 0.0f, -6.0f, 74.94f }, // 6 dB louder
        { -6.0f, 0.0f, 25.06f }, // 6 dB quieter
        { 0.0f, -200.0f, 100.0f },
        { -200.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (roomMixFromLevels (c.measuredDb, c.candidateDb), c.mix, 0.01f) << c.measuredDb << " against " << c.candidateDb;
}

// Each channel of an impulse adds 0.125 to a band, so two channels give 0.25. A silent channel
// adds nothing, but a missing one is replaced by counting the single channel twice.
TEST (RoomChoice, ARoomsSpectrumScalesEachChannelAndAveragesTheBinsOfEachBand)
{
    const auto both = roomSpectrumOf (*FakeRooms::impulse (2, 1000), 48000.0);
    ASSERT_TRUE (both);
    for (const float band : *both)
        EXPECT_NEAR (band, 0.25f, 1e-6f);

    const auto mono = roomSpectrumOf (*FakeRooms::impulse (1, 1000), 48000.0);
    ASSERT_TRUE (mono);
    EXPECT_NEAR ((*mono)[20], 0.25f, 1e-6f); // its one channel counts twice

    auto leftOnly = FakeRooms::impulse (2, 1000);
    // Silences the right channel over its whole length and keeps the left impulse.
    leftOnly->clear (1, 0, 1000);
    const auto silentRight = roomSpectrumOf (*leftOnly, 48000.0);
    ASSERT_TRUE (silentRight);
    EXPECT_NEAR ((*silentRight)[20], 0.125f, 1e-6f);
    // 256 points at 48 kHz leave the lowest bands without a bin: they count as 0.25.
    EXPECT_EQ ((*roomSpectrumOf (*leftOnly, 48000.0))[0], 0.25f);

    // A 1 kHz tone gathers its energy in one place, so the index of the loudest band shows whether
    // the bins are assigned to bands by the right frequency.
    juce::AudioBuffer<float> tone (2, 8192);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            tone.setSample (channel, i, static_cast<float> (std::cos (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0)));
    const auto spectrum = roomSpectrumOf (tone, 48000.0);
    ASSERT_TRUE (spectrum);
    const auto loudest = std::max_element (spectrum->begin(), spectrum->end()) - spectrum->begin();
    EXPECT_EQ (loudest, 16); // the band around 1008 Hz

    // A response of 15 samples is too short, and a sample rate of 0 gives no frequencies. Both
    // return no value instead of a spectrum of zeros.
    EXPECT_FALSE (roomSpectrumOf (*FakeRooms::impulse (2, 15), 48000.0));
    EXPECT_FALSE (roomSpectrumOf (*FakeRooms::impulse (2, 1000), 0.0));
}

// The level is the mean of the room's bands, weighted by the measured band powers and then turned
// into dB. With one band far above the others, the result is just that band of the room's
// spectrum.
TEST (RoomChoice, TheRoomLevelWeighsTheRoomsBandsByTheMeasuredOnes)
{
    FakeRooms rooms;
    juce::AudioBuffer<float> tone (2, 8192);
    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            tone.setSample (channel, i, static_cast<float> (std::cos (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 48000.0)));
    // The library holds the same tone that is measured directly below, so both sides of the
    // comparisons start from one spectrum.
    rooms.responses["Halls/Church"] = std::make_shared<juce::AudioBuffer<float>> (tone);
    const auto spectrum = *roomSpectrumOf (tone, 48000.0);

    auto measured = measuredRoom (1.2f, -10.0f);
    measured.bandDb.fill (-300.0f);
    measured.bandDb[16] = 0.0f;
    EXPECT_NEAR (roomLevelForSpectrum ("Halls/Church", measured, rooms), 10.0f * std::log10 (spectrum[16]), 1e-3f);
    measured.bandDb[16] = -300.0f;
    // The -3 dB must not show in the result: the sum is divided by the total weight, so only the
    // proportions between the bands count.
    measured.bandDb[3] = -3.0f;
    EXPECT_NEAR (roomLevelForSpectrum ("Halls/Church", measured, rooms), 10.0f * std::log10 (spectrum[3]), 1e-3f);

    // The total weight is 0 here, and the answer is 0 dB instead of the NaN that 0 / 0 would give.
    // An unknown room and an unmeasured part give the same 0.
    measured.bandDb.fill (-std::numeric_limits<float>::infinity()); // weights of 0
    EXPECT_EQ (roomLevelForSpectrum ("Halls/Church", measured, rooms), 0.0f);
    EXPECT_EQ (roomLevelForSpectrum ("Halls/Nowhere", measuredRoom (1.2f, -10.0f), rooms), 0.0f);
    EXPECT_EQ (roomLevelForSpectrum ("Halls/Church", MeasuredRoomLevels{}, rooms), 0.0f);
}

// All candidates answer with the impulse, so each is at about -6.02 dB and the mix depends only on
// the measured level. At -35 dB the difference is -28.98 dB, which gives 50 * 10^(-28.98 / 20) =
// 1.78. Default rooms bring their own fixed mix, while the fallback room is matched by level like
// a candidate.
TEST (RoomChoice, APartGetsAMatchingRoomOrItsDefaultWhenNothingUsableWasMeasured)
{
    const struct
    {
        const char* label;
        int part;
        MeasuredRoomLevels measured;
        const char* room;
        float mix;
    } cases[] = {
        { "vocals of 1.5 s, 6 dB above the candidate", vocals, measuredRoom (1.5f, impulseLevelDb + 6.0f), "Plates/Glassy Vocal Plate", 74.94f },
        { "drums at -35 dB exactly are not too quiet", drums, measuredRoom (0.2f, -35.0f), "Rooms/Tight Space", 1.78f },
        { "a decay of 0 takes the fallback room", drums, measuredRoom (0.0f, impulseLevelDb), "Ambience/Glassy Drum Ambience", 50.0f },
        { "a room below -35 dB takes the default", vocals, measuredRoom (1.5f, -40.0f), "Plates/Vocal Plate", 11.0f },
        { "nothing measured takes the default", bass, MeasuredRoomLevels{}, "Rooms/Tight Space", 6.0f },
        { "a NaN level takes the default", piano, measuredRoom (1.5f, std::nanf ("")), "Halls/Piano Hall", 7.0f },
    };
    FakeRooms rooms;
    for (const auto& c : cases)
    {
        const auto choice = chooseRoomForStem (c.measured, c.part, rooms);
        EXPECT_EQ (choice.room, juce::String (c.room)) << c.label;
        EXPECT_NEAR (choice.mix, c.mix, 0.01f) << c.label;
    }
}

// The order is fallback, then default, then no room. A missing room must not be named while the
// pack is open, and an empty name comes with a mix of 0.
TEST (RoomChoice, AMissingFallbackGivesTheDefaultAndAMissingDefaultGivesNoRoom)
{
    FakeRooms rooms;
    // A decay of 0 leads to the fallback room, so removing it from the library forces the next
    // step.
    rooms.decays.erase ("Ambience/Glassy Drum Ambience");
    auto choice = chooseRoomForStem (measuredRoom (0.0f, -10.0f), drums, rooms);
    EXPECT_EQ (choice.room, "Rooms/Drum Room");
    EXPECT_EQ (choice.mix, 3.0f);

    rooms.decays.erase ("Rooms/Drum Room");
    choice = chooseRoomForStem (measuredRoom (0.0f, -10.0f), drums, rooms);
    EXPECT_TRUE (choice.room.isEmpty());
    EXPECT_EQ (choice.mix, 0.0f);
    EXPECT_TRUE (defaultRoomChoice (drums, rooms).room.isEmpty());

    // Until the pack is open the default goes unchecked, even for a measured part.
    rooms.packOpen = false;
    // Rooms/Drum Room is still erased here, yet it is named: with the pack closed its absence
    // cannot be told from a pack that has not been opened.
    choice = chooseRoomForStem (measuredRoom (1.5f, -10.0f), drums, rooms);
    EXPECT_EQ (choice.room, "Rooms/Drum Room");
    EXPECT_EQ (choice.mix, 3.0f);
    // Part 6 has no default, so even the unchecked answer is empty.
    EXPECT_EQ (defaultRoomChoice (6, rooms).room, "");
}

// The library keeps a spectrum once it has been measured, so a second choice of the same room
// costs no further read. A failure is not kept.
TEST (RoomChoice, ARoomsSpectrumIsReadOnceAndAFailedReadIsTriedAgain)
{
    FakeRooms rooms;
    const auto measured = measuredRoom (1.5f, -10.0f);
    // The choices themselves are dropped; only the number of reads they cause matters here.
    chooseRoomForStem (measured, vocals, rooms);
    chooseRoomForStem (measured, vocals, rooms);
    EXPECT_EQ (rooms.responseReads, 1);

    rooms.responses["Halls/Church"] = FakeRooms::impulse (2, 8); // too short to measure
    EXPECT_EQ (rooms.roomSpectrum ("Halls/Church"), nullptr);
    EXPECT_EQ (rooms.roomSpectrum ("Halls/Church"), nullptr);
    // One read from the two choices above and one for each failed attempt: 1 + 2 = 3.
    EXPECT_EQ (rooms.responseReads, 3);
}
} // namespace
} // namespace rev
