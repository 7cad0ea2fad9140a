/*
 * Checks who may hold a lock on one path at the same time, with several lock objects in this
 * process and one in a forked child, and what happens when the lock file is missing.
 */
#include "platform/files/InterProcessFileLock.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace rev::platform
{
TEST (InterProcessFileLock, ExcludesASecondHolderInThisAndAnotherProcess)
{
    testing::TempDir dir;
    const auto path = dir / "tuning.lock";
    InterProcessFileLock first (path), second (path);
    ASSERT_TRUE (first.tryEnter());
    // Entering again through the holder succeeds; it is the other object that is refused.
    EXPECT_TRUE (first.tryEnter());
    EXPECT_FALSE (second.tryEnter());

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    // The child reports through its exit code, 0 when it was refused. _exit ends it without
    // running destructors, so it does not remove the parent's temporary folder.
    if (child == 0)
    {
        InterProcessFileLock theirs (path);
        ::_exit (theirs.tryEnter() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_EQ (WEXITSTATUS (status), 0);

    first.exit();
    EXPECT_TRUE (second.tryEnter());
    EXPECT_FALSE (InterProcessFileLock (dir / "missing/folder.lock").tryEnter());
}

TEST (InterProcessFileLock, SharedHoldersExcludeOnlyAnExclusiveOneAndAMissingFileCanStayUnmade)
{
    testing::TempDir dir;
    const auto path = dir / "open.lock";
    using Kind = InterProcessFileLock::Kind;
    using Creation = InterProcessFileLock::Creation;
    EXPECT_FALSE (InterProcessFileLock (path, Kind::exclusive, Creation::existingOnly).tryEnter());
    EXPECT_NE (::access (path.c_str(), F_OK), 0) << "an existing-only lock makes no file";

    // Entering these makes the file that the existing-only lock above left unmade, so the clearer
    // below has something to open.
    InterProcessFileLock reader (path, Kind::shared), secondReader (path, Kind::shared);
    ASSERT_TRUE (reader.tryEnter());
    EXPECT_TRUE (secondReader.tryEnter());
    InterProcessFileLock clearer (path, Kind::exclusive, Creation::existingOnly);
    EXPECT_FALSE (clearer.tryEnter());
    reader.exit();
    EXPECT_FALSE (clearer.tryEnter()) << "one reader still holds it";
    secondReader.exit();
    EXPECT_TRUE (clearer.tryEnter());
    EXPECT_FALSE (reader.tryEnter()) << "a reader waits for no clearer";
}
} // namespace rev::platform
