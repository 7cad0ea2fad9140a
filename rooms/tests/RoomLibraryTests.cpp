/*
 * Runs the room library on real files in temporary folders: it opens packs, imports audio,
 * searches, and keeps its favourites, recents and imports in a settings file. The helpers write a
 * pack of FLAC files with a JSON catalogue, and a fixture joins a settings file and a pack folder
 * under one temporary folder. Pack and stored settings have to be in place before the library is
 * constructed, since that is when they are read. Failures are checked by their message, by an
 * untouched output rate and by what still works afterwards. The last test covers the cache of
 * decoded rooms by itself.
 */
#include "core/logging/Logger.h"
#include "core/settings/SettingsFile.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/detail/ImpulseResponseCache.h"
#include "rooms/tests/RoomTestSignals.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace rev
{
namespace
{
using rev::testing::TempFolder;

// The sample counts expected below follow from this rate: 0.5 s is 24000 samples, 0.2 s is 9600.
constexpr double packRate = 48000.0;

/** Writes samples as an audio file with one of JUCE's writers. */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, juce::AudioFormat&& format, int bits)
{
    // JUCE's createOutputStream appends to a file that exists, so an old one has to go first.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr) << file.getFullPathName();
    // The writer is given a plain pointer. Until the check below has passed, stream still owns the
    // object and frees it if no writer could be made.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, static_cast<unsigned int> (samples.getNumChannels()), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    stream.release(); // the writer owns it now
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

void writeWav (const juce::File& file, double seconds, int channels = 1, double rate = packRate)
{
    const auto room = rev::testing::decayingNoiseRoom (rate, seconds, 0.5, 7, 0, channels);
    writeAudio (file, room, rate, juce::WavAudioFormat(), 16);
}

/** One room of a test pack: the catalogue's family, name and length, and the file's seconds. */
struct PackRoom
{
    juce::String family, name;
    double fileSeconds = 0.3;
    int channels = 2;
    double catalogueSeconds = -1.0; // -1: the file's length
};

// The position here is the pack index: Drum Room 0, Piano Hall 1, Booth 2. Sorted by family and
// name the catalogue order is Piano Hall, Booth, Drum Room, so a test that mixes up the two
// indices fails.
const std::vector<PackRoom> threeRooms{ { "Rooms", "Drum Room" }, { "Halls", "Piano Hall", 0.5 }, { "Rooms", "Booth", 0.2, 1 } };

/** A pack folder: each room as 24-bit FLAC at 48 kHz named by its index, and its catalogue. */
void writePack (const juce::File& folder, const std::vector<PackRoom>& rooms)
{
    // An existing folder is kept and files of the same name are replaced. Writing two rooms over a
    // pack of three therefore leaves 0002.flac in place, with no catalogue element for it.
    folder.createDirectory();
    juce::Array<juce::var> irs;
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        const auto& room = rooms[i];
        const auto samples = rev::testing::decayingNoiseRoom (packRate, room.fileSeconds, 0.2, static_cast<uint32_t> (i + 1), 0, room.channels);
        writeAudio (folder.getChildFile (RoomPack::roomFileName (static_cast<int> (i))), samples, packRate, juce::FlacAudioFormat(), 24);
        // A var takes shared ownership of a DynamicObject, so the unique_ptr has to release it
        // when it is handed over.
        auto element = std::make_unique<juce::DynamicObject>();
        element->setProperty ("name", room.name);
        element->setProperty ("family", room.family);
        // A length set by the test lets the catalogue disagree with the file, as in the case of a
        // room file that is too short.
        element->setProperty ("length", room.catalogueSeconds < 0.0 ? room.fileSeconds : room.catalogueSeconds);
        irs.add (juce::var (element.release()));
    }
    auto top = std::make_unique<juce::DynamicObject>();
    top->setProperty ("irs", irs);
    ASSERT_TRUE (folder.getChildFile (RoomPack::catalogueFileName).replaceWithText (juce::JSON::toString (juce::var (top.release()))));
}

/** A library over settings of its own and a pack folder inside the same temporary folder. */
struct LibraryFixture
{
    // The order of these members matters: the pack folder and the settings are built from temp,
    // and temp is destroyed after them.
    TempFolder temp;
    juce::File packFolder = temp / "Rooms";
    SettingsFile settings{ temp / "Corvane.settings" };

    std::unique_ptr<RoomLibrary> open() { return std::make_unique<RoomLibrary> (settings, packFolder); }
};

/** The lines logged while it lives. */
struct CapturedLog
{
    CapturedLog()
    {
        // The lines outlive the object that captured them, so each capture starts by clearing
        // those of the one before. Two captures alive at once would share one list and one hook.
        lines().clear();
        logSinkHook = [] (const juce::String& line)
        { lines().add (line); };
    }
    ~CapturedLog()
    {
        // Holds the logger's lock while the hook is taken away, so the change can't fall inside a
        // section that another thread runs under that lock.
        const juce::ScopedLock hold (logLock());
        logSinkHook = nullptr;
    }
    static juce::StringArray& lines()
    {
        static juce::StringArray captured;
        return captured;
    }
};

juce::StringArray storedList (const juce::File& settingsFile, const char* key)
{
    // Reads the file itself and not the settings object, so a test sees what has really been
    // stored. A file that can't be read gives an empty list.
    const auto values = SettingsFile::readFile (settingsFile);
    return values.has_value() ? juce::StringArray::fromLines ((*values)[key]) : juce::StringArray();
}
} // namespace

