/*
 * Checks listFolder and isListableName, the former on real folders filled with plain files,
 * folders, links and a FIFO. A listing carries its entries, an error number and a count of skipped
 * names, and the tests read all three; namesOf turns the entries of one kind into a sorted list
 * that can be compared directly.
 */
#include "platform/files/FolderListing.h"
#include "platform/files/tests/TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
namespace
{
// Sorted because the order in which a folder yields its names is not fixed.
std::vector<std::string> namesOf (const FolderListing& listing, EntryKind kind)
{
    std::vector<std::string> names;
    for (const auto& entry : listing.entries)
        if (entry.kind == kind)
            names.push_back (entry.name);
    std::sort (names.begin(), names.end());
    return names;
}

TEST (FolderListing, SkipsANameThatIsNotUtf8AndListsTheRest)
{
    testing::TestFolder folder;
    testing::writeBytes (folder / "Hall.cvpreset", "a");
    testing::writeBytes (folder / "Caf\xC3\xA9.cvpreset", "b");
    // In Latin-1 0xE0 is a letter, but in UTF-8 it opens a three-byte sequence, and the "." after
    // it is no continuation byte.
    testing::writeBytes (folder / "Voil\xE0.cvpreset", "c");
    ASSERT_EQ (::mkdir ((folder / "Sub").c_str(), 0700), 0);

    const auto listing = listFolder (folder.path());
    EXPECT_EQ (listing.errorNumber, 0);
    EXPECT_EQ (listing.skippedNames, 1);
    EXPECT_EQ (namesOf (listing, EntryKind::file), (std::vector<std::string>{ "Caf\xC3\xA9.cvpreset", "Hall.cvpreset" }));
    EXPECT_EQ (namesOf (listing, EntryKind::folder), (std::vector<std::string>{ "Sub" }));
}

TEST (FolderListing, TellsKindsThroughLinks)
{
    testing::TestFolder folder;
    testing::writeBytes (folder / "target", "x");
    ASSERT_EQ (::mkdir ((folder / "dir").c_str(), 0700), 0);
    ASSERT_EQ (::symlink ((folder / "target").c_str(), (folder / "to-file").c_str()), 0);
    ASSERT_EQ (::symlink ((folder / "dir").c_str(), (folder / "to-dir").c_str()), 0);
    // Its target is not made, so there is no kind to find through the link; it is listed as other,
    // not dropped.
    ASSERT_EQ (::symlink ((folder / "nothing").c_str(), (folder / "dangling").c_str()), 0);
    ASSERT_EQ (::mkfifo ((folder / "fifo").c_str(), 0600), 0);

    const auto listing = listFolder (folder.path());
    EXPECT_EQ (namesOf (listing, EntryKind::file), (std::vector<std::string>{ "target", "to-file" }));
    EXPECT_EQ (namesOf (listing, EntryKind::folder), (std::vector<std::string>{ "dir", "to-dir" }));
    EXPECT_EQ (namesOf (listing, EntryKind::other), (std::vector<std::string>{ "dangling", "fifo" }));
}

TEST (FolderListing, GivesTheErrorOfAFolderThatCannotBeOpened)
{
    testing::TestFolder folder;
    testing::writeBytes (folder / "plain", "x");
    EXPECT_EQ (listFolder (folder / "missing").errorNumber, ENOENT);
    // A plain file exists but is no folder, so the error differs from that of a missing path.
    EXPECT_EQ (listFolder (folder / "plain").errorNumber, ENOTDIR);
    EXPECT_TRUE (listFolder (folder / "missing").entries.empty());
}

TEST (FolderListing, ListsOnlyNamesThatAreUtf8)
{
    // Two of the refused names decoded: C0 AF is "/" in two bytes where one is enough, and ED A0
    // 80 gives U+D800.
    const struct
    {
        const char* label;
        std::string name;
        bool isListable;
    } cases[] = {
        { "ascii", "Hall.cvpreset", true },
        { "two-byte UTF-8", "Caf\xC3\xA9", true },
        { "four-byte UTF-8", "\xF0\x9F\x8E\xB5", true },
        { "Latin-1", "Voil\xE0", false },
        { "cut sequence at the end", "Room\xE2\x82", false },
        { "stray continuation", "\x80room", false },
        { "overlong", "\xC0\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "empty", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isListableName (c.name.data(), c.name.size()), c.isListable) << c.label;
}
} // namespace
} // namespace rev::platform
