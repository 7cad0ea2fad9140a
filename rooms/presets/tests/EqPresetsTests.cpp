/*
 * Checks the built-in EQ presets against a fixed table, and the saving, listing, matching and
 * trashing of user presets through real files. The tests share the per-user preset folder and the
 * Trash under XDG_DATA_HOME, so the fixture empties both and rereads the preset list before each
 * test. Most tests save presets and then look at the result from two sides: the file names on disk
 * and the presets read back from them. Pointers to user presets lead into the list that
 * userEqPresets() keeps, so they are fetched after the save they depend on.
 */
#include "rooms/presets/EqPresets.h"

#include "core/settings/DataFolders.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/ScopedFileSizeLimit.h"
#include "testing/TestFiles.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace rev
{
namespace
{
/** Every test starts with an empty preset folder and an empty Trash. */
class EqPresets : public ::testing::Test
{
protected:
    // XDG_DATA_HOME must name a folder meant for tests, because the whole Trash below it is
    // deleted. The reread comes last, once the files are gone, so that presets of an earlier test
    // don't stay in the list and match.
    void SetUp() override
    {
        eqPresetFolder().deleteRecursively();
        trashFolder().deleteRecursively();
        userEqPresets (true);
    }

    // Reads the variable at each call, so the result follows a test that changes it for a while.
    static juce::File trashFolder() { return juce::File (juce::String (std::getenv ("XDG_DATA_HOME"))).getChildFile ("Trash"); }

    /** The files in the preset folder, sorted ignoring case. */
    static std::vector<std::string> fileNames()
    {
        return rev::testing::sortedFileNames (eqPresetFolder());
    }

    /** The names of the user presets, in their listed order. */
    static std::vector<std::string> userNames()
    {
        std::vector<std::string> names;
        for (const auto& preset : loadUserEqPresets())
            names.push_back (preset.name.toStdString());
        return names;
    }

    // Rereads the folder, so a preset saved just before is found. The pointer leads into the kept
    // list and is good until that list is read again; null when no preset has exactly this name.
    static const EqPreset* userPreset (const juce::String& name)
    {
        for (const auto& preset : userEqPresets (true))
            if (preset.name == name)
                return &preset;
        return nullptr;
    }
};

// Fills the first slots and leaves the others flat. The list must not be longer than EqBands, as
// the copy has no bound of its own.
EqBands bandsOf (std::initializer_list<EqBand> list)
{
    EqBands bands = flatEqBands();
    std::copy (list.begin(), list.end(), bands.begin());
    return bands;
}

// This curve and otherBands differ in their bands, so a test that saves both can tell which of
// them a file holds.
const EqBands someBands = bandsOf ({ usedEqBand (EqType::lowCut, 180.0f, 0.0f, 0.7071f, 24),
                                     usedEqBand (EqType::bell, 2400.0f, -2.5f, 1.3f, 24, EqRole::none, false) });

const EqBands otherBands = bandsOf ({ usedEqBand (EqType::highShelf, 9000.0f, 3.0f, 0.7f, 24) });

struct TableBand
{
    EqType type;
    float frequencyHz, gainDb, q;
    int slope;
};

constexpr auto lc = EqType::lowCut, hc = EqType::highCut, pk = EqType::bell, hs = EqType::highShelf;

// One expected preset. The name is UTF-8 text, and the bands stand in slot order from the first
// slot.
struct TableRow
{
    const char* group;
    const char* name;
    std::vector<TableBand> bands;
};

TEST_F (EqPresets, TheTwentyBuiltInPresetsAreTheTable)
{
    // The order counts, since presets are compared by position. The name with the dash is split
    // into two literals because a hex escape takes every hex digit that follows: unsplit, the "10"
    // would become part of the last escape.
    const TableRow table[] = {
        { "Clean up", "Light low cut", { { lc, 100, 0, 0.7071f, 12 } } },
        { "Clean up", "Clean low end", { { lc, 200, 0, 0.7071f, 12 } } },
        { "Clean up", "Keep kick and bass clear", { { lc, 300, 0, 0.7071f, 24 } } },
        { "Clean up", "Clear the mud", { { lc, 120, 0, 0.7071f, 12 }, { pk, 350, -4, 1, 24 } } },
        { "Clean up", "Classic 600 Hz\xe2\x80\x93"
                      "10 kHz",
          { { lc, 600, 0, 0.7071f, 12 }, { hc, 10000, 0, 0.7071f, 12 } } },
        { "Clean up", "Classic, darker", { { lc, 600, 0, 0.7071f, 12 }, { hc, 6000, 0, 0.7071f, 12 } } },
        { "Space and tone", "Out of the vocal's way", { { pk, 1800, -4, 1, 24 } } },
        { "Space and tone", "Soften the esses", { { pk, 6500, -6, 1.4f, 24 } } },
        { "Space and tone", "Darker, further back", { { hs, 4000, -6, 0.7f, 24 } } },
        { "Space and tone", "Bright and airy", { { lc, 200, 0, 0.7071f, 12 }, { pk, 6500, -3, 2, 24 }, { hs, 10000, 4, 0.7f, 24 } } },
        { "Per part", "Vocals", { { lc, 200, 0, 0.7071f, 12 }, { pk, 2000, -3, 1, 24 }, { hs, 7500, -3, 0.7f, 24 } } },
        { "Per part", "Drums", { { lc, 250, 0, 0.7071f, 24 }, { hs, 7000, -3, 0.7f, 24 } } },
        { "Per part", "Drums, dark", { { lc, 300, 0, 0.7071f, 24 }, { hc, 4000, 0, 0.7071f, 12 } } },
        { "Per part", "Bass", { { lc, 600, 0, 0.7071f, 24 }, { hs, 6000, 2, 0.7f, 24 } } },
        { "Per part", "Guitar", { { lc, 250, 0, 0.7071f, 12 }, { pk, 2500, -3, 1, 24 }, { hc, 8000, 0, 0.7071f, 12 } } },
        { "Per part", "Piano", { { lc, 200, 0, 0.7071f, 12 }, { pk, 450, -3, 1, 24 }, { hc, 9000, 0, 0.7071f, 12 } } },
        { "Character", "Warm plate", { { lc, 180, 0, 0.7071f, 12 }, { hc, 5000, 0, 0.7071f, 12 } } },
        { "Character", "Old digital", { { hc, 10000, 0, 0.7071f, 48 } } },
        { "Character", "Vintage dark", { { lc, 150, 0, 0.7071f, 12 }, { hc, 3500, 0, 0.7071f, 24 } } },
        { "Character", "Telephone", { { lc, 300, 0, 0.7071f, 24 }, { hc, 3400, 0, 0.7071f, 24 }, { pk, 1200, 4, 1.4f, 24 } } },
    };

    const auto& presets = factoryEqPresets();
    // Stops the test on a different count, since the loop indexes the table by the preset's
    // position.
    ASSERT_EQ (presets.size(), std::size (table));
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        const auto& row = table[i];
        SCOPED_TRACE (row.name);
        // Converted explicitly as UTF-8, because one name holds a character outside ASCII.
        EXPECT_EQ (preset.name, juce::String (juce::CharPointer_UTF8 (row.name)));
        EXPECT_EQ (preset.group, row.group);
        EXPECT_TRUE (preset.description.isNotEmpty());
        EXPECT_TRUE (preset.isFactory);
        EXPECT_EQ (preset.file, juce::File());

        // Slots past the row's bands stay flat, so a preset with an extra band fails the
        // comparison.
        auto expected = flatEqBands();
        for (size_t b = 0; b < row.bands.size(); ++b)
        {
            const auto& band = row.bands[b];
            expected[b] = usedEqBand (band.type, band.frequencyHz, band.gainDb, band.q, band.slope);
        }
        EXPECT_TRUE (sameEqBands (preset.bands, expected));
        // Compares addresses: the match must be this very preset. If two built-ins had the same
        // curve, one of them would get the other's address and fail here.
        EXPECT_EQ (matchingEqPreset (expected), &preset);
    }
    EXPECT_EQ (presets[0].description, "Takes rumble out of the room, keeps its warmth");
    EXPECT_EQ (presets[19].description, "A thin, boxy phone-line room");
}

TEST_F (EqPresets, ASavedPresetReadsBackWithItsBandsUnderItsTrimmedName)
{
    // Spaces and the tab are trimmed at both ends, while the space inside the name stays, in the
    // file name as well.
    const auto file = saveUserEqPreset ("  Vocal air \t", someBands);
    EXPECT_EQ (file, eqPresetFolder().getChildFile ("Vocal air.corvaneeq"));

    const auto presets = loadUserEqPresets();
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].name, "Vocal air");
    EXPECT_EQ (presets[0].group, "Your presets");
    EXPECT_TRUE (presets[0].description.isEmpty());
    EXPECT_FALSE (presets[0].isFactory);
    EXPECT_EQ (presets[0].file, file);
    EXPECT_TRUE (sameEqBands (presets[0].bands, someBands));

    // Parsed without the preset reader, to pin the format on disk itself: the root's letter case,
    // the version, and a declaration that ends in CR LF.
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "CORVANEEQPRESET");
    EXPECT_EQ (xml->getStringAttribute ("version"), "1");
    EXPECT_TRUE (file.loadFileAsString().startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
}