TEST (RoomLibrary, OpensThePackInTheMachineWideFolderAndReadsItsRooms)
{
    const auto folder = RoomPack::defaultFolder();
    // This test writes to the default folder and deletes it at the end. The check comes before
    // both, so an unexpected path ends the test before anything is touched.
    ASSERT_TRUE (folder.getFullPathName().endsWith ("Ostrand Works/Corvane/Rooms"));
    writePack (folder, threeRooms);
    TempFolder temp;
    SettingsFile settings (temp / "Corvane.settings");

    {
        // The inner block ends the library's life before its folder is deleted.
        RoomLibrary library (settings, folder);
        ASSERT_TRUE (library.isPackOpen()) << library.unavailableReason();
        EXPECT_EQ (library.unavailableReason(), "");
        EXPECT_EQ (library.generation(), 1);
        EXPECT_EQ (library.catalogue().size(), 3);
        EXPECT_EQ (library.families(), juce::StringArray ({ "Halls", "Rooms" }));
        EXPECT_EQ (library.indexOf ("Rooms/Booth"), 1) << "sorted by family, then name";
        ASSERT_NE (library.entryFor ("Halls/Piano Hall"), nullptr);
        // Second in the pack but first in the sorted catalogue, so its index there would be 0.
        EXPECT_EQ (library.entryFor ("Halls/Piano Hall")->packIndex, 1);
        EXPECT_EQ (library.entryFor ("halls/piano hall"), nullptr) << "ids compare exactly";

        double rate = 0.0;
        const auto hall = library.roomIr ("Halls/Piano Hall", rate);
        ASSERT_NE (hall, nullptr);
        EXPECT_EQ (rate, packRate);
        EXPECT_EQ (hall->getNumChannels(), 2);
        EXPECT_EQ (hall->getNumSamples(), 24000);

        const auto booth = library.roomIr ("Rooms/Booth", rate);
        ASSERT_NE (booth, nullptr);
        EXPECT_EQ (booth->getNumSamples(), 9600);
        EXPECT_EQ (std::memcmp (booth->getReadPointer (0), booth->getReadPointer (1), 9600 * sizeof (float)), 0)
            << "a one-channel room plays in both channels";
        // Two silent channels would also be equal, so the room must be audible as well.
        EXPECT_GT (booth->getMagnitude (0, 0, 9600), 0.1f);

        // A room file that goes after opening is a failed read, and nothing is cached.
        ASSERT_TRUE (folder.getChildFile ("0000.flac").deleteFile());
        // A value no room has, to show below that a failed read leaves the caller's rate alone.
        rate = 1.0;
        {
            const CapturedLog log;
            EXPECT_EQ (library.roomIr ("Rooms/Drum Room", rate), nullptr);
            ASSERT_EQ (log.lines().size(), 1);
            // The 0 at the end is the pack index of Drum Room, the first room written.
            EXPECT_TRUE (log.lines()[0].contains ("D 0x0504 262 0")) << log.lines()[0] << "the room's fault and pack index, never its id";
        }
        EXPECT_EQ (rate, 1.0);
        EXPECT_TRUE (library.isPackOpen());
        EXPECT_EQ (library.roomIr ("Halls/Piano Hall", rate), hall) << "a cached room needs no file";
    }
    folder.deleteRecursively();
}

