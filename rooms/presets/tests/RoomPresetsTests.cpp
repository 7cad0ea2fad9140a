/*
 * Checks RoomPresetStore through real files in a temporary folder: the round trip of a preset,
 * what a scan skips, naming, renaming, trashing and the browser rows. Each test gets its own
 * folder, library and store, so nothing carries over between tests. The store scans at first use
 * and after its own changes; files that a test writes by hand must therefore be in place before
 * the first call that lists or finds presets. Results are checked both through the store and by
 * the file names on disk, since a leftover or overwritten file may not show in the list alone.
 */
#include "rooms/presets/RoomPresets.h"

#include "core/settings/SettingsFile.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/tests/RoomTestSignals.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace rev
{
namespace
{
/** A store over a preset folder of its own and a library without a pack. */
class RoomPresets : public ::testing::Test
{
protected:
    juce::File folder() const { return juce::File (temp / "Room Presets"); }

    // The default room need not exist in the library: saving only asks that the room isn't empty,
    // and the library is consulted for browser rows alone.
    RoomPreset preset (const juce::String& name, const juce::String& room = "Halls/Piano Hall") const
    {
        RoomPreset made;
        made.name = name;
        made.room = room;
        return made;
    }

    /** The files in the folder, sorted ignoring case. */
    std::vector<std::string> fileNames() const
    {
        return rev::testing::sortedFileNames (folder());
    }

    // Not const, because presets() may have to scan first.
    std::vector<std::string> names()
    {
        std::vector<std::string> listed;
        for (const auto& p : store.presets())
            listed.push_back (p.name.toStdString());
        return listed;
    }

    // Makes the folder itself, since the store does so only at its first scan. A failed assertion
    // ends this helper but not the test that called it.
    void writeText (const juce::String& fileName, const juce::String& text) const
    {
        folder().createDirectory();
        ASSERT_TRUE (folder().getChildFile (fileName).replaceWithText (text));
    }

    // The order of these members matters: the paths of all that follow come from temp, the library
    // is built on the settings, and the store keeps a reference to the library. Destruction runs
    // the other way, so the folder outlives its users.
    rev::testing::TempDir temp{ "corvane-room-presets" };
    SettingsFile settings{ juce::File (temp / "Corvane.settings") };
    RoomLibrary library{ settings, juce::File (temp / "no pack") };
    RoomPresetStore store{ library, folder() };
};

TEST_F (RoomPresets, APresetRoundTripsThroughItsFile)
{
    auto saved = preset ("Vocal hall");
    // Given in the order of roomPresetControls(), where reverse (15) stands before duck (14), so
    // the values can be compared by position. The numbers are exact in binary, which allows
    // comparison without a tolerance.
    saved.values = { { 5, 12.5f }, { 7, 150.0f }, { 15, 1.0f }, { 14, 33.0f } };
    saved.roomEq[0] = usedEqBand (EqType::highCut, 6000.0f, 0.0f, 0.7071f, 12);
    saved.partEq[0] = usedEqBand (EqType::bell, 350.0f, -4.0f, 1.0f, 24, EqRole::none, false);
    saved.tattack = -20.0f;
    saved.tsustain = 45.5f;
    ASSERT_TRUE (store.save (saved));

    ASSERT_EQ (store.presets().size(), 1u);
    const auto* read = store.find ("Vocal hall");
    ASSERT_NE (read, nullptr);
    EXPECT_EQ (read->room, "Halls/Piano Hall");
    ASSERT_EQ (read->values.size(), 4u);
    // Values come back in the order of the control list: predelay, decay, reverse, duck.
    const std::pair<int, float> expected[] = { { 5, 12.5f }, { 7, 150.0f }, { 15, 1.0f }, { 14, 33.0f } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (read->values[i].index, expected[i].first);
        EXPECT_EQ (read->values[i].value, expected[i].second);
    }
    EXPECT_TRUE (sameEqBands (read->roomEq, saved.roomEq));
    EXPECT_TRUE (sameEqBands (read->partEq, saved.partEq));
    EXPECT_EQ (read->tattack, -20.0f);
    EXPECT_EQ (read->tsustain, 45.5f);
    // The saved preset had no file set; the scan filled it in.
    EXPECT_EQ (read->file, folder().getChildFile ("Vocal hall.corvaneroom"));
    // find() takes the name letter by letter, while contains() ignores case.
    EXPECT_EQ (store.find ("vocal hall"), nullptr);
    EXPECT_TRUE (store.contains ("vocal HALL"));

    // The attributes stand in the order in which writeRoomPreset sets them, so the version comes
    // first.
    const auto text = read->file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<CORVANEROOMPRESET version=\"1\" name=\"Vocal hall\""))
        << text;
    const auto tree = writeRoomPreset (saved);
    // Both EQs have the type EQ; only the PARTEQ around the second one tells the part's EQ from
    // the room's.
    ASSERT_EQ (tree.getNumChildren(), 3);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "PARAMS");
    EXPECT_EQ (tree.getChild (1).getType().toString(), "EQ");
    EXPECT_EQ (tree.getChild (2).getChild (0).getType().toString(), "EQ");
}

