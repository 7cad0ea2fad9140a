/*
 * Runs real system programs through ChildProcess and checks what comes back: their output, their
 * exit status and the pipes they hold. Most tests start a child, read its output to the end or
 * terminate it, and then wait before asking for the exit code, because a running child reads as
 * 259.
 */
#include "platform/process/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

using rev::platform::ChildProcess;

namespace
{
// Collects output until read() returns 0, so it blocks until the pipe closes or fails.
std::string readAll (ChildProcess& p)
{
    std::string text;
    char buffer[256];
    for (int n; (n = p.read (buffer, static_cast<int> (sizeof (buffer)))) > 0;)
        text.append (buffer, static_cast<size_t> (n));
    return text;
}

// Each descriptor in the folder is a symbolic link, and one to a pipe reads like "pipe:[4711]".
// Both ends of a pipe carry the same number in any process, so names from two processes can be
// compared. A link that can't be read gives an empty target and is skipped.
std::set<std::string> pipesHeldBy (const std::string& fdFolder)
{
    std::set<std::string> pipes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator (fdFolder, ec))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), ec).string();
        if (target.rfind ("pipe:", 0) == 0)
            pipes.insert (target);
    }
    return pipes;
}
} // namespace

TEST (ChildProcess, PassesEveryArgumentAsItStandsWithoutAShell)
{
    ChildProcess p;
    // printf repeats its format for each argument, so the brackets show where one begins and ends,
    // and the empty one still prints as []. The format reaches printf with a backslash and an n,
    // which printf itself turns into the line break.
    ASSERT_TRUE (p.start ({ "/usr/bin/printf", "[%s]\\n", "a folder/with space", "\"quoted\"", "", "back\\slash \"mid\" end", "$HOME;*" }));
    EXPECT_EQ (readAll (p), "[a folder/with space]\n[\"quoted\"]\n[]\n[back\\slash \"mid\" end]\n[$HOME;*]\n");
    EXPECT_TRUE (p.waitForExit (5000));
    EXPECT_EQ (p.exitCode(), 0u);
}

TEST (ChildProcess, MapsExitStatusesToTheCodesThePlatformReports)
{
    struct Case
    {
        const char* script;
        std::uint32_t code;
    };
    // $$ is the shell's own process id, so the shell itself dies of the signal instead of
    // reporting a child's death as an ordinary exit code.
    const Case cases[] = {
        { "exit 0", 0u },
        { "exit 1", 1u },
        { "exit 7", 7u },
        { "kill -SEGV $$", 0xC0000005u },
        { "kill -ILL $$", 0xC000001Du },
        { "kill -FPE $$", 0xC0000094u },
        { "kill -ABRT $$", 0xC0000409u },
        { "kill -KILL $$", 1u },
        { "kill -TERM $$", 1u },
    };
    for (const auto& c : cases)
    {
        ChildProcess p;
        ASSERT_TRUE (p.start ({ "/bin/sh", "-c", c.script })) << c.script;
        EXPECT_TRUE (p.waitForExit (5000)) << c.script;
        EXPECT_FALSE (p.isRunning()) << c.script;
        EXPECT_EQ (p.exitCode(), c.code) << c.script;
    }
}

TEST (ChildProcess, ATerminatedProcessReadsAsExitCodeOneAndItsPipeCloses)
{
    ChildProcess p;
    ASSERT_TRUE (p.start ({ "/bin/sleep", "30" }));
    EXPECT_TRUE (p.isRunning());
    EXPECT_EQ (p.exitCode(), 259u);
    EXPECT_TRUE (p.terminate());
    char c;
    // sleep writes nothing, so this read returns 0 once its end of the pipe has closed with it.
    EXPECT_EQ (p.read (&c, 1), 0);
    EXPECT_TRUE (p.waitForExit (5000));
    EXPECT_EQ (p.exitCode(), 1u);
    EXPECT_FALSE (p.terminate());
}

TEST (ChildProcess, WithoutAProcessNothingHappens)
{
    ChildProcess p;
    char c;
    // Both failed starts must leave the object as if nothing had been started, which the checks
    // below rely on.
    EXPECT_FALSE (p.start ({}));
    EXPECT_FALSE (p.start ({ "/nonexistent/corvane_engine" }));
    EXPECT_FALSE (p.hasProcess());
    EXPECT_FALSE (p.isRunning());
    EXPECT_FALSE (p.terminate());
    EXPECT_TRUE (p.waitForExit (0));
    EXPECT_EQ (p.exitCode(), 0u);
    EXPECT_EQ (p.read (&c, 1), 0);
}

TEST (ChildProcess, StandardInputIsAtItsEndAtOnce)
{
    ChildProcess p;
    ASSERT_TRUE (p.start ({ "/bin/cat" }));
    // cat copies its input until that ends; with an open input this read would never return.
    EXPECT_EQ (readAll (p), "");
    EXPECT_TRUE (p.waitForExit (5000));
    EXPECT_EQ (p.exitCode(), 0u);
}

TEST (ChildProcess, StartingAgainEndsTheEarlierProcess)
{
    ChildProcess p;
    ASSERT_TRUE (p.start ({ "/bin/sleep", "30" }));
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE (p.start ({ "/bin/sh", "-c", "echo second" }));
    EXPECT_EQ (readAll (p), "second\n");
    // Well under the 30 seconds of the first sleep, so waiting for it to finish by itself would
    // fail here.
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (5));
}

TEST (ChildProcess, TheChildInheritsNoPipeEndOfAnotherChild)
{
    const auto before = pipesHeldBy ("/proc/self/fd");
    ChildProcess first, second;
    ASSERT_TRUE (first.start ({ "/bin/sleep", "30" }));
    std::set<std::string> ours;
    // Pipes the test process held beforehand are left out, so what remains belongs to the first
    // child.
    for (const auto& p : pipesHeldBy ("/proc/self/fd"))
        if (before.count (p) == 0)
            ours.insert (p);
    ASSERT_EQ (ours.size(), 1u); // the read end of the first child's output

    ASSERT_TRUE (second.start ({ "/bin/sleep", "30" }));
    for (const auto& p : pipesHeldBy ("/proc/" + std::to_string (second.processId()) + "/fd"))
        EXPECT_EQ (ours.count (p), 0u) << p;
    first.close();
    EXPECT_FALSE (first.hasProcess());
}

TEST (ChildProcess, ReadForGivesUpWhenNothingArrives)
{
    ChildProcess p;
    ASSERT_TRUE (p.start ({ "/bin/sleep", "30" }));
    char c;
    // The sleeping child keeps its output open and silent, so the result is -1 for the timeout,
    // not 0 for the end of the pipe.
    EXPECT_EQ (p.readFor (&c, 1, 20), -1);
    p.close();
    EXPECT_FALSE (p.isRunning());
}