TEST (RoomLibrary, APackThatCantBeOpenedSaysWhyAndLeavesTheLibraryUsable)
{
    struct Case
    {
        const char* label;
        std::function<void (const juce::File& folder)> spoil;
        const char* reasonStart;
    };
    // Each case damages an intact pack in one way. Only the start of the message is compared,
    // because the first one goes on with the path of a temporary folder. In the last case room B
    // lasts 0.25 s while its catalogue claims 0.5 s.
    const Case cases[] = {
        { "no folder", [] (const juce::File& folder)
          { folder.deleteRecursively(); },
          "The room pack is missing: there is no folder /" },
        { "no catalogue", [] (const juce::File& folder)
          { folder.getChildFile ("catalogue.json").deleteFile(); },
          "The room pack is incomplete: its catalogue catalogue.json is missing." },
        { "catalogue not JSON", [] (const juce::File& folder)
          { folder.getChildFile ("catalogue.json").replaceWithText ("{\"irs\": [ "); },
          "The room pack is damaged: its catalogue is not readable." },
        { "empty catalogue", [] (const juce::File& folder)
          { folder.getChildFile ("catalogue.json").replaceWithText ("{\"irs\": []}"); },
          "The room pack is damaged: its catalogue lists no rooms." },
        { "room named twice", [] (const juce::File& folder)
          { writePack (folder, { { "Rooms", "A" }, { "Rooms", "A" } }); },
          "The room pack is damaged: its catalogue names a room twice." },
        { "room file missing", [] (const juce::File& folder)
          { folder.getChildFile ("0001.flac").deleteFile(); },
          "The room pack is incomplete: its room file 0001.flac is missing." },
        { "room file not audio", [] (const juce::File& folder)
          { folder.getChildFile ("0002.flac").replaceWithText ("not a room"); },
          "The room pack is damaged: its room file 0002.flac can't be read as audio." },
        { "room file shorter than the catalogue says",
          [] (const juce::File& folder)
          { writePack (folder, { { "Rooms", "A" }, { "Halls", "B", 0.25, 2, 0.5 } }); },
          "The room pack is damaged: its room file 0001.flac is shorter than its catalogue says." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh fixture for each case keeps the damage and the favourite set below from reaching
        // the next one.
        LibraryFixture fixture;
        writePack (fixture.packFolder, threeRooms);
        c.spoil (fixture.packFolder);
        const auto library = fixture.open();

        EXPECT_FALSE (library->isPackOpen());
        EXPECT_TRUE (library->unavailableReason().startsWith (c.reasonStart)) << library->unavailableReason();
        EXPECT_TRUE (library->unavailableReason().endsWith ("(error 504)")) << library->unavailableReason();
        // A pack that opens gives generation 1, so 0 means that no catalogue has been taken over.
        EXPECT_EQ (library->generation(), 0);
        EXPECT_TRUE (library->catalogue().isEmpty());
        EXPECT_TRUE (library->families().isEmpty());
        EXPECT_EQ (library->indexOf ("Rooms/Drum Room"), -1);
        double rate = 0.0;
        EXPECT_EQ (library->roomIr ("Rooms/Drum Room", rate), nullptr);

        // Imports and favourites don't depend on the pack. A favourite may even name a room that
        // no catalogue lists at the moment.
        writeWav (fixture.temp / "mine.wav", 0.2);
        EXPECT_NE (library->importFile (fixture.temp / "mine.wav"), nullptr);
        library->setFavorite ("Rooms/Drum Room", true);
        EXPECT_TRUE (library->isFavorite ("Rooms/Drum Room"));
    }
}

TEST (RoomLibrary, KeepsFavouritesInOrderRecentsNewestFirstAndAtMost24)
{
    LibraryFixture fixture;
    auto library = fixture.open();

    library->setFavorite ("Halls/B", true);
    library->setFavorite ("Rooms/A", true);
    // Setting a favourite again neither adds it twice nor moves it: Halls/B stays first.
    library->setFavorite ("Halls/B", true);
    EXPECT_EQ (library->favorites(), juce::StringArray ({ "Halls/B", "Rooms/A" }));
    library->setFavorite ("Halls/B", false);
    EXPECT_EQ (library->favorites(), juce::StringArray ({ "Rooms/A" }));
    EXPECT_FALSE (library->isFavorite ("Halls/B"));

    // Adds Rooms/0 to Rooms/24, one more than the limit of 24, so Rooms/0 falls out. The empty id
    // is ignored, and Rooms/5 then moves to the front, which gives 5, 24, 23 and so on down to 1
    // at index 23.
    for (int i = 0; i < 25; ++i)
        library->addRecent ("Rooms/" + juce::String (i));
    library->addRecent ("");
    library->addRecent ("Rooms/5");
    ASSERT_EQ (library->recents().size(), RoomLibrary::recentLimit);
    EXPECT_EQ (library->recents()[0], "Rooms/5");
    EXPECT_EQ (library->recents()[1], "Rooms/24");
    EXPECT_EQ (library->recents()[23], "Rooms/1") << "the oldest, Rooms/0, was dropped";
    EXPECT_FALSE (library->recents().contains ("Rooms/0"));
    EXPECT_EQ (library->recents().indexOf ("Rooms/5", false, 1), -1) << "no duplicate";

    // The lists are stored with one id on each line, so this id would come back as two.
    library->addRecent ("Rooms/Line\nBreak");
    EXPECT_EQ (library->recents()[0], "Rooms/5") << "an id with a line break can't be stored";

    // Nothing was saved explicitly: each change is already in the file. The order matches too, so
    // the file lists the newest recent first.
    EXPECT_EQ (storedList (fixture.settings.getFile(), "favoriteIrs"), juce::StringArray ({ "Rooms/A" }));
    EXPECT_EQ (storedList (fixture.settings.getFile(), "recentIrs"), library->recents());
}

TEST (RoomLibrary, LoadsStoredListsSplittingCrLfAndDroppingBlankLines)
{
    LibraryFixture fixture;
    // Set before open(), because the library loads its lists when it is constructed. The line of
    // three spaces counts as blank and is dropped like the empty one.
    fixture.settings.setValue ("favoriteIrs", "Halls/B\r\n\r\n   \nRooms/A\n");
    fixture.settings.setValue ("recentIrs", "");
    const auto library = fixture.open();
    EXPECT_EQ (library->favorites(), juce::StringArray ({ "Halls/B", "Rooms/A" }));
    EXPECT_TRUE (library->recents().isEmpty());
    EXPECT_TRUE (library->importedIds().isEmpty());
}

TEST (RoomLibrary, TwoProcessesChangingTheListsKeepEachOthersEntries)
{
    // Two settings sets and libraries on one file stand for the standalone application and a
    // plug-in, each loaded before the other changed anything.
    TempFolder temp;
    const auto file = temp / "Corvane.settings";
    SettingsFile standaloneSettings (file), pluginSettings (file);
    RoomLibrary standalone (standaloneSettings, temp / "Rooms"), plugin (pluginSettings, temp / "Rooms");
    writeWav (temp / "a.wav", 0.2);
    writeWav (temp / "b.wav", 0.2);

    // Each change has to be merged into what the file holds now. Writing back the list loaded at
    // the start would lose the entry the other side has just added.
    standalone.setFavorite ("Halls/A", true);
    plugin.setFavorite ("Halls/B", true);
    standalone.addRecent ("Rooms/A");
    plugin.addRecent ("Rooms/B");
    ASSERT_NE (standalone.importFile (temp / "a.wav"), nullptr);
    ASSERT_NE (plugin.importFile (temp / "b.wav"), nullptr);

    // Favourites are added at the end, recents and imports at the front, so the plug-in's later
    // entry is last in the first list and first in the other two.
    EXPECT_EQ (storedList (file, "favoriteIrs"), juce::StringArray ({ "Halls/A", "Halls/B" }));
    EXPECT_EQ (storedList (file, "recentIrs"), juce::StringArray ({ "Rooms/B", "Rooms/A" }));
    EXPECT_EQ (storedList (file, "importedIrs"), juce::StringArray (importedIrId (temp / "b.wav"), importedIrId (temp / "a.wav")));
    EXPECT_EQ (plugin.favorites(), juce::StringArray ({ "Halls/A", "Halls/B" })) << "a change brings the other's entries in";

    // The standalone library never added Halls/B itself, yet removing Halls/A must leave it in the
    // file.
    standalone.setFavorite ("Halls/A", false);
    EXPECT_EQ (storedList (file, "favoriteIrs"), juce::StringArray ({ "Halls/B" }));
}

TEST (RoomLibrary, SearchesItsCatalogueWithItsFavouritesAndAnyRoomAsTheReference)
{
    LibraryFixture fixture;
    writePack (fixture.packFolder, threeRooms); // Halls/Piano Hall, Rooms/Booth, Rooms/Drum Room
    auto library = fixture.open();
    ASSERT_TRUE (library->isPackOpen()) << library->unavailableReason();

    // Results are catalogue indices, not pack indices: 0 is Piano Hall, 1 is Booth and 2 is Drum
    // Room.
    EXPECT_EQ (library->search ("", "", RoomSort::catalogueOrder, ""), (std::vector<int>{ 0, 1, 2 }));
    EXPECT_EQ (library->search ("", "Rooms", RoomSort::byName, ""), (std::vector<int>{ 1, 2 }));
    library->setFavorite ("Rooms/Drum Room", true);
    // The query "fav" finds favourites, although the word occurs in none of the three rooms' names
    // or families.
    EXPECT_EQ (library->search ("fav", "", RoomSort::catalogueOrder, ""), (std::vector<int>{ 2 }));

    const auto similarToBooth = library->search ("", "", RoomSort::mostSimilar, "Rooms/Booth");
    ASSERT_EQ (similarToBooth.size(), 3u);
    EXPECT_EQ (similarToBooth[0], 1) << "the reference comes first";
    // An unknown reference is no error: all the rooms come back in catalogue order.
    EXPECT_EQ (library->search ("", "", RoomSort::mostSimilar, "Rooms/Nowhere"), (std::vector<int>{ 0, 1, 2 }));

    // An imported file may be the reference but is never listed.
    const auto mine = fixture.temp / "mine.wav";
    writeWav (mine, 0.3, 2);
    EXPECT_EQ (library->search ("", "", RoomSort::mostSimilar, importedIrId (mine)).size(), 3u);
}

TEST (RoomLibrary, ImportingAnalysesTheFileAndMovesItToTheFrontWithoutDuplicates)
{
    LibraryFixture fixture;
    auto library = fixture.open();
    const auto first = fixture.temp / "First Space.wav";
    const auto second = fixture.temp / "second.wav";
    writeWav (first, 0.4, 2);
    writeWav (second, 0.3);

    const auto* entry = library->importFile (first);
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->id, "file:" + first.getFullPathName());
    EXPECT_EQ (entry->name, "First Space");
    EXPECT_EQ (entry->family, "Imported");
    EXPECT_EQ (entry->path, first.getFullPathName());
    // An imported room has no place in the pack, which -1 marks.
    EXPECT_EQ (entry->packIndex, -1);
    EXPECT_NEAR (entry->length, 0.4f, 1e-4f);
    EXPECT_EQ (entry->features.size(), 90u);
    EXPECT_TRUE (entry->searchText.startsWith ("first space imported file ir")) << entry->searchText;

    ASSERT_NE (library->importFile (second), nullptr);
    // Comparing pointers shows that the entry stays at the same address after another import, so a
    // caller may go on using it. The repeated import also moves the file ahead of the second one.
    EXPECT_EQ (library->importFile (first), entry) << "analysed once, the same entry after";
    EXPECT_EQ (library->importedIds(), juce::StringArray (importedIrId (first), importedIrId (second)));
    EXPECT_EQ (library->entryFor (importedIrId (first)), entry);
    EXPECT_EQ (library->importedEntries(), (std::vector<const RoomEntry*>{ entry, library->importedEntry (importedIrId (second)) }));

    // A failed import returns null and adds nothing, so the list still has two ids.
    EXPECT_EQ (library->importFile (fixture.temp / "missing.wav"), nullptr);
    EXPECT_EQ (library->importedIds().size(), 2);
}

