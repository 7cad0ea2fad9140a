/*
 * Tests the pack maker from the outside: packs are made in temporary folders and then read back
 * through the catalogue parser, a FLAC reader, the soxi command-line tool and the room library.
 * Most tests use a six-room pack or a single room to stay short; one makes the full pack with
 * default options. Rooms are looked up by id where their identity matters, because file numbers
 * follow pack order and not the order of the request.
 */
#include "rooms/tools/RoomPackMaker.h"

#include "core/roomchoice/RoomChoice.h"
#include "core/settings/SettingsFile.h"
#include "core/words/PartControls.h"
#include "rooms/library/ImpulseResponseAnalysis.h"
#include "rooms/library/IrFingerprint.h"
#include "rooms/library/RoomCatalogue.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/tools/RoomDesigns.h"
#include "testing/TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace rev
{
namespace
{
// A room of each model and tail form: reflections and a tail, tape echoes, a plate, springs, a
// swell.
const juce::StringArray smallPack{ "Ambience/Spring", "Ambience/Tape", "Rooms/Tight Space",
                                   "Plates/Drum Plate", "Halls/Church", "Special FX/Big Swell" };

// Null for an unknown id, so callers assert before they use the pointer, which leads into the list
// defaultPackRooms() gives.
const RoomDesign* designOf (const juce::String& id)
{
    for (const auto& design : defaultPackRooms())
        if (design.id() == id)
            return &design;
    return nullptr;
}

// Needs soxi on the search path. When it can't start, the empty result fails the comparison in the
// caller instead of skipping the check.
juce::String soxi (const char* option, const juce::File& file)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{ "soxi", option, file.getFullPathName() }))
        return {};
    return process.readAllProcessOutput().trim();
}

std::unique_ptr<juce::AudioBuffer<float>> readFlac (const juce::File& file, double& rate)
{
    juce::FlacAudioFormat flac;
    // release() hands the stream over, and `true` has the format delete it if no reader can be
    // made.
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return nullptr;
    // Set only when the file opens; on a null result the caller's rate keeps its old value.
    rate = reader->sampleRate;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (buffer.get(), 0, buffer->getNumSamples(), 0, true, true);
    return buffer;
}

// Leaves the thread count automatic, so the tests that use it also run the parallel path on a
// machine with several cores.
Expected<RoomPackSummary> makeSmallPack (const juce::File& folder, std::uint64_t seed)
{
    RoomPackOptions options;
    options.seed = seed;
    options.onlyRooms = smallPack;
    return makeRoomPack (folder, options);
}

TEST (RoomPackMaker, HoldsEveryRoomTheRoomChoiceNamesWithItsReferenceDecayAndEveryDefaultRoom)
{
    juce::StringArray wanted;
    for (const auto& row : roomCandidates())
    {
        const auto* design = designOf (row.room);
        ASSERT_NE (design, nullptr) << row.room;
        // Exact on purpose: both tables must state the same number, not merely a close one.
        EXPECT_EQ (design->referenceDecaySeconds, row.referenceDecaySeconds) << row.room;
    }
    for (int part = 0; part < 6; ++part)
    {
        wanted.add (fallbackRoomForStem (part));
        wanted.add (defaultRoomForPart (part).room);
    }
    for (const auto& id : wanted)
        EXPECT_NE (designOf (id), nullptr) << id;

    juce::StringArray ids;
    // A repeated id is not added again, so the list comes out shorter than the pack and the next
    // check fails.
    for (const auto& design : defaultPackRooms())
        ids.addIfNotAlreadyThere (design.id());
    EXPECT_EQ (ids.size(), static_cast<int> (defaultPackRooms().size())) << "an id occurs twice";
    // Pinned by hand: adding or removing a room means changing this count. It also makes 117 the
    // last index, the one the file name test at the end uses.
    EXPECT_EQ (ids.size(), 118);
}