TEST_F (EqPresets, FileNamesAreLegalAndBlankNamesWriteNothing)
{
    EXPECT_EQ (saveUserEqPreset ("a/b:c", someBands).getFileName(), "abc.corvaneeq");
    EXPECT_EQ (saveUserEqPreset ("???", someBands).getFileName(), "EQ preset.corvaneeq");
    // A blank name gives an empty File instead of the fallback name, which is only for names made
    // up of illegal characters.
    EXPECT_EQ (saveUserEqPreset ("   ", someBands), juce::File());
    EXPECT_EQ (saveUserEqPreset ("", someBands), juce::File());
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "abc.corvaneeq", "EQ preset.corvaneeq" }));
    EXPECT_EQ (userNames(), (std::vector<std::string>{ "???", "a/b:c" }));
}

TEST_F (EqPresets, NamesThatShareAFileNameKeepTheirOwnFiles)
{
    // Both names map to "ab". The first save takes the plain file, and the second finds another
    // preset in it and moves on to "ab 2".
    const auto first = saveUserEqPreset ("a:b", someBands);
    const auto second = saveUserEqPreset ("ab", otherBands);
    EXPECT_EQ (first.getFileName(), "ab.corvaneeq");
    EXPECT_EQ (second.getFileName(), "ab 2.corvaneeq");

    // Saving a preset again replaces its own file, wherever the free name put it.
    EXPECT_EQ (saveUserEqPreset ("a:b", otherBands), first);
    // The plain file is tried first again, but it holds "a:b", so the search goes on to "ab 2",
    // which holds "ab" and may be replaced.
    EXPECT_EQ (saveUserEqPreset ("ab", someBands), second);
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "ab 2.corvaneeq", "ab.corvaneeq" }));

    // The curves were swapped by the second round of saves, so each preset must now show the other
    // one's first curve.
    const auto presets = loadUserEqPresets();
    ASSERT_EQ (presets.size(), 2u);
    EXPECT_EQ (presets[0].name, "a:b");
    EXPECT_TRUE (sameEqBands (presets[0].bands, otherBands));
    EXPECT_EQ (presets[1].name, "ab");
    EXPECT_TRUE (sameEqBands (presets[1].bands, someBands));
}