TEST (RoomLibrary, ReadsAtMost40SecondsOfAnImportedFileAndCachesIt)
{
    LibraryFixture fixture;
    auto library = fixture.open();
    const auto longFile = fixture.temp / "long.wav";
    const auto shortFile = fixture.temp / "short.wav";
    // Longer than the 40 s limit. The entry's length and the decoded samples must both stop there,
    // at 40 * 48000 = 1920000 samples.
    writeWav (longFile, 60.0);
    writeWav (shortFile, 10.0);

    const auto analysed = library->analyseImportedFile (longFile);
    ASSERT_NE (analysed, nullptr);
    EXPECT_FLOAT_EQ (analysed->length, 40.0f);
    EXPECT_EQ (analysed->spread, 0.0f) << "one channel";

    double rate = 0.0;
    const auto longIr = library->roomIr (importedIrId (longFile), rate);
    ASSERT_NE (longIr, nullptr);
    EXPECT_EQ (rate, packRate);
    EXPECT_EQ (longIr->getNumSamples(), 40 * 48000);
    EXPECT_EQ (longIr->getNumChannels(), 2);
    EXPECT_EQ (std::memcmp (longIr->getReadPointer (0), longIr->getReadPointer (1), 40 * 48000 * sizeof (float)), 0);

    // Loading a second room must not push out the first. With two float channels they take 15.36
    // and 3.84 million bytes, well below the 64 MiB that the cache test at the end expects to be
    // kept.
    const auto shortIr = library->roomIr (importedIrId (shortFile), rate);
    ASSERT_NE (shortIr, nullptr);
    EXPECT_EQ (shortIr->getNumSamples(), 10 * 48000);

    ASSERT_TRUE (longFile.deleteFile());
    EXPECT_EQ (library->roomIr (importedIrId (longFile), rate), longIr) << "the second request reads nothing";
}

