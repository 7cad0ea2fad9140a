/*
 * Checks on real file system entries that readRegularFile and openRegularFile accept a regular
 * file up to a byte cap and refuse a FIFO, a device, a folder, a larger file and, on request, a
 * link. Each test builds its entries in a fresh TestFolder and asks for them by path. The two
 * table tests make the call inside finishesWithin, since a FIFO could keep a reader waiting, and
 * then compare refusal and bytes. The last test follows an open descriptor until it is released
 * and closed.
 */
#include "platform/files/RegularFile.h"
#include "platform/files/tests/TestFolder.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
namespace
{
TEST (RegularFile, ReadsAWholeFileAndAFileThroughALink)
{
    testing::TestFolder folder;
    // The length is given because the text holds a NUL: 8 + 1 + 8 = 17 bytes. Built from the
    // pointer alone, the string would end after "settings" and the test would not notice a read
    // that stops at a NUL.
    const std::string bytes ("settings\0and more", 17);
    testing::writeBytes (folder / "file", bytes);
    ASSERT_EQ (::symlink ((folder / "file").c_str(), (folder / "link").c_str()), 0);

    for (const auto* name : { "file", "link" })
    {
        const auto read = readRegularFile (folder / name, 1024);
        ASSERT_TRUE (read.isOk()) << name << ": " << read.reason();
        EXPECT_EQ (read.bytes, bytes) << name;
    }
    EXPECT_TRUE (readRegularFile (folder / "file", bytes.size()).isOk()) << "a file of exactly the cap is read";
}

TEST (RegularFile, RefusesWhatIsNoRegularFileWithoutBlocking)
{
    testing::TestFolder folder;
    // Nobody opens the other end, so a plain blocking open for reading would wait here for a
    // writer.
    rev::testing::makeFifo (folder / "fifo");
    ASSERT_EQ (::symlink ("/dev/zero", (folder / "zero").c_str()), 0);
    ASSERT_EQ (::mkdir ((folder / "dir").c_str(), 0700), 0);
    // One byte over the cap of 1024 used below. Together with the read at exactly the cap in the
    // test above, this pins the limit as inclusive.
    testing::writeBytes (folder / "big", std::string (1025, 'x'));

    const struct
    {
        const char* name;
        ReadRefusal refusal;
    } cases[] = {
        { "fifo", ReadRefusal::notRegular },
        { "zero", ReadRefusal::notRegular },
        { "dir", ReadRefusal::notRegular },
        { "big", ReadRefusal::tooLarge },
        { "missing", ReadRefusal::open },
    };
    for (const auto& c : cases)
    {
        // Declared outside the lambda so that the result outlives the call; the ASSERT leaves the
        // test before it is looked at when the call did not finish.
        FileBytes read;
        ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                                   { read = readRegularFile (folder / c.name, 1024); }))
            << c.name;
        EXPECT_EQ (read.refusal, c.refusal) << c.name;
        EXPECT_TRUE (read.bytes.empty()) << c.name;
    }
    // isMissing() tells an absent file from one that is there but refused.
    EXPECT_TRUE (readRegularFile (folder / "missing", 1024).isMissing());
    EXPECT_FALSE (readRegularFile (folder / "fifo", 1024).isMissing());
}

TEST (RegularFile, RefusesALinkInTheFilesPlaceWhenLinksAreNotFollowed)
{
    testing::TestFolder folder;
    testing::TestFolder outside;
    testing::writeBytes (folder / "file", "inside");
    testing::writeBytes (outside / "secret", "outside");
    rev::testing::makeFifo (folder / "fifo");
    // The target is a regular file, so the notRegular expected for "link" can only come from the
    // link itself.
    ASSERT_EQ (::symlink ((outside / "secret").c_str(), (folder / "link").c_str()), 0);
    ASSERT_EQ (::symlink ((folder / "fifo").c_str(), (folder / "fifo-link").c_str()), 0);
    ASSERT_EQ (::symlink (outside.path().c_str(), (folder / "folder-link").c_str()), 0);

    const struct
    {
        const char* name;
        ReadRefusal refusal;
    } cases[] = {
        { "file", ReadRefusal::none },
        { "link", ReadRefusal::notRegular },
        { "fifo", ReadRefusal::notRegular },
        { "fifo-link", ReadRefusal::notRegular },
        { "folder-link", ReadRefusal::notRegular },
        { "missing", ReadRefusal::open },
    };
    for (const auto& c : cases)
    {
        FileBytes read;
        ASSERT_TRUE (rev::testing::finishesWithin ([&]
                                                   { read = readRegularFile (folder / c.name, 1024, FollowLinks::no); }))
            << c.name;
        EXPECT_EQ (read.refusal, c.refusal) << c.name << ": " << read.reason();
        // A refused read must hand out no bytes, so "outside" can't slip through next to a
        // refusal.
        EXPECT_EQ (read.bytes, c.refusal == ReadRefusal::none ? "inside" : "") << c.name;
    }
    EXPECT_EQ (readRegularFile (folder / "link", 1024).bytes, "outside") << "links are followed by default";
}

TEST (RegularFile, HandsOutTheCheckedDescriptor)
{
    testing::TestFolder folder;
    testing::writeBytes (folder / "wav", "RIFF");
    auto file = openRegularFile (folder / "wav", 16);
    ASSERT_TRUE (file.isOpen());
    EXPECT_EQ (file.size(), 4u);
    EXPECT_NE (::fcntl (file.fd(), F_GETFD) & FD_CLOEXEC, 0);

    // The descriptor stays the file that was checked when the path is replaced.
    testing::writeBytes (folder / "other", "other bytes");
    // The rename gives the name to another file, while the open descriptor keeps the old one.
    // Opening the path again would yield 8 of the 11 new bytes here instead of the 4 of "RIFF".
    ASSERT_EQ (::rename ((folder / "other").c_str(), (folder / "wav").c_str()), 0);
    char bytes[8] = {};
    EXPECT_EQ (::read (file.fd(), bytes, sizeof (bytes)), 4);
    EXPECT_EQ (std::string (bytes, 4), "RIFF");

    // After release() the descriptor belongs to the test, which has to close it; the 0 from close
    // shows that it was still open.
    const int taken = file.release();
    EXPECT_FALSE (file.isOpen());
    EXPECT_EQ (::close (taken), 0);
}
} // namespace
} // namespace rev::platform
