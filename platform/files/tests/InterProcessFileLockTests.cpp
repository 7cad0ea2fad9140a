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
    EXPECT_TRUE (first.tryEnter());
    EXPECT_FALSE (second.tryEnter());

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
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
} // namespace rev::platform