TEST (RoomLibrary, NonFiniteSamplesOfAnImportedRoomAreMeasuredAndPlayedAsSilence)
{
    LibraryFixture fixture;
    auto library = fixture.open();
    const auto file = fixture.temp / "nan room.wav";
    auto room = rev::testing::decayingNoiseRoom (packRate, 0.5, 0.3, 11, 0, 2);
    room.setSample (0, 100, std::numeric_limits<float>::quiet_NaN());
    room.setSample (1, 2000, std::numeric_limits<float>::infinity());
    // JUCE writes 32-bit WAV as floating point, so NaN and infinity survive in the file. The
    // integer samples of a 16-bit file can't hold them.
    writeAudio (file, room, packRate, juce::WavAudioFormat(), 32);

    const auto* entry = library->importFile (file);
    ASSERT_NE (entry, nullptr);
    for (float measure : { entry->length, entry->rt60, entry->predelayMs, entry->brightness, entry->spread })
        EXPECT_TRUE (std::isfinite (measure)) << measure;
    // Zero is finite too, so this rules out a measurement that gave up at the first bad sample.
    EXPECT_GT (entry->brightness, 0.0f);
    for (float value : entry->envelope)
        EXPECT_TRUE (std::isfinite (value));
    for (float value : entry->features)
        EXPECT_TRUE (std::isfinite (value));

    double rate = 0.0;
    const auto ir = library->roomIr (entry->id, rate);
    ASSERT_NE (ir, nullptr);
    EXPECT_EQ (ir->getSample (0, 100), 0.0f);
    EXPECT_EQ (ir->getSample (1, 2000), 0.0f);
    // The neighbour keeps its exact value: only the bad sample itself is silenced, not the stretch
    // around it.
    EXPECT_EQ (ir->getSample (0, 101), room.getSample (0, 101));
}

