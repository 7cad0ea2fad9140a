/*
 * Moves real files and folders with moveToTrash and checks where they land, what their info files
 * say and what stays behind on failure. A TestHome points the environment at a fresh folder first,
 * so it has to exist before the first call that looks up the trash. The info files are read back
 * through small parsers of the test's own, parseTrashInfo and percentDecoded, so they are judged
 * independently of the code that wrote them.
 */
#include "platform/files/PrivateTemporaryFolder.h"
#include "platform/files/Trash.h"
#include "platform/files/tests/TestFolder.h"
#include "testing/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace rev::platform
{
namespace
{
using testing::TestFolder;

/** A test's own home: $HOME in a fresh folder, $XDG_DATA_HOME unset unless the test sets it. */
struct TestHome
{
    // Has to stay the first member: the initializer of home reads its path, and members are
    // initialized in the order of their declaration.
    TestFolder folder;
    rev::testing::ScopedEnvironmentVariable home{ "HOME", folder.path().c_str() };
    rev::testing::ScopedEnvironmentVariable dataHome{ "XDG_DATA_HOME", nullptr };

    // The place expected while $XDG_DATA_HOME is unset or not absolute.
    std::string trash() const { return folder / ".local/share/Trash"; }
};

/** The key=value lines under "[Trash Info]"; an empty map when the header is missing. */
std::map<std::string, std::string> parseTrashInfo (const std::string& text)
{
    std::istringstream lines (text);
    std::string line;
    std::map<std::string, std::string> values;
    if (!std::getline (lines, line) || line != "[Trash Info]")
        return values;
    // Splits at the first '=', so a later one stays in the value. A line without '=' is skipped,
    // and a repeated key keeps its last value.
    while (std::getline (lines, line))
        if (const auto equals = line.find ('='); equals != std::string::npos)
            values[line.substr (0, equals)] = line.substr (equals + 1);
    return values;
}

// Undoes percentEncodedPath: "%C3%A9" becomes the two bytes C3 A9. A '%' with fewer than two
// characters after it is copied as it is; two characters that are no hex number make std::stoi
// throw, which fails the test.
std::string percentDecoded (const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            decoded += static_cast<char> (std::stoi (text.substr (i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        }
        else
            decoded += text[i];
    }
    return decoded;
}

// Gives the permission bits of the entry itself, without following a link. A missing entry gives
// 0, which can't match an expected 0700.
mode_t permissionsOf (const std::string& path)
{
    struct stat info = {};
    return ::lstat (path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

/** Checks the info file of a trashed entry against its original path and the time around now. */
void expectTrashInfoFor (const TrashedFile& trashed, const std::string& originalPath, std::time_t before)
{
    const auto values = parseTrashInfo (testing::readBytes (trashed.infoPath));
    // Path and DeletionDate and nothing else. A failed ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ (values.size(), 2u);
    EXPECT_EQ (percentDecoded (values.at ("Path")), originalPath);

    std::tm parsed = {};
    std::istringstream date (values.at ("DeletionDate"));
    date >> std::get_time (&parsed, "%Y-%m-%dT%H:%M:%S");
    ASSERT_FALSE (date.fail()) << values.at ("DeletionDate");
    // Four year digits to two second digits with their separators make 10 + 1 + 8 = 19 characters.
    // The parser stops after the seconds, so only the length reveals a zone or a fraction behind
    // them.
    EXPECT_EQ (values.at ("DeletionDate").size(), 19u);
    // Lets mktime find out whether summer time applies. The zero from the initializer would mean
    // standard time and shift the result by an hour in summer.
    parsed.tm_isdst = -1;
    const auto deleted = std::mktime (&parsed);
    // The date has whole seconds only, so one second of slack is left on both sides.
    EXPECT_GE (deleted, before - 1);
    EXPECT_LE (deleted, std::time (nullptr) + 1);
}

TEST (Trash, AFileAndAFolderGoIntoTheTrashWithTheirInfo)
{
    TestHome home;
    const auto file = home.folder / "notes.txt";
    const auto folder = home.folder / "project";
    testing::writeBytes (file, "text");
    std::filesystem::create_directories (folder + "/inner");
    testing::writeBytes (folder + "/inner/take.wav", "audio");
    // Taken before the moves, as the lower bound for both deletion dates.
    const auto before = std::time (nullptr);

    const auto trashedFile = moveToTrash (file);
    // The slash at the end must affect neither the name in the trash nor the recorded path; both
    // are compared without it below.
    const auto trashedFolder = moveToTrash (folder + "/");
    ASSERT_TRUE (trashedFile.isOk()) << trashedFile.status.systemMessage();
    ASSERT_TRUE (trashedFolder.isOk()) << trashedFolder.status.systemMessage();

    EXPECT_FALSE (std::filesystem::exists (file));
    EXPECT_FALSE (std::filesystem::exists (folder));
    EXPECT_EQ (trashedFile.trashedPath, home.trash() + "/files/notes.txt");
    EXPECT_EQ (trashedFile.infoPath, home.trash() + "/info/notes.txt.trashinfo");
    EXPECT_EQ (trashedFolder.trashedPath, home.trash() + "/files/project");
    EXPECT_EQ (testing::readBytes (trashedFile.trashedPath), "text");
    EXPECT_EQ (testing::readBytes (trashedFolder.trashedPath + "/inner/take.wav"), "audio");
    expectTrashInfoFor (trashedFile, file, before);
    expectTrashInfoFor (trashedFolder, folder, before);
}

TEST (Trash, MissingFoldersAreMadePrivateAndXdgDataHomeIsUsedWhenAbsolute)
{
    TestHome home;
    // Neither "data" nor "deeper" exists yet, so the move has to make the data folder as well as
    // the trash inside it.
    home.dataHome.set (home.folder / "data/deeper");
    const auto file = home.folder / "a.txt";
    testing::writeBytes (file, "a");

    const auto trashed = moveToTrash (file);
    ASSERT_TRUE (trashed.isOk()) << trashed.status.systemMessage();
    const auto trash = home.folder / "data/deeper/Trash";
    EXPECT_EQ (trashed.trashedPath, trash + "/files/a.txt");
    for (const auto& made : { trash, trash + "/files", trash + "/info", home.folder / "data/deeper" })
        EXPECT_EQ (permissionsOf (made), 0700u) << made;

    // A relative value is ignored and the folder under $HOME is used. With $HOME gone too there is
    // no trash folder, which an empty string reports.
    home.dataHome.set ("relative/data");
    EXPECT_EQ (homeTrashFolder(), home.trash());
    home.home.unset();
    EXPECT_EQ (homeTrashFolder(), "");
}

TEST (Trash, EntriesOfOneNameGetDistinctNames)
{
    TestHome home;
    std::filesystem::create_directories (home.folder / "one");
    std::filesystem::create_directories (home.folder / "two");
    std::filesystem::create_directories (home.folder / "three");
    const std::string paths[] = { home.folder / "one/mix.wav", home.folder / "two/mix.wav", home.folder / "three/mix.wav" };
    // Each file holds its own path, so the content shows later which of the three landed under a
    // name.
    for (const auto& path : paths)
        testing::writeBytes (path, path);
    // A leftover entry in files/ without its info file must not be overwritten either.
    std::filesystem::create_directories (home.trash() + "/files");
    testing::writeBytes (home.trash() + "/files/mix 3.wav", "leftover");

    // The first file keeps its name and the second gets 2. For the third, 2 is taken and 3 is held
    // by the leftover, so it gets 4.
    const std::string expected[] = { "mix.wav", "mix 2.wav", "mix 4.wav" };
    for (size_t i = 0; i < 3; ++i)
    {
        const auto trashed = moveToTrash (paths[i]);
        ASSERT_TRUE (trashed.isOk()) << trashed.status.systemMessage();
        EXPECT_EQ (trashed.trashedPath, home.trash() + "/files/" + expected[i]);
        EXPECT_EQ (testing::readBytes (trashed.trashedPath), paths[i]);
        EXPECT_EQ (percentDecoded (parseTrashInfo (testing::readBytes (trashed.infoPath)).at ("Path")), paths[i]);
    }
    EXPECT_EQ (testing::readBytes (home.trash() + "/files/mix 3.wav"), "leftover");
    // Passing over the taken number must not leave an info file behind for it.
    EXPECT_FALSE (std::filesystem::exists (home.trash() + "/info/mix 3.wav.trashinfo"));
}

TEST (Trash, PathsAreWrittenPercentEncoded)
{
    // The encoding works on bytes: the accented letter is two bytes in UTF-8 and becomes "%C3%A9".
    // '%' itself becomes "%25", or decoding would be ambiguous, while '/' stays as the separator.
    const std::pair<std::string, std::string> cases[] = {
        { "/home/u/My Song.wav", "/home/u/My%20Song.wav" },
        { "/home/u/100%.txt", "/home/u/100%25.txt" },
        { "/home/u/caf\xc3\xa9 #1?.eq", "/home/u/caf%C3%A9%20%231%3F.eq" },
        { "/a-b_c.d!~*'()/e", "/a-b_c.d!~*'()/e" },
    };
    for (const auto& [path, encoded] : cases)
        EXPECT_EQ (percentEncodedPath (path), encoded) << path;

    TestHome home;
    const auto file = home.folder / "Vocal air 100% caf\xc3\xa9.corvaneeq";
    testing::writeBytes (file, "x");
    const auto trashed = moveToTrash (file);
    ASSERT_TRUE (trashed.isOk());
    const auto written = parseTrashInfo (testing::readBytes (trashed.infoPath)).at ("Path");
    // This compares the encoder with its own output; the two checks after it hold without relying
    // on it.
    EXPECT_EQ (written, percentEncodedPath (file));
    EXPECT_EQ (written.find (' '), std::string::npos);
    EXPECT_EQ (percentDecoded (written), file);
}

TEST (Trash, AFailureIsReportedAndNothingIsDeleted)
{
    TestHome home;
    const auto missing = moveToTrash (home.folder / "missing.txt");
    EXPECT_FALSE (missing.isOk());
    EXPECT_EQ (missing.status.errorNumber, ENOENT);
    // An empty path is refused as well.
    EXPECT_FALSE (moveToTrash ("").isOk());

    // A trash that can't be made (its place is taken by a file) keeps the file where it is.
    const auto file = home.folder / "keep.txt";
    testing::writeBytes (file, "keep");
    home.dataHome.set (home.folder / "blocked");
    testing::writeBytes (home.folder / "blocked", "a file, not a folder");
    const auto blocked = moveToTrash (file);
    EXPECT_FALSE (blocked.isOk());
    // The step tells that making the trash failed, before the file itself was touched.
    EXPECT_EQ (blocked.status.failedStep, FileStep::create);
    EXPECT_EQ (testing::readBytes (file), "keep");
}

TEST (Trash, AnEntryOnAnotherFileSystemStaysAndLeavesNoInfo)
{
    TestHome home;
    const PrivateTemporaryFolder elsewhere ("/dev/shm", "corvane-trash-test");
    struct stat homeInfo = {}, elsewhereInfo = {};
    // On one and the same device the rename would simply succeed, so the test needs two different
    // device numbers.
    if (!elsewhere.status().isOk() || ::stat (home.folder.path().c_str(), &homeInfo) != 0
        || ::stat (elsewhere.path().c_str(), &elsewhereInfo) != 0 || homeInfo.st_dev == elsewhereInfo.st_dev)
        GTEST_SKIP() << "no second file system to move from";

    const auto file = elsewhere.child ("far.txt");
    testing::writeBytes (file, "far");
    const auto trashed = moveToTrash (file);
    EXPECT_FALSE (trashed.isOk());
    EXPECT_EQ (trashed.status.failedStep, FileStep::rename);
    // rename can't cross file systems and reports EXDEV. The move passes that on and does not fall
    // back to copying and deleting.
    EXPECT_EQ (trashed.status.errorNumber, EXDEV);
    EXPECT_EQ (testing::readBytes (file), "far");
    // is_empty throws for a missing folder, so these lines also show that both folders were made
    // before the rename failed.
    EXPECT_TRUE (std::filesystem::is_empty (home.trash() + "/info"));
    EXPECT_TRUE (std::filesystem::is_empty (home.trash() + "/files"));
}
} // namespace
} // namespace rev::platform
