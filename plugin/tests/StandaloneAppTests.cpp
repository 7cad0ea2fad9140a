/*
 * Runs the real standalone program against a temporary home folder and judges it from outside, by
 * its log, its window snapshot and its lock file. The test lays out the home and a mix of usable
 * and unusable command-line arguments, starts the program, and polls until the import is logged
 * and a snapshot exists. The lock file has to be found while the program runs, because its name
 * comes from the run's cache folder. The program is then terminated, and the rest is checked on
 * what it left behind.
 */
#include "plugin/tests/AppUnderTest.h"
#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace
{
using rev::testing::makeWav;
using rev::testing::StandaloneApp;
using rev::testing::waitFor;

TEST (StandaloneApp, ImportsTheFirstAudioFileOfItsCommandLineAndQuitsCleanlyOnSigtermLeavingNoLockFile)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (tools/test.sh runs the tests under Xvfb)";

    rev::testing::TempFolder folder;
    const auto home = folder / "home";
    const auto logFolder = home.getChildFile ("Desktop/corvane");
    ASSERT_TRUE (logFolder.createDirectory());
    const auto media = folder / "media";
    ASSERT_TRUE (media.createDirectory());
    const auto good = media.getChildFile ("good take.wav");
    const auto second = media.getChildFile ("second.wav");
    ASSERT_TRUE (makeWav (good) && makeWav (second)) << "sox could not write the test files";
    const auto notes = media.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("not audio"));
    // This folder has an audio file's extension, so only a check for a plain file can turn it
    // down; notes.txt is the opposite case, a real file that only its extension rules out.
    const auto folderNamedWav = media.getChildFile ("folder.wav");
    ASSERT_TRUE (folderNamedWav.createDirectory());
    const auto snapshot = folder / "snapshot.png";

    // A folder, a text file and a relative path are skipped; of two audio files only the first counts.
    StandaloneApp app (home, { { "CORVANE_TEST_SNAPSHOT", snapshot.getFullPathName() } },
                       { folderNamedWav.getFullPathName(), notes.getFullPathName(), "media/good take.wav",
                         media.getChildFile ("missing.wav").getFullPathName(), good.getFullPathName(), second.getFullPathName() });
    ASSERT_TRUE (app.started);

    const auto log = logFolder.getChildFile ("corvane.log");
    // The line names the file, so it also shows that the four arguments ahead of it were passed
    // over.
    const bool imported = waitFor ([&]
                                   { return log.loadFileAsString().contains ("D 0x0201 | good take.wav"); },
                                   rev::testing::realWorkTimeoutMs);
    const bool snapped = waitFor ([&]
                                  { return snapshot.existsAsFile(); },
                                  rev::testing::realWorkTimeoutMs);
    EXPECT_TRUE (app.isRunning());
    EXPECT_TRUE (imported) << log.loadFileAsString();
    EXPECT_TRUE (snapped);

    // The run's folder in the cache names the lock it holds while it lives.
    const auto runs = home.getChildFile (".config/Ostrand Works/Corvane/Cache/Tracks").findChildFiles (juce::File::findDirectories, false, "app-*");
    // Fatal on a mismatch, because runs[0] is read just below.
    ASSERT_EQ (runs.size(), 1);
    const juce::File varTmp ("/var/tmp");
    // A cache folder named app-x gives the lock name corvane-app-x.
    const auto lockFile = (varTmp.isDirectory() ? varTmp : juce::File ("/tmp")).getChildFile ("corvane-" + runs[0].getFileName());
    EXPECT_TRUE (lockFile.existsAsFile());

    EXPECT_EQ (app.terminate (20000), 0);
    EXPECT_FALSE (lockFile.exists()) << "the application's lock file goes with it";

    // Read again after the exit, so that a late import of second.wav would show here too.
    const auto text = log.loadFileAsString();
    EXPECT_FALSE (text.contains ("second.wav")) << text;
    EXPECT_TRUE (text.contains ("D 0x0101 6 1 1")) << text;
    EXPECT_TRUE (text.contains ("D 0x0102 0")) << text;

    // A snapshot that never came has already failed above, so the size checks are left out rather
    // than failing again.
    if (snapped)
    {
        const auto image = juce::ImageFileFormat::loadFrom (snapshot);
        EXPECT_GT (image.getWidth(), 100);
        EXPECT_GT (image.getHeight(), 100);
        snapshot.copyFileTo (rev::testing::testOutputFolder().getChildFile ("standalone-with-import.png"));
    }
}
} // namespace
