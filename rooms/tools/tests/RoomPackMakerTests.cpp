#include "rooms/tools/RoomPackMaker.h"

#include "core/PartControls.h"
#include "core/SettingsFile.h"
#include "rooms/library/ImpulseResponseAnalysis.h"
#include "rooms/library/IrFingerprint.h"
#include "rooms/library/RoomCatalogue.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/tools/RoomDesigns.h"
#include "testing/TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace rev
{
namespace
{
// Every room that the room choice for a part names: its candidates with their reference decays,
// then the parts' fallback rooms.
const std::map<juce::String, float> roomsTheRoomChoiceNames{
    { "Ambience/Spring", 0.24f },
    { "Ambience/Wood", 0.25f },
    { "Rooms/Tight Space", 0.27f },
    { "Ambience/Tape", 0.29f },
    { "Ambience/Stage", 0.32f },
    { "Ambience/Shimmering Ambience", 0.35f },
    { "Ambience/Open Ambience", 0.39f },
    { "Rooms/Foyer", 0.42f },
    { "Ambience/Vocal Ambience", 0.43f },
    { "Ambience/Impact", 0.48f },
    { "Ambience/Glassy Small Ambience", 0.52f },
    { "Ambience/Tank", 0.52f },
    { "Ambience/Wide Ambience", 0.53f },
    { "Rooms/Vocal Room", 0.62f },
    { "Rooms/Drum Booth", 0.63f },
    { "Ambience/Bright Small Ambience", 0.63f },
    { "Ambience/Glassy Wide Ambience", 0.7f },
    { "Rooms/Soft Room", 0.76f },
    { "Rooms/Box Room", 0.81f },
    { "Rooms/Library", 0.81f },
    { "Rooms/Very Small Room", 0.84f },
    { "Ambience/Glassy Studio Ambience", 0.87f },
    { "Rooms/Medium Space", 0.94f },
    { "Rooms/Mono Drums", 0.97f },
    { "Plates/Drum Plate", 1.04f },
    { "Plates/Brushed Steel", 1.07f },
    { "Halls/Music Hall", 1.1f },
    { "Plates/Crisp Plate", 1.14f },
    { "Rooms/Chamber Recital", 1.14f },
    { "Plates/Bright Vocal Plate", 1.18f },
    { "Halls/Church", 1.2f },
    { "Halls/Studio Hall", 1.21f },
    { "Rooms/Large Chamber", 1.22f },
    { "Rooms/Cafe", 1.24f },
    { "Plates/Vocal Plate", 1.27f },
    { "Halls/Concert Hall", 1.35f },
    { "Plates/Strings Plate", 1.36f },
    { "Rooms/Wood House", 1.36f },
    { "Plates/Glassy Studio Plate", 1.37f },
    { "Plates/Brass Section", 1.48f },
    { "Plates/Glassy Vocal Plate", 1.5f },
    { "Halls/Banquet Hall", 1.51f },
    { "Halls/Ballroom", 1.54f },
    { "Halls/Vocal Hall", 1.56f },
    { "Plates/Classic Plate", 1.57f },
    { "Halls/Passage Down", 1.58f },
    { "Plates/Bright Classic Plate", 1.6f },
    { "Plates/Pop Plate", 1.6f },
    { "Plates/Slapping", 1.6f },
    { "Plates/Mix Plate", 1.64f },
    { "Halls/Small Church", 1.68f },
    { "Halls/Medium Hall", 1.69f },
    { "Rooms/Ensemble Room", 1.69f },
    { "Plates/Glassy Medium Plate", 1.71f },
    { "Rooms/Alive Chamber", 1.76f },
    { "Halls/Town Hall", 1.77f },
    { "Halls/Quartet", 1.81f },
    { "Halls/Vox Hall", 1.81f },
    { "Rooms/Barn", 1.82f },
    { "Rooms/Fat Chamber", 1.82f },
    { "Plates/Bright Long Plate", 1.89f },
    { "Halls/Concourse", 1.91f },
    { "Plates/Bright Rich Plate", 1.92f },
    { "Plates/Silky Plate", 1.92f },
    { "Rooms/Drum Chamber", 2.03f },
    { "Rooms/Piano Room", 2.07f },
    { "Halls/Wideness", 2.09f },
    { "Halls/Glass Atrium", 2.21f },
    { "Plates/Big Plate", 2.24f },
    { "Halls/Canyon Drums", 2.24f },
    { "Rooms/Soundstage", 2.25f },
    { "Rooms/Empty Chamber", 2.3f },
    { "Rooms/Plant Room", 2.3f },
    { "Halls/Horns", 2.32f },
    { "Halls/Ivory Hall", 2.32f },
    { "Halls/Reverie", 2.47f },
    { "Plates/Multiplate", 2.52f },
    { "Plates/Satin Snare", 2.54f },
    { "Plates/Wide Plate", 2.64f },
    { "Plates/Rich Plate", 2.67f },
    { "Plates/Bright Brass", 2.71f },
    { "Plates/Orchestral Plate", 2.81f },
    { "Halls/Great Hall", 2.83f },
    { "Plates/Clean Long Plate", 2.87f },
    { "Rooms/Folk Room", 2.87f },
    { "Plates/Wave Plate", 3.03f },
    { "Plates/Slow Plate", 3.13f },
    { "Halls/Amphitheater", 3.13f },
    { "Plates/Glassy Huge Plate", 3.33f },
    { "Halls/Abbey", 3.38f },
    { "Halls/Grand Cathedral", 3.42f },
    { "Halls/Country Voice", 3.84f },
    { "Halls/Bright Hall", 3.88f },
    { "Plates/Bright Big Plate", 3.98f },
    { "Halls/Temple", 4.0f },
    { "Plates/Polished Brass", 4.11f },
    { "Halls/Gym", 4.15f },
    { "Halls/Long Church", 4.25f },
    { "Halls/Cloister", 4.27f },
    { "Plates/Epic Plate", 4.37f },
    { "Special FX/Big Swell", 4.55f },
    { "Springs/Fat Spring", 4.6f },
    { "Halls/Mausoleum", 4.7f },
    { "Plates/Freeze", 4.87f },
    { "Halls/Reverb Ramp", 4.97f },
    { "Halls/Darkness", 5.12f },
    { "Plates/Antique Plate", 5.15f },
    { "Halls/Ice Castle", 5.35f },
    { "Springs/Wet Spring", 5.6f },
    { "Halls/Vast Hall", 5.75f },
    { "Halls/Breathing Canyon", 6.44f },
    { "Plates/Clean Endless Plate", 6.69f },
};
const juce::StringArray fallbackRooms{ "Plates/Glassy Vocal Plate", "Ambience/Glassy Drum Ambience", "Rooms/Live Room",
                                       "Rooms/Amp Room", "Halls/Medium Hall", "Plates/Mix Plate" };

// A room of each model and tail form: reflections and a tail, tape echoes, a plate, springs, a
// swell.
const juce::StringArray smallPack{ "Ambience/Spring", "Ambience/Tape", "Rooms/Tight Space",
                                   "Plates/Drum Plate", "Halls/Church", "Special FX/Big Swell" };

const RoomDesign* designOf (const juce::String& id)
{
    for (const auto& design : defaultPackRooms())
        if (design.id() == id)
            return &design;
    return nullptr;
}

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
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return nullptr;
    rate = reader->sampleRate;
    auto buffer = std::make_unique<juce::AudioBuffer<float>> (static_cast<int> (reader->numChannels), static_cast<int> (reader->lengthInSamples));
    reader->read (buffer.get(), 0, buffer->getNumSamples(), 0, true, true);
    return buffer;
}

Expected<RoomPackSummary> makeSmallPack (const juce::File& folder, std::uint64_t seed)
{
    RoomPackOptions options;
    options.seed = seed;
    options.onlyRooms = smallPack;
    return makeRoomPack (folder, options);
}

TEST (RoomPackMaker, HoldsEveryRoomTheRoomChoiceNamesWithItsReferenceDecayAndEveryDefaultRoom)
{
    juce::StringArray wanted (fallbackRooms);
    for (const auto& [id, decay] : roomsTheRoomChoiceNames)
    {
        const auto* design = designOf (id);
        ASSERT_NE (design, nullptr) << id;
        EXPECT_EQ (design->referenceDecaySeconds, decay) << id;
    }
    for (int part = 0; part < 6; ++part)
        wanted.add (defaultRoomForStem (part).room);
    for (const auto& id : wanted)
        EXPECT_NE (designOf (id), nullptr) << id;

    juce::StringArray ids;
    for (const auto& design : defaultPackRooms())
        ids.addIfNotAlreadyThere (design.id());
    EXPECT_EQ (ids.size(), static_cast<int> (defaultPackRooms().size())) << "an id occurs twice";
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
        EXPECT_EQ (measured->rt60, entry.rt60);
        EXPECT_NEAR (measured->length, entry.length, 1.0e-6f);
        EXPECT_LE (std::abs (entry.rt60 / design->referenceDecaySeconds - 1.0f), roomPackDecayTolerance);
    }
    EXPECT_TRUE (parsed.catalogue->find ("Special FX/Big Swell")->swells);
    EXPECT_FALSE (parsed.catalogue->find ("Halls/Church")->swells);
    EXPECT_GT (parsed.catalogue->find ("Plates/Drum Plate")->brightness, parsed.catalogue->find ("Ambience/Tape")->brightness);
}

