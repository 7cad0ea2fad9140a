/*
 * Tests how the engine program is found and how it is run as a child process. The lookup tests
 * work in an isolated home, place small scripts where an engine may lie and compare the command or
 * error text they get back. The process tests start common system tools through start(), read
 * their output and check the state after an exit, a kill and a second start.
 */
#include "jobs/EngineProcess.h"
#include "jobs/tests/JobsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace rev;
using rev::testing::IsolatedHome;

namespace
{
juce::File makeProgram (const juce::File& file, bool executable = true)
{
    file.getParentDirectory().createDirectory();
    // The mode is set explicitly after the write, so with executable false the file has the same
    // content but can't be run.
    file.replaceWithText ("#!/bin/sh\nexit 0\n");
    ::chmod (file.getFullPathName().toRawUTF8(), executable ? 0755 : 0644);
    return file;
}

const juce::String installed = "Corvane's processing engine isn't installed. (error 101)";
} // namespace

TEST (EngineLocation, WithNoCandidateTheLookupGivesTheNotInstalledText)
{
    IsolatedHome home;
    const auto location = locateEngine();
    EXPECT_TRUE (location.command.isEmpty());
    EXPECT_EQ (location.error.text(), installed);
}

TEST (EngineLocation, CandidatesAreTriedInOrder)
{
    IsolatedHome home;
    // Each step adds a candidate of higher rank and leaves the lower ones in place: the user's
    // engine, the machine's, then the environment's. A changed result thus shows the order.
    const auto user = makeProgram (home.userEngine());
    EXPECT_EQ (locateEngine().command, juce::StringArray (user.getFullPathName()));

    const auto machine = makeProgram (home.machineEngine());
    EXPECT_EQ (locateEngine().command, juce::StringArray (machine.getFullPathName()));

    const auto chosen = makeProgram (home.root / "elsewhere/engine");
    home.env.set ("CORVANE_ENGINE", chosen.getFullPathName().toStdString());
    const auto location = locateEngine();
    EXPECT_EQ (location.command, juce::StringArray (chosen.getFullPathName()));
    EXPECT_TRUE (location.error.isEmpty());
}

TEST (EngineLocation, TheEnvironmentCountsOnlyAsAnAbsolutePathToAProgram)
{
    IsolatedHome home;
    const auto user = makeProgram (home.userEngine());
    const auto plainFile = makeProgram (home.root / "plain", false);
    (home.root / "folder").createDirectory();
    // An executable of this name does lie in the folder that becomes the current one below, so the
    // relative values are refused for being relative and not for pointing nowhere.
    makeProgram (home.root / "relative");

    const juce::String rejected[] = {
        "",
        (home.root / "folder").getFullPathName(),
        (home.root / "missing").getFullPathName(),
        plainFile.getFullPathName(),
        "relative",
        "./relative",
        "/dev/null",
    };
    const auto previousDirectory = juce::File::getCurrentWorkingDirectory();
    home.env.set ("PWD", home.root.get().getFullPathName().toStdString());
    home.root.get().setAsCurrentWorkingDirectory();
    for (const auto& value : rejected)
    {
        home.env.set ("CORVANE_ENGINE", value.toStdString());
        EXPECT_EQ (locateEngine().command, juce::StringArray (user.getFullPathName())) << value;
    }
    // Later tests start programs, which must not inherit a folder that is about to be deleted.
    previousDirectory.setAsCurrentWorkingDirectory();
}

TEST (EngineLocation, AFolderInPlaceOfTheEngineFileDoesNotCount)
{
    IsolatedHome home;
    // Folders usually carry the execute permission too, so a check of the mode alone would accept
    // this one.
    home.machineEngine().createDirectory();
    EXPECT_EQ (locateEngine().error.text(), installed);
}

TEST (EngineProcess, PassesPathsWithSpacesAndQuotesAsSingleArguments)
{
    EngineProcess p;
    ASSERT_TRUE (p.start ({ "/usr/bin/printf", "<%s>", "/a folder/with space/source.wav", "\"already quoted\"", "" }));
    // printf repeats its format while arguments are left, so the brackets show where each one
    // begins and ends; the empty last argument gives <>.
    std::string text;
    char c;
    while (p.read (&c, 1) == 1)
        text += c;
    EXPECT_EQ (text, "</a folder/with space/source.wav><\"already quoted\"><>");
    EXPECT_TRUE (p.waitForExit());
    EXPECT_EQ (p.exitCode(), 0u);
}

TEST (EngineProcess, AnEmptyListStartsNothingAndNoProcessReadsAsEnded)
{
    EngineProcess p;
    EXPECT_FALSE (p.start ({}));
    EXPECT_FALSE (p.isRunning());
    EXPECT_FALSE (p.kill());
    EXPECT_TRUE (p.waitForExit());
    EXPECT_EQ (p.exitCode(), 0u);
}

TEST (EngineProcess, AKilledEngineEndsWithExitCodeOneAndStartingAgainEndsTheEarlierOne)
{
    EngineProcess p;
    ASSERT_TRUE (p.start ({ "/bin/sleep", "30" }));
    ASSERT_TRUE (p.start ({ "/bin/sleep", "30" }));
    EXPECT_TRUE (p.isRunning());
    EXPECT_TRUE (p.kill());
    char c;
    // A sleeping program writes nothing, so this read returns 0 because the kill closed the
    // output, well before the 30 s are over.
    EXPECT_EQ (p.read (&c, 1), 0);
    EXPECT_TRUE (p.waitForExit());
    EXPECT_EQ (p.exitCode(), 1u);
    p.close();
    EXPECT_FALSE (p.hasProcess());
}
