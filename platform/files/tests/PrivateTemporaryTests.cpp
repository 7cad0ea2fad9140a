/*
 * Checks where temporary files and folders are made, which permissions they get and that they
 * vanish with their owner. Tests point TMPDIR or the parent argument at a folder of their own,
 * build the object in an inner block, copy its path out and look for that path after the block.
 */
#include "platform/files/PrivateTemporaryFile.h"
#include "platform/files/PrivateTemporaryFolder.h"
#include "platform/files/tests/TestFolder.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
namespace
{
using testing::TestFolder;

// Gives 0 when the path can't be read, which differs from the expected modes, so a missing entry
// fails the check.
mode_t permissionsOf (const std::string& path)
{
    struct stat info = {};
    return ::lstat (path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST (TemporaryFolderPath, IsTmpdirWhenAbsoluteElseTmp)
{
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        { "/var/scratch", "/var/scratch" },
        { "relative/scratch", "/tmp" },
        { "", "/tmp" },
        { std::nullopt, "/tmp" },
    };
    for (const auto& [value, expected] : cases)
    {
        SCOPED_TRACE (value.value_or ("(unset)"));
        // A null pointer stands for an unset variable, unlike the empty string, which is a case of
        // its own.
        const rev::testing::ScopedEnvironmentVariable variable ("TMPDIR", value ? value->c_str() : nullptr);
        EXPECT_EQ (temporaryFolderPath(), expected);
    }
}

TEST (PrivateTemporaryFolder, IsOursAloneAndGoesWithItsContents)
{
    TestFolder parent;
    // Kept outside the block because the folder object is gone when the path is checked.
    std::string made;
    {
        const rev::testing::ScopedEnvironmentVariable variable ("TMPDIR", parent.path().c_str());
        const PrivateTemporaryFolder folder ("corvane-check");
        // The same prefix is used twice, and the names must still differ.
        const PrivateTemporaryFolder other ("corvane-check");
        ASSERT_TRUE (folder.status().isOk());
        made = folder.path();
        EXPECT_NE (made, other.path());
        EXPECT_EQ (std::filesystem::path (made).parent_path().string(), parent.path());
        // rfind with position 0 can match only at the start, so this tests the prefix.
        EXPECT_EQ (std::filesystem::path (made).filename().string().rfind ("corvane-check-", 0), 0u);
        EXPECT_EQ (permissionsOf (made), 0700u);
        // Nested content shows that the removal is recursive; an empty folder alone would not.
        std::filesystem::create_directories (folder.child ("inner/deeper"));
        testing::writeBytes (folder.child ("inner/deeper/file"), "bytes");
    }
    EXPECT_FALSE (std::filesystem::exists (made));
    EXPECT_TRUE (parent.names().empty());
}

TEST (PrivateTemporaryFolder, AMissingParentIsACreateFailureWithItsError)
{
    TestFolder parent;
    const PrivateTemporaryFolder folder (parent / "missing", "corvane-check");
    EXPECT_EQ (folder.status().failedStep, FileStep::create);
    EXPECT_EQ (folder.status().errorNumber, ENOENT);
    EXPECT_TRUE (folder.path().empty());
}

TEST (PrivateTemporaryFile, IsOursAloneOpenAndGoesAtTheEnd)
{
    TestFolder parent;
    std::string made;
    {
        const PrivateTemporaryFile file (parent.path(), "corvane-decode", ".wav");
        const PrivateTemporaryFile other (parent.path(), "corvane-decode", ".wav");
        ASSERT_TRUE (file.status().isOk());
        made = file.path();
        EXPECT_NE (made, other.path());
        EXPECT_EQ (std::filesystem::path (made).filename().string().rfind ("corvane-decode-", 0), 0u);
        EXPECT_EQ (std::filesystem::path (made).extension().string(), ".wav");
        EXPECT_EQ (permissionsOf (made), 0600u);
        EXPECT_EQ (::write (file.descriptor(), "abc", 3), 3);
        EXPECT_EQ (testing::readBytes (made), "abc");
        // Close-on-exec keeps the descriptor from passing to programs started while the file is
        // open.
        EXPECT_EQ (::fcntl (file.descriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    EXPECT_FALSE (std::filesystem::exists (made));

    const PrivateTemporaryFile missing (parent / "missing", "corvane-decode", "");
    EXPECT_EQ (missing.status().errorNumber, ENOENT);
    EXPECT_EQ (missing.descriptor(), -1);
}
} // namespace
} // namespace rev::platform