TEST_F (EqPresets, ANameInAnotherLetterCaseReplacesTheOldPresetOnceTheNewFileIsIn)
{
    saveUserEqPreset ("Vocal air", someBands);
    // Where the file system tells letter case apart, this save makes a second file. One name left
    // in the folder then means that the old file was removed and not merely overwritten.
    const auto file = saveUserEqPreset ("vocal AIR", otherBands);
    EXPECT_EQ (file.getFileName(), "vocal AIR.corvaneeq");
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "vocal AIR.corvaneeq" }));
    EXPECT_EQ (userNames(), (std::vector<std::string>{ "vocal AIR" }));
}

TEST_F (EqPresets, AFailedSaveLeavesEveryPresetInPlace)
{
    const auto file = saveUserEqPreset ("Vocal air", someBands);
    // The text is kept for comparison, since a file that was cut short would still be there under
    // the same name.
    const auto before = file.loadFileAsString();
    {
        // Both ways of saving must fail under the limit: one would replace "Vocal air" by a file
        // in other letter case, the other would write over its own file. The block ends the limit
        // before the results are checked.
        const rev::testing::ScopedFileSizeLimit limit (16);
        EXPECT_EQ (saveUserEqPreset ("vocal AIR", otherBands), juce::File());
        EXPECT_EQ (saveUserEqPreset ("Vocal air", otherBands), juce::File());
    }
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (fileNames(), (std::vector<std::string>{ "Vocal air.corvaneeq" }));
}

