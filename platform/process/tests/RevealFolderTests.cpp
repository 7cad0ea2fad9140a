/*
 * Puts a folder of the test's own on PATH, with or without a script named xdg-open in it, and
 * checks what revealFolder passes on and returns.
 */
#include "platform/process/RevealFolder.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace
{
// The script creates the ".done" file after the record is complete, so waiting for it avoids
// reading half a record. After 500 waits of 10 ms, about 5 seconds, it reads whatever is there.
std::string readWhenWritten (const std::string& path)
{
    for (int i = 0; i < 500 && !std::filesystem::exists (path + ".done"); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

// A stand-in xdg-open on PATH records the arguments it was given, one per line.
TEST (RevealFolder, GivesTheFolderAsOneArgumentAndRunsNothingInItsName)
{
    rev::testing::TempDir bin, work;
    const auto record = work / "argv.txt";
    {
        // The block closes the script before it is run, as Linux refuses to execute a file still
        // open for writing.
        std::ofstream script (bin / "xdg-open");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record << "'\ntouch '" << record << ".done'\n";
    }
    std::filesystem::permissions (bin / "xdg-open", std::filesystem::perms::owner_all);
    const rev::testing::ScopedEnvironmentVariable path ("PATH", (bin.path() + ":/usr/bin:/bin").c_str());

    const auto folder = work / "Exports $(touch pwned) `touch pwned2` \"q' end";
    std::filesystem::create_directory (folder);
    ASSERT_TRUE (rev::platform::revealFolder (folder));
    EXPECT_EQ (readWhenWritten (record), folder + "\n");
    EXPECT_FALSE (std::filesystem::exists ("pwned"));
    EXPECT_FALSE (std::filesystem::exists (work / "pwned"));
    EXPECT_FALSE (std::filesystem::exists ("pwned2"));
}

TEST (RevealFolder, FalseWhenTheProgramIsMissing)
{
    rev::testing::TempDir empty;
    const rev::testing::ScopedEnvironmentVariable path ("PATH", empty.path().c_str());
    EXPECT_FALSE (rev::platform::revealFolder (empty.path()));
}
