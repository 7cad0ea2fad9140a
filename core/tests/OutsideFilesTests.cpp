/*
 * Checks how files that other programs may have put in place are listed and read. Names and
 * contents that are not UTF-8, files over a size limit and FIFOs must be refused without an error
 * reaching the caller as anything but an empty result. Opening a FIFO for reading normally blocks
 * until a writer comes, so calls that could hang run inside finishesWithin, and a hang becomes a
 * failed test.
 */
#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "core/settings/SettingsFile.h"
#include "testing/TestFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace rev
{
namespace
{
std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

std::vector<std::string> namesOf (const juce::Array<juce::File>& files)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back (file.getFileName().toStdString());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort (names.begin(), names.end());
    return names;
}

TEST (OutsideFiles, AListingLeavesOutAndLogsANameThatIsNotUtf8)
{
    testing::TempFolder temp;
    testing::writeFile (pathOf (temp / "Hall.env"), "a");
    // The byte E0 starts a three-byte UTF-8 sequence, but a dot follows. The path is joined as a
    // std::string to carry that raw byte to the disk unchanged.
    testing::writeFile (pathOf (temp.get()) + "/Voil\xE0.env", "b");

    const auto found = findChildFiles (temp.get(), juce::File::findFiles, "*.env");
    EXPECT_EQ (namesOf (found), (std::vector<std::string>{ "Hall.env" }));
    // The log is shared by the whole process, so the line is searched for and not expected to
    // stand alone.
    EXPECT_TRUE (recentLogText().contains ("D 0x0B01 1 1")) << recentLogText();
}

TEST (OutsideFiles, AListingFindsKindsPatternsAndHiddenNamesAsJuceDoes)
{
    testing::TempFolder temp;
    for (const auto* name : { "a.env", "b.sending", ".hidden.env", "c.ENV" })
        testing::writeFile (pathOf (temp / name), "x");
    testing::makeFifo (pathOf (temp / "d.env"));
    (temp / "app-1").createDirectory();
    (temp / "app-2.env").createDirectory();

    // A FIFO counts as a file here. A single pattern ignores case and finds c.ENV, while a list of
    // patterns does not; the table keeps this difference because JUCE's own listing is held to the
    // same names below.
    const struct
    {
        int what;
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        { juce::File::findFiles, "*.env", { ".hidden.env", "a.env", "c.ENV", "d.env" } },
        { juce::File::findFiles | juce::File::ignoreHiddenFiles, "*.env", { "a.env", "c.ENV", "d.env" } },
        { juce::File::findFiles, "*.env;*.sending", { ".hidden.env", "a.env", "b.sending", "d.env" } },
        { juce::File::findDirectories, "app-*", { "app-1", "app-2.env" } },
        { juce::File::findFilesAndDirectories, "*.env", { ".hidden.env", "a.env", "app-2.env", "c.ENV", "d.env" } },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (namesOf (findChildFiles (temp.get(), c.what, c.pattern)), c.names) << c.pattern << " " << c.what;
        EXPECT_EQ (namesOf (temp.get().findChildFiles (c.what, false, c.pattern)), c.names) << "JUCE: " << c.pattern;
    }
    EXPECT_TRUE (findChildFiles (temp / "missing", juce::File::findFiles).isEmpty());
}

TEST (OutsideFiles, TextIsReadOnlyFromARegularFileOfUtf8)
{
    testing::TempFolder temp;
    testing::writeFile (pathOf (temp / "bom"), "\xEF\xBB\xBFthreads=2");
    testing::writeFile (pathOf (temp / "latin1"), "Voil\xE0");
    testing::writeFile (pathOf (temp / "cut"), "Caf\xC3");
    // One byte more than the limit of 64 passed below, so the file is refused as a whole and not
    // cut short.
    testing::writeFile (pathOf (temp / "large"), std::string (65, 'x'));
    testing::makeFifo (pathOf (temp / "fifo"));

    EXPECT_EQ (readOutsideText (temp / "bom", 64), juce::String ("threads=2"));
    for (const auto* name : { "latin1", "cut", "large", "fifo", "missing" })
    {
        // Starts with a value, so an empty result can only come from the call itself.
        std::optional<juce::String> text = juce::String ("unset");
        ASSERT_TRUE (testing::finishesWithin ([&]
                                              { text = readOutsideText (temp / name, 64); }))
            << name;
        EXPECT_FALSE (text.has_value()) << name;
    }
}

TEST (OutsideFiles, AStreamSeeksAndReadsAsFarAsTheCheckedFileAndAFifoNeverOpens)
{
    testing::TempFolder temp;
    testing::writeFile (pathOf (temp / "bytes"), "0123456789");
    testing::makeFifo (pathOf (temp / "fifo"));

    RegularFileInputStream stream (temp / "bytes", platform::anyFileSize);
    ASSERT_TRUE (stream.openedOk());
    EXPECT_EQ (stream.getTotalLength(), 10);
    char bytes[16] = {};
    // From position 7 only three of the ten bytes are left, so asking for 16 gives 3. The stream
    // can still seek back after reaching its end.
    ASSERT_TRUE (stream.setPosition (7));
    EXPECT_EQ (stream.read (bytes, 16), 3) << "no read goes past the end";
    EXPECT_EQ (std::string (bytes, 3), "789");
    EXPECT_TRUE (stream.isExhausted());
    ASSERT_TRUE (stream.setPosition (2));
    EXPECT_EQ (stream.read (bytes, 4), 4);
    EXPECT_EQ (std::string (bytes, 4), "2345");
    EXPECT_EQ (stream.getPosition(), 6);

    for (const auto* name : { "fifo", "missing" })
    {
        // Held by pointer so that the constructor, which does the opening, runs inside the time
        // limit.
        std::unique_ptr<RegularFileInputStream> refused;
        ASSERT_TRUE (testing::finishesWithin ([&]
                                              { refused = std::make_unique<RegularFileInputStream> (temp / name, platform::anyFileSize); }))
            << name;
        EXPECT_FALSE (refused->openedOk()) << name;
        EXPECT_EQ (refused->getTotalLength(), 0) << name;
        EXPECT_EQ (refused->read (bytes, 4), 0) << name;
    }
}

TEST (OutsideFiles, AFifoInPlaceOfTheSettingsFileReadsAsNoSettings)
{
    testing::TempFolder temp;
    const auto file = temp / "Corvane.settings";
    testing::makeFifo (pathOf (file));

    std::optional<juce::StringPairArray> values;
    ASSERT_TRUE (testing::finishesWithin ([&]
                                          { values = SettingsFile::readFile (file); }));
    EXPECT_FALSE (values.has_value());
    // Constructing the settings object must not hang on the FIFO either.
    ASSERT_TRUE (testing::finishesWithin ([&]
                                          { SettingsFile settings (file); }));
}
} // namespace
} // namespace rev
