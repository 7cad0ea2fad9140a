/*
 * Checks which folder defaultExportFolder picks, by pointing HOME at a temporary home and
 * rebuilding its folders for each row of a table. The environment guards are made before the first
 * row and last through the loop, so the folders of the user who runs the tests don't decide the
 * outcome.
 */
#include "ui/panels/export/ExportFolder.h"

#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using rev::testing::ScopedEnvironmentVariable;

TEST (ExportFolder, IsInTheMusicFolderElseInDocumentsElseInTheHome)
{
    rev::testing::TempFolder temp;
    const auto home = temp / "home";
    ASSERT_TRUE (home.createDirectory());
    ScopedEnvironmentVariable setHome ("HOME", home.getFullPathName().toRawUTF8());
    // The path is never created here, so no configuration of the user's own is found under it.
    ScopedEnvironmentVariable config ("XDG_CONFIG_HOME", (temp / "config").getFullPathName().toRawUTF8());
    ScopedEnvironmentVariable music ("XDG_MUSIC_DIR", nullptr);
    ScopedEnvironmentVariable documents ("XDG_DOCUMENTS_DIR", nullptr);

    struct Case
    {
        const char* label;
        std::vector<const char*> folders; // made in the home
        const char* musicDir;             // XDG_MUSIC_DIR in the home, nullptr: unset
        const char* expected;             // the base in the home, "" for the home itself
    };
    const Case cases[] = {
        { "Music", { "Music", "Documents" }, nullptr, "Music" },
        { "the Music folder xdg names", { "Music", "Tunes" }, "Tunes", "Tunes" },
        { "no Music folder: Documents", { "Documents" }, nullptr, "Documents" },
        { "Music turned off (set to the home): Documents", { "Music", "Documents" }, "", "Documents" },
        { "a Music folder xdg names that is gone: Documents", { "Documents" }, "Gone", "Documents" },
        { "neither: the home", {}, nullptr, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The rows share one home, so the names they can create are cleared first; otherwise the
        // "no Music folder" row would still find the Music folder of the row before.
        for (const auto* name : { "Music", "Documents", "Tunes" })
            home.getChildFile (name).deleteRecursively();
        for (const auto* name : c.folders)
            ASSERT_TRUE (home.getChildFile (name).createDirectory());
        // An empty musicDir gives the home's path with a slash at its end, while nullptr removes
        // the value that an earlier row may have set.
        if (c.musicDir != nullptr)
            music.set ((home.getFullPathName() + "/" + c.musicDir).toStdString());
        else
            music.unset();
        const auto base = juce::String (c.expected).isEmpty() ? home : home.getChildFile (c.expected);
        EXPECT_EQ (rev::ui::defaultExportFolder(), base.getChildFile ("Corvane Exports"));
    }
}