TEST_F (RoomPresets, TheScanSkipsWhatIsNoPresetAndReadsTolerantly)
{
    // Three files are skipped, for a root in lower case, an empty room and XML that breaks off.
    // The other two are listed even though their parameters are bad or missing.
    writeText ("lower.corvaneroom", "<corvaneroompreset name=\"lower\" room=\"Halls/A\"/>");
    writeText ("no room.corvaneroom", "<CORVANEROOMPRESET name=\"no room\" room=\"\"/>");
    writeText ("broken.corvaneroom", "<CORVANEROOMPRESET name=");
    writeText ("bad numbers.corvaneroom",
               "<CORVANEROOMPRESET name=\"bad\" room=\"Halls/A\"><PARAMS decay=\"1e9999999\" size=\"120\" tattack=\"nan\"/></CORVANEROOMPRESET>");
    writeText ("bare.corvaneroom", "<CORVANEROOMPRESET name=\"bare\" room=\"Rooms/B\"/>");

    EXPECT_EQ (names(), (std::vector<std::string>{ "bad", "bare" }));
    const auto* bare = store.find ("bare");
    ASSERT_NE (bare, nullptr);
    EXPECT_TRUE (bare->values.empty());
    EXPECT_EQ (bare->tattack, 0.0f);
    EXPECT_EQ (bare->tsustain, 0.0f);

    const auto* bad = store.find ("bad");
    ASSERT_NE (bad, nullptr);
    // The decay is too large for a finite number and is left out, while size, row 6, survives
    // beside it. The "nan" becomes the fallback 0, so one bad number costs only itself and not the
    // preset.
    ASSERT_EQ (bad->values.size(), 1u);
    EXPECT_EQ (bad->values[0].index, 6);
    EXPECT_EQ (bad->tattack, 0.0f);
}

TEST_F (RoomPresets, TheScanSkipsANameThatIsNotUtf8AndAFifoWithoutWaiting)
{
    writeText ("bare.corvaneroom", "<CORVANEROOMPRESET name=\"bare\" room=\"Rooms/B\"/>");
    const auto raw = folder().getFullPathName().toStdString();
    // The content is a valid preset with another name, so "latin" would appear in the list if the
    // file were read.
    rev::testing::writeFile (raw + "/Voil\xE0.corvaneroom", "<CORVANEROOMPRESET name=\"latin\" room=\"Rooms/B\"/>");
    rev::testing::makeFifo (raw + "/fifo.corvaneroom");

    std::vector<std::string> listed;
    // A read of the FIFO could block for good, as nothing writes to it; the time limit turns that
    // into a failure.
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { listed = names(); }));
    EXPECT_EQ (listed, (std::vector<std::string>{ "bare" }));
}

TEST_F (RoomPresets, NamesAreInNaturalOrderAndFreeNamesCountUp)
{
    for (const auto* name : { "Hall (User 10)", "Hall (User 2)", "hall" })
        ASSERT_TRUE (store.save (preset (name)));
    EXPECT_EQ (names(), (std::vector<std::string>{ "hall", "Hall (User 2)", "Hall (User 10)" }));

    // The plain form is still free, although 2 and 10 are taken, and it is tried before the
    // numbers.
    EXPECT_EQ (store.suggestName ("Hall"), "Hall (User)");
    ASSERT_TRUE (store.save (preset ("Hall (User)")));
    // "Hall (User)" and "Hall (User 2)" are now taken, so 3 is the first free number; the 10
    // further on plays no part. The spaces around the room name are trimmed.
    EXPECT_EQ (store.suggestName ("  Hall "), "Hall (User 3)");
    EXPECT_EQ (store.suggestName ("   "), "Room (User)");

    ASSERT_TRUE (store.remove ("Hall (User)"));
    ASSERT_TRUE (store.remove ("Hall (User 2)"));
    // Blocks "Hall (User)" although the letter case differs, so the count moves on to 2, which was
    // freed above.
    ASSERT_TRUE (store.save (preset ("hall (user)")));
    EXPECT_EQ (store.suggestName ("Hall"), "Hall (User 2)");
}

