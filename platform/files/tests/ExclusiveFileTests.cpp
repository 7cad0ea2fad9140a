/*
 * Checks that a second lock on a held path is refused and that a rename gives way to an existing
 * target, using file existence as the evidence.
 */
#include "platform/files/ExclusiveFile.h"

#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace rev::platform
{
namespace
{
bool exists (const std::string& path)
{
    struct stat info
    {
    };
    return ::stat (path.c_str(), &info) == 0;
}
} // namespace

TEST (ExclusiveLockFile, OnlyTheFirstHolderGetsItAndItGoesWithTheHolder)
{
    testing::TempDir dir;
    const auto path = dir.path() + "/x.lock";
    {
        // Both live in one block, so the lock file must be gone once they are destroyed, the
        // refused one first.
        const ExclusiveLockFile first (path);
        const ExclusiveLockFile second (path);
        EXPECT_TRUE (first.isHeld());
        EXPECT_FALSE (second.isHeld());
        EXPECT_TRUE (exists (path));
    }
    EXPECT_FALSE (exists (path));
}

TEST (RenameWithoutReplace, NeverReplacesAnExistingTarget)
{
    testing::TempDir dir;
    const auto a = dir.path() + "/a", b = dir.path() + "/b";
    std::ofstream (a) << "a";
    std::ofstream (b) << "b";
    // "b" exists, so "a" has to stay where it is.
    EXPECT_FALSE (renameWithoutReplace (a, b));
    EXPECT_TRUE (exists (a));
    EXPECT_TRUE (renameWithoutReplace (a, dir.path() + "/c"));
    EXPECT_FALSE (exists (a));
}
} // namespace rev::platform
