/*
 * Replaces a file in one step, so readers see the old contents or the complete new ones. The
 * constructor creates a temporary file, write and seek fill it, and commit syncs it, closes it and
 * renames it over the target. The first failure is kept and blocks later writes, so a caller may
 * ignore single results and check commit alone. Without a successful commit the target stays as it
 * was, and the temporary file is removed if its name still leads to the file created here.
 */
#include "platform/files/AtomicFile.h"

#include "platform/files/WriteAll.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
namespace
{
constexpr int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int uniqueNameAttempts = 100;
constexpr size_t uniqueSuffixLetters = 10;

mode_t creationMode (FileAccess access)
{
    switch (access)
    {
        case FileAccess::ownerOnly:
            return S_IRUSR | S_IWUSR;
        case FileAccess::readableByAll:
        case FileAccess::readableAsUmaskAllows:
            return S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
        case FileAccess::writableAsUmaskAllows:
            return S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;
    }
    return S_IRUSR | S_IWUSR;
}

std::string randomSuffix()
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned> calls{ 0 };
    unsigned char noise[uniqueSuffixLetters] = {};
    size_t filled = 0;
    while (filled < sizeof (noise))
    {
        const auto got = ::getrandom (noise + filled, sizeof (noise) - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the process id and the call count still vary the name, and O_EXCL keeps it safe
        filled += static_cast<size_t> (got);
    }
    // The process id separates processes and the counter separates calls within one. Shifts reach
    // at most 3 * 9 = 27 bits, within the 32 of the value, and the remainder by 36 leaves out the
    // array's closing zero byte.
    const auto varied = static_cast<unsigned> (::getpid()) * 31u + calls.fetch_add (1);
    std::string suffix (uniqueSuffixLetters, 'a');
    for (size_t i = 0; i < suffix.size(); ++i)
        suffix[i] = letters[(noise[i] + (varied >> (3 * i))) % (sizeof (letters) - 1)];
    return suffix;
}

// A file that is already gone counts as removed; other errors come back as their errno.
int removeQuietly (const std::string& path)
{
    return ::unlink (path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}
} // namespace

AtomicFile::AtomicFile (std::string targetPath, FileAccess access)
    : target (std::move (targetPath))
{
    open (false, access);
}

AtomicFile::AtomicFile (std::string targetPath, FixedTemporary fixed, FileAccess access)
    : target (std::move (targetPath))
    , temporary (std::move (fixed.path))
{
    open (true, access);
}

AtomicFile::~AtomicFile()
{
    if (!isFinished)
        closeAndRemove();
}

void AtomicFile::open (bool isFixedName, FileAccess access)
{
    const auto mode = creationMode (access);
    if (isFixedName)
    {
        // Unlinking never follows a link: a planted one goes away and its target stays untouched.
        removeQuietly (temporary);
        descriptor = ::open (temporary.c_str(), createFlags, mode);
    }
    else
    {
        // Only a name already taken is worth another try; an error such as a missing folder would
        // repeat for each name.
        for (int attempt = 0; attempt < uniqueNameAttempts && descriptor < 0; ++attempt)
        {
            temporary = target + ".tmp-" + randomSuffix();
            descriptor = ::open (temporary.c_str(), createFlags, mode);
            if (descriptor < 0 && errno != EEXIST)
                break;
        }
    }

    if (descriptor < 0)
    {
        fail (FileStep::create, errno);
        isFinished = true; // nothing of ours exists to remove
        return;
    }

    struct stat info = {};
    if (::fstat (descriptor, &info) != 0)
    {
        fail (FileStep::create, errno);
        return;
    }
    // Device and inode identify the file itself, so a later check can tell whether the name still
    // leads to it.
    device = info.st_dev;
    inode = info.st_ino;

    // fchmod ignores the umask: model files are readable by every user whatever it is.
    if (access == FileAccess::readableByAll && ::fchmod (descriptor, mode) != 0)
        fail (FileStep::create, errno);
}

bool AtomicFile::isWritable() const
{
    return descriptor >= 0 && firstFailure.isOk() && !isFinished;
}

// Later errors often follow from the first, so they don't replace it. The result is false so that
// callers can return it directly.
bool AtomicFile::fail (FileStep step, int errorNumber)
{
    if (firstFailure.isOk())
        firstFailure = FileStatus::failure (step, errorNumber);
    return false;
}

bool AtomicFile::write (const void* data, size_t bytes)
{
    if (!isWritable())
        return false;
    const auto written = writeAll (descriptor, data, bytes);
    if (!written.isOk())
        return fail (written.failedStep, written.errorNumber);
    // The two differ after a seek back: 100 bytes written, a seek to 0 and 10 more leave the
    // position at 10 and the end at 100. commit compares the file's size with the end.
    writePosition += bytes;
    endPosition = std::max (endPosition, writePosition);
    if (endPosition >= writebackStart + writebackBytes)
    {
        // Only a start: commit's fsync still waits for every byte and reports what failed.
        ::sync_file_range (descriptor, static_cast<off_t> (writebackStart), static_cast<off_t> (endPosition - writebackStart),
                           SYNC_FILE_RANGE_WRITE);
        writebackStart = endPosition;
    }
    return true;
}

bool AtomicFile::seek (std::uint64_t newPosition)
{
    if (!isWritable())
        return false;
    if (::lseek (descriptor, static_cast<off_t> (newPosition), SEEK_SET) < 0)
        return fail (FileStep::seek, errno);
    writePosition = newPosition;
    return true;
}

bool AtomicFile::temporaryIsStillOurs() const
{
    struct stat info = {};
    // lstat looks at a link itself, so a link to our own file doesn't pass for it.
    return ::lstat (temporary.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

FileStatus AtomicFile::commit()
{
    // A second commit after a success, or one after abandon, reports EALREADY; after a failure it
    // repeats that failure.
    if (isFinished)
        return firstFailure.isOk() ? FileStatus::failure (FileStep::rename, EALREADY) : firstFailure;

    if (firstFailure.isOk())
    {
        struct stat info = {};
        // Syncing must come before the rename, or a power loss could leave the target's name on
        // data that never reached the disk.
        if (::fsync (descriptor) != 0)
            fail (FileStep::sync, errno);
        else if (::fstat (descriptor, &info) != 0 || static_cast<std::uint64_t> (info.st_size) != endPosition)
            fail (FileStep::write, EIO); // the file holds other than what was written
    }

    // Closing can still report a write error, so it happens while the old target is in place. The
    // -1 keeps closeAndRemove from closing the descriptor twice.
    const int closed = ::close (descriptor);
    descriptor = -1;
    if (closed != 0)
        fail (FileStep::close, errno);

    // A fixed name replaced by someone else meanwhile would put their file in place of ours.
    if (firstFailure.isOk() && !temporaryIsStillOurs())
        fail (FileStep::rename, ENOENT);
    if (firstFailure.isOk() && std::rename (temporary.c_str(), target.c_str()) != 0)
        fail (FileStep::rename, errno);

    if (!firstFailure.isOk())
        closeAndRemove();
    isFinished = true;
    return firstFailure;
}

void AtomicFile::abandon()
{
    if (!isFinished)
        closeAndRemove();
    isFinished = true;
}

void AtomicFile::closeAndRemove()
{
    if (descriptor >= 0)
    {
        ::close (descriptor);
        descriptor = -1;
    }
    // Whatever else now stands under the temporary name is left alone.
    if (temporaryIsStillOurs())
        removeQuietly (temporary);
}

FileStatus replaceFileContents (const std::string& targetPath, std::string_view bytes, FileAccess access)
{
    AtomicFile file (targetPath, access);
    // The result can be ignored: a failed write makes commit return that failure and skip the
    // rename.
    file.write (bytes);
    return file.commit();
}
} // namespace rev::platform