TEST_F (RoomPresets, SavingNeedsANameAndARoomAndKeepsOtherPresetsOfOneFileName)
{
    EXPECT_FALSE (store.save (preset ("   ")));
    EXPECT_FALSE (store.save (preset ("Hall", "")));

    ASSERT_TRUE (store.save (preset ("a:b", "Halls/A")));
    ASSERT_TRUE (store.save (preset ("ab", "Halls/B")));
    // Nothing legal is left of this name, so its file gets the fallback name "Preset".
    ASSERT_TRUE (store.save (preset ("???")));
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "ab 2.corvaneroom", "ab.corvaneroom", "Preset.corvaneroom" }));

    // Saving a preset again replaces its own file and no other.
    ASSERT_TRUE (store.save (preset ("ab", "Halls/C")));
    ASSERT_TRUE (store.save (preset ("a:b", "Halls/D")));
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "ab 2.corvaneroom", "ab.corvaneroom", "Preset.corvaneroom" }));
    // Each preset must have its own new room. Had one save gone to the other's file, the file
    // names alone would look the same.
    EXPECT_EQ (store.find ("ab")->room, "Halls/C");
    EXPECT_EQ (store.find ("a:b")->room, "Halls/D");

    // Once a:b is gone, ab moves into ab.corvaneroom and its old file goes.
    ASSERT_TRUE (store.remove ("a:b"));
    // The plain name is tried first and is free now, so the preset is written there. The list from
    // before the write still knows "ab 2", which holds the same preset name and is deleted.
    ASSERT_TRUE (store.save (preset ("ab", "Halls/E")));
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "ab.corvaneroom", "Preset.corvaneroom" }));
    EXPECT_EQ (store.find ("ab")->room, "Halls/E");
}

TEST_F (RoomPresets, RenamingMovesThePresetToItsNewFile)
{
    ASSERT_TRUE (store.save (preset ("Hall", "Halls/A")));
    ASSERT_TRUE (store.save (preset ("b")));

    // The only preset with this name ignoring case is the one being renamed, so it doesn't count
    // as taken. Where letter case matters on disk, the old file must go as a separate step.
    EXPECT_TRUE (store.rename ("Hall", "hall"));
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "b.corvaneroom", "hall.corvaneroom" }));
    EXPECT_EQ (names(), (std::vector<std::string>{ "b", "hall" }));
    EXPECT_EQ (store.find ("hall")->room, "Halls/A");

    // Refused because "b" holds the name ignoring case; the blank name and the missing preset fail
    // before that test.
    EXPECT_FALSE (store.rename ("hall", "B"));
    EXPECT_FALSE (store.rename ("hall", "   "));
    EXPECT_FALSE (store.rename ("missing", "other"));
    // The same name succeeds at once, without a write.
    EXPECT_TRUE (store.rename ("hall", "hall"));

    EXPECT_TRUE (store.rename ("hall", "  Big hall  "));
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "b.corvaneroom", "Big hall.corvaneroom" }));
    EXPECT_EQ (store.find ("Big hall")->room, "Halls/A");
}

TEST_F (RoomPresets, RenamingNeverOverwritesAPresetOfTheSameFileName)
{
    ASSERT_TRUE (store.save (preset ("a:b", "Halls/A")));
    ASSERT_TRUE (store.save (preset ("x", "Halls/X")));
    // "ab.corvaneroom" holds "a:b", which is neither the old nor the new name of this preset, so
    // it is kept and "ab 2" is taken. The file of "x" goes.
    EXPECT_TRUE (store.rename ("x", "ab"));
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "ab 2.corvaneroom", "ab.corvaneroom" }));
    EXPECT_EQ (store.find ("a:b")->room, "Halls/A");
    EXPECT_EQ (store.find ("ab")->room, "Halls/X");

    // A preset renamed to a name of its own file keeps that one file.
    EXPECT_TRUE (store.rename ("a:b", "a?b"));
    // Both names map to "ab", and the file there holds the old name, so it is written over. Old
    // and new file are then the same one, and rename() must not delete it.
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "ab 2.corvaneroom", "ab.corvaneroom" }));
    EXPECT_EQ (store.find ("a?b")->room, "Halls/A");
}