TEST (RoomPackMaker, ASmallPackOpensWithItsCatalogueAnd24BitStereoFilesThatDecayAsNamed)
{
    testing::TempDir temp;
    const juce::File folder (juce::String (temp / "Rooms"));
    const auto made = makeSmallPack (folder, 7);
    ASSERT_TRUE (made) << made.error();
    EXPECT_EQ (made.value().roomCount, smallPack.size());
    EXPECT_LE (made.value().worstDecayError, roomPackDecayTolerance);

    const auto text = testing::readFile (temp / "Rooms/catalogue.json");
    // The parser is given the expected room count, and the files are then found through the
    // packIndex of each entry.
    const auto parsed = parseRoomCatalogue (text, smallPack.size());
    ASSERT_TRUE (parsed) << catalogueFaultText (parsed.fault);
    for (const auto& entry : parsed.catalogue->entries())
    {
        SCOPED_TRACE (entry.id.toStdString());
        const auto* design = designOf (entry.id);
        ASSERT_NE (design, nullptr);
        const auto file = folder.getChildFile (roomPackFileName (entry.packIndex));
        EXPECT_EQ (soxi ("-b", file), "24");
        EXPECT_EQ (soxi ("-c", file), "2");
        EXPECT_EQ (soxi ("-r", file), "48000");
        EXPECT_EQ (entry.features.size(), static_cast<size_t> (IrFingerprint::serialisedCount));
        EXPECT_TRUE (entry.isEnvelopeValid);

        // The file as a user's reader sees it measures as the catalogue says, near the reference.
        double rate = 0.0;
        const auto samples = readFlac (file, rate);
        ASSERT_NE (samples, nullptr);
        const auto measured = analyseImpulseResponse (*samples, rate);
        // Exact equality can hold because the samples were rounded to the 24-bit grid before they
        // were measured, so the FLAC file returns the same floats. It also requires the catalogue
        // text to carry rt60 without loss.
        EXPECT_EQ (measured->rt60, entry.rt60);
        EXPECT_NEAR (measured->length, entry.length, 1.0e-6f);
        // The relative error, as the maker computes it: 2.15 s against a reference of 2.0 s gives
        // 0.075 and passes.
        EXPECT_LE (std::abs (entry.rt60 / design->referenceDecaySeconds - 1.0f), roomPackDecayTolerance);
    }
    // These three compare rooms whose character should differ plainly, so they check the analysis
    // results without fixing exact values.
    EXPECT_TRUE (parsed.catalogue->find ("Special FX/Big Swell")->swells);
    EXPECT_FALSE (parsed.catalogue->find ("Halls/Church")->swells);
    EXPECT_GT (parsed.catalogue->find ("Plates/Drum Plate")->brightness, parsed.catalogue->find ("Ambience/Tape")->brightness);
}

TEST (RoomPackMaker, TheSameSeedGivesTheSameBytesAndAnotherSeedOtherRooms)
{
    testing::TempDir temp;
    const juce::File first (juce::String (temp / "first")), second (juce::String (temp / "second")),
        other (juce::String (temp / "other"));
    // Workers may finish rooms in a different order on each run. The bytes still agree because
    // synthesiseRoom seeds its noise from the pack seed and the room's id, not from the worker or
    // the turn.
    ASSERT_TRUE (makeSmallPack (first, 3));
    ASSERT_TRUE (makeSmallPack (second, 3));
    ASSERT_TRUE (makeSmallPack (other, 4));
    for (int i = 0; i < smallPack.size(); ++i)
    {
        const auto name = roomPackFileName (i).toStdString();
        const auto bytes = testing::readFile (temp / ("first/" + name));
        // Without this, two empty results would count as equal below.
        EXPECT_FALSE (bytes.empty());
        EXPECT_EQ (bytes, testing::readFile (temp / ("second/" + name))) << name;
        EXPECT_NE (bytes, testing::readFile (temp / ("other/" + name))) << name;
    }
    EXPECT_EQ (testing::readFile (temp / "first/catalogue.json"), testing::readFile (temp / "second/catalogue.json"));
}