TEST_F (EqPresets, ForeignFilesAreSkippedAndANamelessPresetTakesItsFileName)
{
    // Each file but one fails for its own reason: another root element, text that is no XML, a
    // document type with an entity, or another extension.
    const auto folder = eqPresetFolder();
    folder.getChildFile ("other.corvaneeq").replaceWithText ("<?xml version=\"1.0\"?>\n<PRESET name=\"x\"/>\n");
    folder.getChildFile ("broken.corvaneeq").replaceWithText ("not xml at all");
    folder.getChildFile ("entity.corvaneeq").replaceWithText ("<!DOCTYPE a [<!ENTITY e \"x\">]><CORVANEEQPRESET name=\"&e;\"/>");
    // The one that counts: its root is in lower case and has no name, so the name comes from the
    // file. Only the last extension is cut, which leaves "My curve.v2" with its inner dot.
    folder.getChildFile ("My curve.v2.corvaneeq")
        .replaceWithText ("<corvaneeqpreset version=\"1\"><EQ><BAND used=\"1\" type=\"4\" freq=\"5000\"/></EQ></corvaneeqpreset>");
    folder.getChildFile ("ignored.xml").replaceWithText ("<CORVANEEQPRESET name=\"not a preset file\"/>");

    const auto presets = loadUserEqPresets();
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].name, "My curve.v2");
    EXPECT_TRUE (presets[0].bands[0].used);
    EXPECT_EQ (presets[0].bands[0].type, EqType::highCut);
}

TEST_F (EqPresets, ANameThatIsNotUtf8AndAFifoAreSkippedWithoutWaiting)
{
    saveUserEqPreset ("Vocal air", someBands);
    const auto raw = eqPresetFolder().getFullPathName().toStdString();
    // The lone byte E0 is not valid UTF-8. The content is a copy of a good preset, so if the file
    // were read, "Vocal air" would be listed twice.
    rev::testing::writeFile (raw + "/Voil\xE0.corvaneeq", eqPresetFolder().getChildFile ("Vocal air.corvaneeq").loadFileAsString().toStdString());
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. The listing therefore runs under a time limit, so that a wait shows as a failure.
    rev::testing::makeFifo (raw + "/fifo.corvaneeq");

    std::vector<std::string> names;
    ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                               { names = userNames(); }));
    EXPECT_EQ (names, (std::vector<std::string>{ "Vocal air" }));
}

TEST_F (EqPresets, UserPresetsAreInNaturalOrderIgnoringCase)
{
    // Plain text order would put "Room 10" first, by its capital R and by the 1 before the 2. By
    // value and without case, 2 comes before 10.
    for (const auto* name : { "Room 10", "room 2", "Air" })
        saveUserEqPreset (name, someBands);
    EXPECT_EQ (userNames(), (std::vector<std::string>{ "Air", "room 2", "Room 10" }));
}