TEST_F (RoomPresets, RemovingMovesTheFileToTheTrashOrReportsWhyNot)
{
    ASSERT_TRUE (store.save (preset ("Hall")));
    // A copy of the path, as the preset it comes from is gone after the next rescan.
    const auto file = store.find ("Hall")->file;
    EXPECT_FALSE (store.remove ("hall"));

    const auto blocked = juce::File (temp / "blocked");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    {
        // The variable names a plain file, so no Trash can be made below it. The move fails, and
        // the rescan that follows still finds the preset because its file stayed.
        const rev::testing::ScopedEnvironmentVariable dataHome ("XDG_DATA_HOME", blocked.getFullPathName().toRawUTF8());
        EXPECT_FALSE (store.remove ("Hall"));
        EXPECT_TRUE (file.existsAsFile());
        EXPECT_NE (store.find ("Hall"), nullptr);
    }

    // A data folder inside the temporary one, so the removed file doesn't end up in a Trash
    // outside the test.
    const auto trash = juce::File (temp / "data").getChildFile ("Trash");
    const rev::testing::ScopedEnvironmentVariable dataHome ("XDG_DATA_HOME", trash.getParentDirectory().getFullPathName().toRawUTF8());
    EXPECT_TRUE (store.remove ("Hall"));
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (store.find ("Hall"), nullptr);
    EXPECT_TRUE (trash.getChildFile ("files/Hall.corvaneroom").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/Hall.corvaneroom.trashinfo").existsAsFile());
}

TEST_F (RoomPresets, BrowserRowsShowPresetsLikeTheirRooms)
{
    const auto wav = juce::File (temp / "My Plate.wav");
    {
        // The inner block closes the writer, and with it the file, before the library is asked
        // about it.
        const auto samples = rev::testing::decayingNoiseRoom (48000.0, 0.3, 0.2, 3, 0, 2);
        auto stream = wav.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        // Once made, the writer owns the stream. Releasing it before the null check would leak it
        // on failure, and not releasing it would delete it twice.
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
    }
    ASSERT_TRUE (store.save (preset ("Bright Plate", importedIrId (wav))));
    // This room's file doesn't exist, and the room of the next preset would need a pack, which
    // this library lacks. Both are saved, but neither gets a row.
    ASSERT_TRUE (store.save (preset ("Gone", importedIrId (juce::File (temp / "gone.wav")))));
    ASSERT_TRUE (store.save (preset ("Catalogue", "Halls/Piano Hall")));

    const auto& rows = store.browserRows();
    ASSERT_EQ (rows.size(), 1u);
    EXPECT_EQ (rows[0].id, "preset:Bright Plate");
    EXPECT_EQ (rows[0].name, "Bright Plate");
    // The path still comes from the room's own entry; the id, the name and the search text are the
    // preset's.
    EXPECT_EQ (rows[0].path, wav.getFullPathName());
    EXPECT_TRUE (rows[0].searchText.startsWith ("bright plate ")) << rows[0].searchText;
    EXPECT_TRUE (rows[0].searchText.endsWith (" preset user")) << rows[0].searchText;
    // Having no row doesn't remove a preset from the store.
    EXPECT_NE (store.find ("Gone"), nullptr);

    // A new preset on the same room gets its row at the next call.
    ASSERT_TRUE (store.save (preset ("Another Plate", importedIrId (wav))));
    // The save rescanned, which marked the rows stale, so this call rebuilds them. It returns the
    // same vector as before, now in the order of the preset names.
    const auto& more = store.browserRows();
    ASSERT_EQ (more.size(), 2u);
    EXPECT_EQ (more[0].id, "preset:Another Plate");
    EXPECT_EQ (more[1].id, "preset:Bright Plate");
}
} // namespace
} // namespace rev