TEST (RoomPackMaker, TheSameSeedGivesTheSameBytesAndAnotherSeedOtherRooms)
{
    testing::TempDir temp;
    const juce::File first (juce::String (temp / "first")), second (juce::String (temp / "second")),
        other (juce::String (temp / "other"));
    ASSERT_TRUE (makeSmallPack (first, 3));
    ASSERT_TRUE (makeSmallPack (second, 3));
    ASSERT_TRUE (makeSmallPack (other, 4));
    for (int i = 0; i < smallPack.size(); ++i)
    {
        const auto name = roomPackFileName (i).toStdString();
        const auto bytes = testing::readFile (temp / ("first/" + name));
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
    const auto made = makeRoomPack (folder, {});
    ASSERT_TRUE (made) << made.error();
    EXPECT_EQ (made.value().roomCount, static_cast<int> (defaultPackRooms().size()));
    EXPECT_LE (made.value().worstDecayError, roomPackDecayTolerance) << made.value().worstRoom;

    SettingsFile settings (juce::File (juce::String (temp / "Corvane.settings")));
    RoomLibrary library (settings, folder);
    ASSERT_TRUE (library.isPackOpen()) << library.unavailableReason();
    EXPECT_EQ (library.catalogue().size(), static_cast<int> (defaultPackRooms().size()));
    for (const auto& [id, referenceDecay] : roomsTheRoomChoiceNames)
    {
        const auto* entry = library.entryFor (id);
        ASSERT_NE (entry, nullptr) << id;
        EXPECT_NEAR (entry->rt60, referenceDecay, 0.1 * referenceDecay) << id;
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
    testing::writeFile (temp / "0099.flac", "old");
    testing::writeFile (temp / "notes.flac", "kept");
    RoomPackOptions options;
    options.onlyRooms = { "Rooms/Tight Space" };
    ASSERT_TRUE (makeRoomPack (juce::File (juce::String (temp.path())), options));
    EXPECT_TRUE (juce::File (juce::String (temp / "0000.flac")).existsAsFile());
    EXPECT_FALSE (juce::File (juce::String (temp / "0099.flac")).exists());
    EXPECT_EQ (testing::readFile (temp / "notes.flac"), "kept");
    EXPECT_TRUE (parseRoomCatalogue (testing::readFile (temp / "catalogue.json"), 1));
}

TEST (RoomPackMaker, AnUnknownRoomFailsAndWritesNothing)
{
    testing::TempDir temp;
    RoomPackOptions options;
    options.onlyRooms = { "Rooms/Tight Space", "Halls/Nowhere" };
    const auto made = makeRoomPack (juce::File (juce::String (temp / "Rooms")), options);
    ASSERT_FALSE (made);
    EXPECT_EQ (made.error(), "The default pack has no room Halls/Nowhere");
    EXPECT_FALSE (juce::File (juce::String (temp / "Rooms")).exists());
}

TEST (RoomPackMaker, TheInstalledPackIsBesideTheModelsInTheMachineWideDataFolder)
{
    const auto first = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {}).upToFirstOccurrenceOf (":", false, false);
    EXPECT_EQ (roomPackFolder().getFullPathName(), first + "/Ostrand Works/Corvane/Rooms");
    EXPECT_EQ (roomPackFileName (0), "0000.flac");
    EXPECT_EQ (roomPackFileName (117), "0117.flac");
}
} // namespace
} // namespace rev