TEST (RoomLibrary, AFileIdIsOpenedOnlyWhenItNamesARegularAudioFileOfBoundedSize)
{
    LibraryFixture fixture;
    auto library = fixture.open();
    const auto& temp = fixture.temp;
    const auto path = [&] (const char* name)
    { return (temp / name).getFullPathName(); };

    writeWav (temp / "room.wav", 0.2);
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
    // library has to refuse it without waiting.
    ASSERT_EQ (::mkfifo (path ("fifo.wav").toRawUTF8(), 0600), 0);
    ASSERT_TRUE ((temp / "folder.wav").createDirectory());
    // Two links that point at each other never lead to a file.
    ASSERT_EQ (::symlink (path ("loopB.wav").toRawUTF8(), path ("loopA.wav").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (path ("loopA.wav").toRawUTF8(), path ("loopB.wav").toRawUTF8()), 0);
    writeWav (temp / "huge.wav", 0.2);
    // Grows a valid WAV to exactly the limit, so a file of that size is already too large. The
    // header is intact, which leaves the size as the reason to refuse it.
    ASSERT_EQ (::truncate (path ("huge.wav").toRawUTF8(), RoomLibrary::importedFileSizeLimitBytes), 0) << "sparse";
    // Starts with the four letters of a WAV header, but no audio format can read what follows.
    ASSERT_TRUE ((temp / "notes.txt").replaceWithText ("RIFF but not really"));

    struct Case
    {
        const char* label;
        juce::String id;
    };
    // Reading /dev/zero would never reach an end. The relative and the empty path name no definite
    // file, so they are refused whatever the working folder is.
    const Case refused[] = {
        { "a FIFO", "file:" + path ("fifo.wav") },
        { "a folder", "file:" + path ("folder.wav") },
        { "a symbolic-link loop", "file:" + path ("loopA.wav") },
        { "a file of 512 MiB", "file:" + path ("huge.wav") },
        { "a character device", "file:/dev/zero" },
        { "a file that isn't audio", "file:" + path ("notes.txt") },
        { "a relative path", "file:room.wav" },
        { "no path", "file:" },
        { "a missing file", "file:" + path ("missing.wav") },
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE (c.label);
        double rate = 1.0;
        EXPECT_EQ (library->entryFor (c.id), nullptr);
        EXPECT_EQ (library->importedEntry (c.id), nullptr);
        EXPECT_EQ (library->roomIr (c.id, rate), nullptr);
        EXPECT_EQ (rate, 1.0);
        // juce::File expects an absolute path, so the relative and the empty id are tried only as
        // ids.
        if (c.id.startsWith ("file:/"))
        {
            EXPECT_EQ (library->importFile (juce::File (c.id.fromFirstOccurrenceOf ("file:", false, false))), nullptr);
        }
    }
    EXPECT_TRUE (library->importedIds().isEmpty());

    // A link to a regular file, or audio under another extension, is still a room.
    ASSERT_EQ (::symlink (path ("room.wav").toRawUTF8(), path ("link.wav").toRawUTF8()), 0);
    // The content decides and not the extension, so the same WAV data under .bin still plays.
    ASSERT_TRUE ((temp / "room.wav").copyFileTo (temp / "room.bin"));
    double rate = 0.0;
    EXPECT_NE (library->roomIr ("file:" + path ("link.wav"), rate), nullptr);
    EXPECT_NE (library->roomIr ("file:" + path ("room.bin"), rate), nullptr);
}

TEST (ImpulseResponseCache, KeepsAt64MiBWhileItHoldsMoreThanOneAndAlwaysTheNewest)
{
    // A frame of two floats takes 8 bytes, so 131072 frames make 1 MiB.
    constexpr int mebibyteFrames = 1024 * 1024 / 8; // two channels of floats
    const auto buffer = [] (int mebibytes)
    { return std::make_shared<const juce::AudioBuffer<float>> (2, mebibytes * mebibyteFrames); };

    detail::ImpulseResponseCache cache;
    cache.insert ("fifty", buffer (50), 48000.0);
    cache.insert ("twenty", buffer (20), 44100.0);
    EXPECT_FALSE (cache.find ("fifty").has_value()) << "50 + 20 MiB is over the limit";
    ASSERT_TRUE (cache.find ("twenty").has_value());
    EXPECT_EQ (cache.find ("twenty")->sampleRate, 44100.0);
    EXPECT_EQ (cache.bytes(), 20u * 1024 * 1024);

    // At 80 MiB this room exceeds the limit alone. The older entry goes, but the newest is kept,
    // since otherwise a large room would have to be decoded again at each request.
    cache.insert ("eighty", buffer (80), 48000.0);
    EXPECT_EQ (cache.size(), 1) << "the newest stays, alone";
    EXPECT_TRUE (cache.find ("eighty").has_value());

    detail::ImpulseResponseCache ordered;
    ordered.insert ("a", buffer (30), 48000.0);
    ordered.insert ("b", buffer (30), 48000.0);
    // A lookup counts as use. It makes "a" newer than "b", so when "c" raises the total from 60 to
    // 70 MiB, "b" goes and 40 MiB remain.
    ASSERT_TRUE (ordered.find ("a").has_value());
    ordered.insert ("c", buffer (10), 48000.0);
    EXPECT_FALSE (ordered.find ("b").has_value()) << "the least recently used goes first";
    EXPECT_TRUE (ordered.find ("a").has_value());
    EXPECT_EQ (ordered.bytes(), 40u * 1024 * 1024);

    // A buffer without samples is not stored, and inserting it pushes nothing out: "a" and "c"
    // stay.
    ordered.insert ("empty", std::make_shared<const juce::AudioBuffer<float>>(), 48000.0);
    EXPECT_FALSE (ordered.find ("empty").has_value());
    EXPECT_EQ (ordered.size(), 2);
}
} // namespace rev