TEST (RoomPackMaker, TheWholePackOpensInTheRoomLibraryWithEveryNamedRoomDecayingAsItsReference)
{
    testing::TempDir temp;
    const juce::File folder (juce::String (temp / "Rooms"));
    // Default options: seed 1, no room filter and an automatic thread count. This synthesises the
    // full pack, so it costs far more than the other tests.
    const auto made = makeRoomPack (folder, {});
    ASSERT_TRUE (made) << made.error();
    EXPECT_EQ (made.value().roomCount, static_cast<int> (defaultPackRooms().size()));
    EXPECT_LE (made.value().worstDecayError, roomPackDecayTolerance) << made.value().worstRoom;

    // Kept in the temporary folder, so the library works with settings of its own.
    SettingsFile settings (juce::File (juce::String (temp / "Corvane.settings")));
    RoomLibrary library (settings, folder);
    ASSERT_TRUE (library.isPackOpen()) << library.unavailableReason();
    EXPECT_EQ (library.catalogue().size(), static_cast<int> (defaultPackRooms().size()));
    for (const auto& row : roomCandidates())
    {
        const auto* entry = library.entryFor (row.room);
        ASSERT_NE (entry, nullptr) << row.room;
        // The allowed difference scales with the room: 0.25 s for a reference of 2.5 s.
        EXPECT_NEAR (entry->rt60, row.referenceDecaySeconds, 0.1 * row.referenceDecaySeconds) << row.room;
    }
    double rate = 0.0;
    const auto ir = library.roomIr ("Halls/Piano Hall", rate);
    ASSERT_NE (ir, nullptr);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (ir->getNumChannels(), 2);
}

TEST (RoomPackMaker, ReplacesAnEarlierLargerPackWhole)
{
    testing::TempDir temp;
    // Index 99 lies beyond a one-room pack, so this file must go. The next has the same extension
    // but no number for a name, so it must stay with its content unchanged.
    testing::writeFile (temp / "0099.flac", "old");
    testing::writeFile (temp / "notes.flac", "kept");
    RoomPackOptions options;
    options.onlyRooms = { "Rooms/Tight Space" };
    ASSERT_TRUE (makeRoomPack (juce::File (juce::String (temp.path())), options));
    // The one chosen room is numbered from 0, whatever its place in the full pack.
    EXPECT_TRUE (juce::File (juce::String (temp / "0000.flac")).existsAsFile());
    EXPECT_FALSE (juce::File (juce::String (temp / "0099.flac")).exists());
    EXPECT_EQ (testing::readFile (temp / "notes.flac"), "kept");
    EXPECT_TRUE (parseRoomCatalogue (testing::readFile (temp / "catalogue.json"), 1));
}

TEST (RoomPackMaker, AnUnknownRoomFailsAndWritesNothing)
{
    testing::TempDir temp;
    RoomPackOptions options;
    // One valid id beside an unknown one: the request must fail as a whole, not shrink to the
    // rooms that exist.
    options.onlyRooms = { "Rooms/Tight Space", "Halls/Nowhere" };
    const auto made = makeRoomPack (juce::File (juce::String (temp / "Rooms")), options);
    ASSERT_FALSE (made);
    EXPECT_EQ (made.error(), "The default pack has no room Halls/Nowhere");
    // Holds because the ids are checked before the folder is created.
    EXPECT_FALSE (juce::File (juce::String (temp / "Rooms")).exists());
}

TEST (RoomPackMaker, TheInstalledPackIsBesideTheModelsInTheMachineWideDataFolder)
{
    // The expected path starts at the first directory listed: "/a:/b" gives "/a", and a value
    // without a colon is taken whole.
    const auto first = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {}).upToFirstOccurrenceOf (":", false, false);
    EXPECT_EQ (roomPackFolder().getFullPathName(), first + "/Ostrand Works/Corvane/Rooms");
    // Four digits with leading zeros; the removal of stale files recognises room files by exactly
    // this form, so the two must change together.
    EXPECT_EQ (roomPackFileName (0), "0000.flac");
    EXPECT_EQ (roomPackFileName (117), "0117.flac");
}
} // namespace
} // namespace rev
