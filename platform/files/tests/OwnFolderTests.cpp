/*
 * Checks that a folder counts as own only when the name itself is a real folder, and that opening
 * one yields a usable descriptor.
 */
#include "platform/files/OwnFolder.h"
#include "platform/files/tests/TestFolder.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
namespace
{
TEST (OwnFolder, TakesOnlyARealFolderThatIsNoLink)
{
    testing::TestFolder folder;
    testing::TestFolder outside;
    ASSERT_EQ (::mkdir ((folder / "real").c_str(), 0700), 0);
    // The link leads to a real folder, so refusing it shows that the link is not followed.
    ASSERT_EQ (::symlink (outside.path().c_str(), (folder / "link").c_str()), 0);
    testing::writeBytes (folder / "file", "x");
    rev::testing::makeFifo (folder / "fifo");

    const struct
    {
        const char* name;
        bool isOwn;
    } cases[] = { { "real", true }, { "link", false }, { "file", false }, { "fifo", false }, { "missing", false } };
    for (const auto& c : cases)
    {
        // A time limit is needed because a plain open of a FIFO waits for the other end.
        bool isOwn = false;
        ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                                   { isOwn = isOwnFolder (folder / c.name); }))
            << c.name;
        EXPECT_EQ (isOwn, c.isOwn) << c.name;
    }

    const int fd = openOwnFolder (folder / "real");
    ASSERT_GE (fd, 0);
    struct stat status
    {
    };
    EXPECT_EQ (::fstat (fd, &status), 0);
    EXPECT_TRUE (S_ISDIR (status.st_mode));
    ::close (fd);
}
} // namespace
} // namespace rev::platform
