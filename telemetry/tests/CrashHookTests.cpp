/*
 * Exercises the crash recorder of the standalone program, from log lines kept as breadcrumbs to
 * minidumps left by a process that really dies. One test starts the SDK in this process on a
 * temporary folder, writes log lines, and shuts it down before reading what it kept. The two crash
 * tests run a child against a database folder, check its exit code and then read the index and the
 * dumps back with the telemetry readers.
 */
#include "CrashFixtures.h"
#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "platform/process/ChildProcess.h"
#include "telemetry/CrashReaders.h"
#include "telemetry/StandaloneCrashHooks.h"
#include "testing/TestFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace rev::diag
{
namespace
{
/** Runs the crash child on a database folder; its exit code (non-zero for a crash). */
std::uint32_t crashChild (const juce::File& database, const char* how)
{
    // The last argument is the program path that the child records. The dump's module list is
    // later expected to hold exactly this string.
    platform::ChildProcess child;
    EXPECT_TRUE (child.start ({ CORVANE_CRASH_CHILD, database.getFullPathName().toStdString(), how, "/opt/Corvane/Corvane" }));
    EXPECT_TRUE (child.waitForExit (20000));
    return child.exitCode();
}
} // namespace

TEST (CrashHooks, BreadcrumbLinesLeaveOutLoaderAndWarningLines)
{
    // A line is judged by what follows an optional time stamp, so an L line drops out with or
    // without one, while D lines and free text stay.
    const struct
    {
        const char* line;
        bool breadcrumb;
    } cases[] = {
        { "2026-01-02 03:04:05.678  L 0x0101 1", false },
        { "2026-01-02 03:04:05.678  W 0x0102", false },
        { "2026-01-02 03:04:05.678  D 0x0A04 0", true },
        { "L 0x0101 without a time stamp", false },
        { "plain text", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isBreadcrumbLine (c.line), c.breadcrumb) << c.line;
}

TEST (CrashHooks, ErrorDialogTextRedactsUserFolders)
{
    EXPECT_EQ (errorDialogText (104, "export", "cannot write /home/alice/x.wav"), "error dialog (error 104): export - cannot write /home/USER/x.wav");
    EXPECT_EQ (errorDialogText (5, nullptr, nullptr), "error dialog (error 5):  - ");
}

TEST (CrashHooks, StartedHooksTurnLogLinesIntoBreadcrumbsUntilShutDown)
{
    testing::TempFolder folder;
    CrashConfig config;
    config.version = "1.01";
    config.databasePath = folder.get().getChildFile ("SentryDB").getFullPathName().toStdString();
    config.commitId = "0123456789abcdef";
    ASSERT_TRUE (initCrashSdk (config));
    EXPECT_TRUE (isCrashSdkActive());
    EXPECT_TRUE (folder.get().getChildFile ("SentryDB").getChildFile ("reports").isDirectory());
    // A call with code 0 and null pointers reports false even though the SDK is active here.
    EXPECT_FALSE (captureErrorDialog (0, "x", "y", nullptr, nullptr));

    // The first line must be kept with its user folder replaced, the second is dropped as an L
    // line, and the one after the shutdown must not arrive.
    writeLogLine ("opened /home/alice/song.wav");
    writeLogLine ("L 0x0101 1 2 3");
    shutdownCrashSdk();
    writeLogLine ("after the end");
    EXPECT_FALSE (isCrashSdkActive());
    // The shutdown has to clear the global hook, or later log lines would still call into the
    // stopped SDK.
    EXPECT_EQ (logSinkHook.load(), nullptr);

    const auto crumbs = breadcrumbsForTests();
    int named = 0;
    for (const auto& crumb : crumbs)
    {
        EXPECT_EQ (crumb.find ("alice"), std::string::npos);
        EXPECT_EQ (crumb.find ("L 0x0101"), std::string::npos);
        EXPECT_EQ (crumb.find ("after the end"), std::string::npos);
        // Counting the redacted line keeps the checks for absent text from passing on an empty
        // list, and a doubled breadcrumb fails as well.
        named += crumb.find ("/home/USER/song.wav") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ (named, 1);
    const auto tags = crashTagsForTests();
    // The tag holds the first 12 of the commit id's 16 characters.
    EXPECT_NE (std::find (tags.begin(), tags.end(), std::pair<std::string, std::string> ("source_commit", "0123456789ab")), tags.end());
    EXPECT_NE (std::find (tags.begin(), tags.end(), std::pair<std::string, std::string> ("plugin_format", "Standalone")), tags.end());
}

TEST (CrashHooks, ARealCrashLeavesAMinidumpAndAnIndexEntry)
{
    testing::TempFolder folder;
    const auto database = folder.get().getChildFile ("SentryDB");
    EXPECT_EQ (crashChild (database, "segv"), platform::ChildProcess::statusForSignal (SIGSEGV));
    // The second crash uses the same folder, so the child must add its entry to the existing index
    // instead of starting a new one.
    EXPECT_EQ (crashChild (database, "abort"), platform::ChildProcess::statusForSignal (SIGABRT));

    juce::MemoryBlock index;
    ASSERT_TRUE (database.getChildFile ("metadata").loadFileAsData (index));
    // The index has a 16-byte header and 56 bytes for each entry, so two entries need at least 16
    // + 112 = 128 bytes.
    ASSERT_GE (index.getSize(), 16u + 2 * 56u);
    EXPECT_EQ (juce::String (static_cast<const char*> (index.getData()), 4), "DAPC");
    // The entry count starts at offset 8 in little-endian order, so its lowest byte is 2.
    EXPECT_EQ (static_cast<const unsigned char*> (index.getData())[8], 2);
    const auto reports = telem::readCrashDatabaseIndex ({ static_cast<const char*> (index.getData()), index.getSize() });
    ASSERT_EQ (reports.size(), 2u);
    const auto now = juce::Time::currentTimeMillis() / 1000;
    for (const auto& report : reports)
    {
        EXPECT_EQ (report.state, 2);
        EXPECT_FALSE (report.uploaded);
        EXPECT_NEAR (static_cast<double> (report.creationTime), static_cast<double> (now), 30.0);
        const juce::File dump (report.path);
        EXPECT_EQ (dump.getParentDirectory(), database.getChildFile ("reports"));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (dump.loadFileAsData (bytes));
        const auto summary = telem::readMinidumpSummary ({ static_cast<const char*> (bytes.getData()), bytes.getSize() });
        EXPECT_TRUE (summary.valid);
        EXPECT_TRUE (summary.hasException);
        EXPECT_NEAR (static_cast<double> (summary.timeStamp), static_cast<double> (now), 30.0);
        EXPECT_EQ (summary.modules, std::vector<std::string>{ "/opt/Corvane/Corvane" });
        EXPECT_GT (summary.processId, 0u);
    }
    EXPECT_NE (reports[0].uuid, reports[1].uuid);
}

TEST (CrashHooks, TheRecordersFilesAndFoldersAreItsOwnWhateverIsPlanted)
{
    // One entry of another database, which a crash must not take into its own index.
    const auto outsideIndex = telem::fixtures::crashIndex ({ { "/elsewhere/x.dmp", 0 } });
    // What stands in the recorder's way before it starts. A FIFO is among them because opening one
    // can block until its other end is opened.
    enum class Plant
    {
        metadataFifo,
        metadataLink,
        reportsLink,
        databaseLink
    };
    const struct
    {
        const char* label;
        Plant plant;
        // True where the recorder replaces the planted thing and still records, as with metadata;
        // false where it must refuse to start, as with a linked folder.
        bool records;
    } cases[] = {
        { "metadata as a FIFO", Plant::metadataFifo, true },
        { "metadata as a link to a file outside", Plant::metadataLink, true },
        { "reports as a link to a folder elsewhere", Plant::reportsLink, false },
        { "the database as a link to a folder elsewhere", Plant::databaseLink, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        testing::TempFolder folder;
        const auto database = folder.get().getChildFile ("SentryDB");
        const auto elsewhere = folder.get().getChildFile ("elsewhere");
        ASSERT_TRUE (elsewhere.createDirectory());
        const auto outside = folder.get().getChildFile ("outside-metadata");
        ASSERT_TRUE (outside.replaceWithData (outsideIndex.data(), outsideIndex.size()));
        // JUCE creates the link at the path passed in, pointing to the file it is called on.
        // SentryDB itself becomes the link in that case, so the folder must not be created first.
        const bool planted = c.plant == Plant::databaseLink ? elsewhere.createSymbolicLink (database, false)
                                                            : database.createDirectory().wasOk();
        ASSERT_TRUE (planted);
        if (c.plant == Plant::reportsLink)
        {
            ASSERT_TRUE (elsewhere.createSymbolicLink (database.getChildFile ("reports"), false));
        }
        if (c.plant == Plant::metadataFifo)
            testing::makeFifo (database.getChildFile ("metadata").getFullPathName().toStdString());
        if (c.plant == Plant::metadataLink)
        {
            ASSERT_TRUE (outside.createSymbolicLink (database.getChildFile ("metadata"), false));
        }

        // A recorder that refuses its folders never starts: the child then exits with 3.
        EXPECT_EQ (crashChild (database, "segv"), c.records ? platform::ChildProcess::statusForSignal (SIGSEGV) : 3u);
        EXPECT_TRUE (testing::sortedFileNames (elsewhere).empty()) << "nothing is written elsewhere";
        EXPECT_EQ (testing::readFile (outside.getFullPathName().toStdString()), outsideIndex) << "the file outside stays untouched";
        if (!c.records)
            continue;
        const auto index = readOutsideFile (database.getChildFile ("metadata"), 1 << 20, platform::FollowLinks::no);
        ASSERT_TRUE (index.isOk()) << "the index is a regular file of the database again";
        const auto reports = telem::readCrashDatabaseIndex (index.bytes);
        // The file outside holds one entry too, so an index that had taken it in would show two.
        ASSERT_EQ (reports.size(), 1u) << "only this crash, nothing of the file outside";
        EXPECT_EQ (juce::File (reports[0].path).getParentDirectory(), database.getChildFile ("reports"));
        EXPECT_TRUE (juce::File (reports[0].path).existsAsFile());
    }
}
} // namespace rev::diag