TEST_F (EqPresets, MatchingComparesTheCurveWithinItsTolerances)
{
    const auto& cleanLowEnd = factoryEqPresets()[1];
    auto bands = flatEqBands();
    // The band sits in slot 5 here and in slot 0 in the preset, so a match shows that the slot
    // doesn't count.
    bands[5] = cleanLowEnd.bands[0];
    EXPECT_EQ (matchingEqPreset (bands), &cleanLowEnd);

    // 0.1 Hz away from 200 still matches and 1 Hz away doesn't. A Q of 0.7 against 0.7071 is too
    // far off as well.
    bands[5].freq = 200.1f;
    EXPECT_EQ (matchingEqPreset (bands), &cleanLowEnd);
    bands[5].freq = 201.0f;
    EXPECT_EQ (matchingEqPreset (bands), nullptr);

    bands[5].freq = 200.0f;
    bands[5].q = 0.7f;
    EXPECT_EQ (matchingEqPreset (bands), nullptr);
    bands[5].q = 0.7071f;
    // All other values are back at the preset's, so only the switched-off band can prevent the
    // match.
    bands[5].on = false;
    EXPECT_EQ (matchingEqPreset (bands), nullptr);
    EXPECT_FALSE (sameEq (bands, cleanLowEnd.bands));

    // With the same band off on both sides the curves are equal again, still across different
    // slots.
    auto bothOff = cleanLowEnd.bands;
    bothOff[0].on = false;
    EXPECT_TRUE (sameEq (bands, bothOff));
    EXPECT_TRUE (sameEq (flatEqBands(), flatEqBands()));
}

TEST_F (EqPresets, AFlatEqMatchesNothingAndUserPresetsMatchAfterTheBuiltIns)
{
    // Saved as a preset of its own, so a match would be there to find. It must still give null, as
    // must the flat EQ: a curve with no band on matches nothing.
    auto allOff = someBands;
    for (auto& band : allOff)
        band.on = false;
    saveUserEqPreset ("All off", allOff);
    saveUserEqPreset ("Mine", someBands);
    // Brings the two new files into the kept list before the curves are matched.
    userEqPresets (true);
    EXPECT_EQ (matchingEqPreset (allOff), nullptr);
    EXPECT_EQ (matchingEqPreset (flatEqBands()), nullptr);

    const auto* match = matchingEqPreset (someBands);
    ASSERT_NE (match, nullptr);
    EXPECT_EQ (match->name, "Mine");
}

TEST_F (EqPresets, RemovingMovesTheFileToTheTrash)
{
    // Neither a built-in preset nor a default-made one has a file to move.
    EXPECT_FALSE (factoryEqPresets()[0].remove());
    EXPECT_FALSE (EqPreset().remove());

    const auto file = saveUserEqPreset ("Vocal air", someBands);
    const auto* preset = userPreset ("Vocal air");
    ASSERT_NE (preset, nullptr);
    // Copied because the pointer leads into the kept list, while the copy stays usable for the
    // second remove() at the end.
    const auto copy = *preset;
    EXPECT_TRUE (copy.remove());
    EXPECT_FALSE (file.exists());
    EXPECT_TRUE (userNames().empty());

    // The Trash keeps the file under files and a description under info. The description holds the
    // original path with spaces written as %20, which is what a restore goes by.
    const auto trashed = trashFolder().getChildFile ("files/Vocal air.corvaneeq");
    EXPECT_TRUE (trashed.existsAsFile());
    const auto info = trashFolder().getChildFile ("info/Vocal air.corvaneeq.trashinfo").loadFileAsString();
    EXPECT_TRUE (info.contains ("Path=" + juce::String (file.getFullPathName()).replace (" ", "%20") + "\n")) << info;

    // The copy still names its old path, but no file is left there.
    EXPECT_FALSE (copy.remove());
}

TEST_F (EqPresets, ARemovalThatTheTrashRefusesKeepsTheFile)
{
    const auto file = saveUserEqPreset ("Keep me", someBands);
    const auto* preset = userPreset ("Keep me");
    ASSERT_NE (preset, nullptr);

    // A plain file stands where the data folder should be, so no Trash folder can be made below
    // it. The preset and its path are fetched before the variable changes, so only the removal
    // sees the blocked place.
    const auto blockedData = eqPresetFolder().getSiblingFile ("not a folder");
    ASSERT_TRUE (blockedData.replaceWithText ("x"));
    const rev::testing::ScopedEnvironmentVariable dataHome ("XDG_DATA_HOME", blockedData.getFullPathName().toRawUTF8());
    EXPECT_FALSE (preset->remove());
    EXPECT_TRUE (file.existsAsFile());
    blockedData.deleteFile();
}
} // namespace
} // namespace rev
