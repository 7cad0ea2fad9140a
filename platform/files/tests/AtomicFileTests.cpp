/*
 * Exercises AtomicFile and replaceFileContents against real folders: bytes go to a temporary file,
 * and commit puts them at the target. Tests build a writer, write, commit or drop it, then read
 * the target back and often list the folder, so both a damaged target and a leftover temporary
 * show up. Several run once for each entry of namings, since the unique and the fixed temporary
 * name go through different constructors. The fixed name also has tests of its own for what may
 * already stand at that name.
 */
#include "platform/files/AtomicFile.h"
#include "platform/files/tests/TestFolder.h"
#include "testing/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace rev::platform
{
namespace
{
using testing::readBytes;
using testing::TestFolder;
using testing::writeBytes;

using Names = std::vector<std::string>;

/** A writer of the target, with a unique or a fixed temporary name. */
struct Naming
{
    const char* what;
    bool isFixed;
};
constexpr Naming namings[] = { { "unique temporary name", false }, { "fixed temporary name", true } };

// A fixed temporary stands beside the target as "<target>.part", so a test can plant something
// there by name.
std::unique_ptr<AtomicFile> writerFor (const std::string& target, bool isFixed, FileAccess access = FileAccess::writableAsUmaskAllows)
{
    if (isFixed)
        return std::make_unique<AtomicFile> (target, FixedTemporary{ target + ".part" }, access);
    return std::make_unique<AtomicFile> (target, access);
}

TEST (AtomicFile, ACommitReplacesTheOldFileWholeAndLeavesNoTemporary)
{
    for (const auto& naming : namings)
        for (const bool hadOldFile : { false, true })
        {
            SCOPED_TRACE (std::string (naming.what) + (hadOldFile ? ", old file" : ", no old file"));
            TestFolder folder;
            const auto target = folder / "out.bin";
            // The old content is longer than the new, so bytes left over from it would show up
            // after "new bytes".
            if (hadOldFile)
                writeBytes (target, "an older and longer content");

            auto file = writerFor (target, naming.isFixed);
            EXPECT_TRUE (file->write ("new "));
            EXPECT_TRUE (file->write ("bytes"));
            // Without an old file the target is missing here, and the helper gives an empty string
            // for it.
            EXPECT_EQ (readBytes (target), hadOldFile ? "an older and longer content" : "") << "nothing shows before the commit";
            EXPECT_TRUE (file->commit().isOk());

            EXPECT_EQ (readBytes (target), "new bytes");
            EXPECT_EQ (folder.names(), Names{ "out.bin" });
        }
}

TEST (AtomicFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporary)
{
    for (const auto& naming : namings)
    {
        SCOPED_TRACE (naming.what);
        TestFolder folder;
        const auto target = folder / "out.bin";
        writeBytes (target, "old");

        // Declared outside the block so that the checks run after the writer and the limit object
        // have been destroyed.
        FileStatus status;
        {
            // A file-size limit fails the write the way a full disk does.
            const rev::testing::ScopedFileSizeLimit limit (16);
            auto file = writerFor (target, naming.isFixed);
            // 100 bytes exceed the 16-byte limit; commit must later report this write's error,
            // EFBIG.
            EXPECT_FALSE (file->write (std::string (100, 'x')));
            EXPECT_FALSE (file->write ("more")) << "the first failure sticks";
            status = file->commit();
        }

        EXPECT_EQ (status.failedStep, FileStep::write);
        EXPECT_EQ (status.errorNumber, EFBIG);
        EXPECT_EQ (readBytes (target), "old");
        EXPECT_EQ (folder.names(), Names{ "out.bin" });
    }
}

TEST (AtomicFile, FailuresOfTheOtherStepsNameTheStepAndItsError)
{
    struct Case
    {
        const char* what;
        std::string target;
        FileStep step;
        int errorNumber;
    };
    TestFolder folder;
    std::filesystem::create_directories (folder / "occupied/inside");
    // The two cases fail at opposite ends: the temporary can't be created in a missing folder,
    // while a folder at the target lets the writing succeed and stops only the final rename.
    const Case cases[] = {
        { "a missing folder", folder / "missing/out.bin", FileStep::create, ENOENT },
        { "a folder in the target's place", folder / "occupied", FileStep::rename, EISDIR },
    };
    for (const auto& c : cases)
        for (const auto& naming : namings)
        {
            SCOPED_TRACE (std::string (c.what) + ", " + naming.what);
            auto file = writerFor (c.target, naming.isFixed);
            // The result is ignored because in the first case there is no file to write to; commit
            // is what has to report the failed step.
            file->write ("bytes");
            const auto status = file->commit();
            EXPECT_EQ (status.failedStep, c.step);
            EXPECT_EQ (status.errorNumber, c.errorNumber);
            EXPECT_EQ (status.systemMessage(), std::strerror (c.errorNumber));
        }
    EXPECT_EQ (folder.names(), Names{ "occupied" });
    EXPECT_TRUE (std::filesystem::is_directory (folder / "occupied/inside"));
}

TEST (AtomicFile, ALinkAtTheFixedTemporaryNameIsRemovedAndNeverWrittenThrough)
{
    TestFolder folder;
    const auto target = folder / "out.wav";
    writeBytes (folder / "victim", "keep");
    // Writing through this link would change the victim's content, which is checked at the end.
    std::filesystem::create_symlink (folder / "victim", target + ".part");
    writeBytes (folder / "full-target", "");
    // Writes to /dev/full fail with ENOSPC, so following this link would make the commit fail.
    std::filesystem::create_symlink ("/dev/full", folder / "full-target.part");

    for (const auto& path : { target, folder / "full-target" })
    {
        SCOPED_TRACE (path);
        AtomicFile file (path, FixedTemporary{ path + ".part" }, FileAccess::writableAsUmaskAllows);
        file.write ("fresh");
        EXPECT_TRUE (file.commit().isOk());
        EXPECT_EQ (readBytes (path), "fresh");
    }
    EXPECT_EQ (readBytes (folder / "victim"), "keep");
    EXPECT_EQ (folder.names(), (Names{ "full-target", "out.wav", "victim" }));
}

TEST (AtomicFile, AStaleFileAtTheFixedTemporaryNameIsReplaced)
{
    TestFolder folder;
    const auto target = folder / "out.wav";
    // Longer than the new content, so reusing the stale file without emptying it would leave a
    // tail after "whole".
    writeBytes (target + ".part", "left by a run that crashed, and longer");
    AtomicFile file (target, FixedTemporary{ target + ".part" }, FileAccess::writableAsUmaskAllows);
    file.write ("whole");
    EXPECT_TRUE (file.commit().isOk());
    EXPECT_EQ (readBytes (target), "whole");
    EXPECT_EQ (folder.names(), Names{ "out.wav" });
}

TEST (AtomicFile, AFolderAtTheFixedTemporaryNameFailsTheCreation)
{
    TestFolder folder;
    const auto target = folder / "out.wav";
    std::filesystem::create_directory (target + ".part");
    AtomicFile file (target, FixedTemporary{ target + ".part" }, FileAccess::writableAsUmaskAllows);
    // The folder is not removed, unlike a link or a stale file at that name, so the writer is
    // unusable from the start and commit reports the creation failure.
    EXPECT_FALSE (file.isWritable());
    EXPECT_EQ (file.commit().failedStep, FileStep::create);
    EXPECT_TRUE (std::filesystem::is_directory (target + ".part"));
    EXPECT_FALSE (std::filesystem::exists (target));
}

TEST (AtomicFile, TwoWritersOfOneTargetAtOnceNeverMix)
{
    TestFolder folder;
    const auto target = folder / "shared.bin";
    constexpr size_t bytes = 4 << 20;

    // Interleaved on one thread: each commit puts one writer's bytes in place, whole.
    {
        AtomicFile first (target, FileAccess::ownerOnly);
        AtomicFile second (target, FileAccess::ownerOnly);
        EXPECT_NE (first.temporaryPath(), second.temporaryPath());
        first.write (std::string (bytes, 'a'));
        second.write (std::string (bytes, 'b'));
        // Commits run in the reverse order of construction; the last commit wins, so the target
        // holds b's and then a's.
        EXPECT_TRUE (second.commit().isOk());
        EXPECT_EQ (readBytes (target), std::string (bytes, 'b'));
        EXPECT_TRUE (first.commit().isOk());
        EXPECT_EQ (readBytes (target), std::string (bytes, 'a'));
    }

    // On threads of their own.
    std::vector<std::thread> writers;
    // The letter is captured by value because it changes with each turn; the target can be
    // captured by reference since the threads are joined before it goes out of scope.
    for (const char letter : { 'c', 'd', 'e', 'f' })
        writers.emplace_back ([&target, letter]
                              { EXPECT_TRUE (replaceFileContents (target, std::string (bytes, letter), FileAccess::ownerOnly).isOk()); });
    for (auto& writer : writers)
        writer.join();
    const auto result = readBytes (target);
    // The size must be right before result[0] is read. Any of the four letters may have won, so
    // the first byte decides what the rest must match.
    ASSERT_EQ (result.size(), bytes);
    EXPECT_EQ (result, std::string (bytes, result[0]));
    EXPECT_EQ (folder.names(), Names{ "shared.bin" });
}

TEST (AtomicFile, WithoutACommitTheTemporaryGoesAndTheTargetStays)
{
    for (const auto& naming : namings)
        for (const bool abandonsFirst : { false, true })
        {
            SCOPED_TRACE (std::string (naming.what) + (abandonsFirst ? ", abandoned" : ", ended"));
            TestFolder folder;
            const auto target = folder / "out.bin";
            writeBytes (target, "old");
            {
                auto file = writerFor (target, naming.isFixed);
                file->write ("unfinished");
                // Proves that there was a temporary to remove; without it the final listing would
                // show nothing about the cleanup.
                EXPECT_TRUE (std::filesystem::exists (file->temporaryPath()));
                if (abandonsFirst)
                {
                    file->abandon();
                    EXPECT_FALSE (file->commit().isOk());
                }
            }
            EXPECT_EQ (readBytes (target), "old");
            EXPECT_EQ (folder.names(), Names{ "out.bin" });
        }
}

TEST (AtomicFile, AWriterMayComeBackToAHeader)
{
    TestFolder folder;
    const auto target = folder / "with-header.bin";
    AtomicFile file (target, FileAccess::writableAsUmaskAllows);
    file.write ("????body");
    EXPECT_EQ (file.position(), 8u);
    // Going back overwrites bytes 0 to 3 and must not cut off "body"; seeking to 8 then appends,
    // which gives 9 bytes.
    EXPECT_TRUE (file.seek (0));
    file.write ("HEAD");
    EXPECT_TRUE (file.seek (8));
    file.write ("!");
    EXPECT_TRUE (file.commit().isOk());
    EXPECT_EQ (readBytes (target), "HEADbody!");
}

// A file past several writeback starts, whose header is written last, holds every byte.
TEST (AtomicFile, ALargeFileCommitsWholeWithItsHeaderWrittenLast)
{
    TestFolder folder;
    const auto target = folder / "large.bin";
    AtomicFile file (target, FileAccess::writableAsUmaskAllows);
    std::string expected = "????";
    file.write (expected);
    // Ten pieces of a quarter each come to two and a half times writebackBytes, plus the 4 header
    // bytes.
    const std::string chunk (AtomicFile::writebackBytes / 4, 'x');
    for (int k = 0; k < 10; ++k)
    {
        // The piece number replaces the first character and keeps the length, so a lost, repeated
        // or swapped piece changes the result.
        const std::string piece = std::to_string (k) + chunk.substr (std::to_string (k).size());
        file.write (piece);
        expected += piece;
    }
    EXPECT_TRUE (file.seek (0));
    file.write ("HEAD");
    expected.replace (0, 4, "HEAD");
    EXPECT_TRUE (file.commit().isOk());
    // Compared with == so that a mismatch does not print both large strings.
    EXPECT_TRUE (readBytes (target) == expected);
}

TEST (AtomicFile, TheNewFileHasTheAccessAskedFor)
{
    struct Case
    {
        FileAccess access;
        mode_t umaskBits;
        mode_t expected;
    };
    // Where the umask counts, its bits are cleared from the mode: 0666 under 002 gives 0664, and
    // 0644 under 077 gives 0600. readableByAll stays 0644 even under 077.
    const Case cases[] = {
        { FileAccess::ownerOnly, 022, 0600 },
        { FileAccess::readableByAll, 022, 0644 },
        { FileAccess::readableByAll, 077, 0644 },
        { FileAccess::readableAsUmaskAllows, 022, 0644 },
        { FileAccess::readableAsUmaskAllows, 002, 0644 },
        { FileAccess::readableAsUmaskAllows, 077, 0600 },
        { FileAccess::writableAsUmaskAllows, 022, 0644 },
        { FileAccess::writableAsUmaskAllows, 002, 0664 },
        { FileAccess::writableAsUmaskAllows, 077, 0600 },
    };
    for (const auto& naming : namings)
        for (const auto& c : cases)
        {
            // The umask is printed in decimal: 022 shows as 18 and 077 as 63.
            SCOPED_TRACE (std::string (naming.what) + ", umask " + std::to_string (c.umaskBits));
            TestFolder folder;
            // The umask belongs to the whole process, so it is put back before an assertion can
            // leave the test.
            const auto previous = ::umask (c.umaskBits);
            {
                auto file = writerFor (folder / "out.bin", naming.isFixed, c.access);
                file->write ("x");
                EXPECT_TRUE (file->commit().isOk());
            }
            ::umask (previous);
            struct stat info = {};
            ASSERT_EQ (::stat ((folder / "out.bin").c_str(), &info), 0);
            EXPECT_EQ (info.st_mode & 0777, c.expected);
        }
}

TEST (AtomicFile, ReplaceFileContentsWritesAWholeBuffer)
{
    TestFolder folder;
    writeBytes (folder / "settings", "old");
    EXPECT_TRUE (replaceFileContents (folder / "settings", "new", FileAccess::ownerOnly).isOk());
    EXPECT_EQ (readBytes (folder / "settings"), "new");
    // An empty buffer still has to replace the file, leaving it at zero bytes.
    EXPECT_TRUE (replaceFileContents (folder / "settings", "", FileAccess::ownerOnly).isOk());
    EXPECT_EQ (readBytes (folder / "settings"), "");
    EXPECT_EQ (replaceFileContents (folder / "missing/settings", "new", FileAccess::ownerOnly).failedStep, FileStep::create);
    EXPECT_EQ (folder.names(), Names{ "settings" });
}
} // namespace
} // namespace rev::platform
