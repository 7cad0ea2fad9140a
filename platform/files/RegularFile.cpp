/*
 * Opens a path once and decides from the descriptor whether it is a regular file within the cap. A
 * RegularFile then owns that descriptor, or carries the refusal and errno instead. readRegularFile
 * builds on it: it takes the checked size as a first guess and reads until the end of the file,
 * enforcing the cap again on the bytes that really arrive.
 */
#include "platform/files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace rev::platform
{
const char* readRefusalText (ReadRefusal refusal)
{
    switch (refusal)
    {
        case ReadRefusal::none:
            return "none";
        case ReadRefusal::open:
            return "cannot be opened";
        case ReadRefusal::notRegular:
            return "not a regular file";
        case ReadRefusal::tooLarge:
            return "too large";
        case ReadRefusal::read:
            return "cannot be read";
    }
    return "none";
}

RegularFile::~RegularFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

// The source gives up its descriptor, so only one object closes it; size and refusal are merely
// copied.
RegularFile::RegularFile (RegularFile&& other) noexcept
    : descriptor (std::exchange (other.descriptor, -1))
    , sizeInBytes (other.sizeInBytes)
    , why (other.why)
    , errorCode (other.errorCode)
{
}

RegularFile& RegularFile::operator= (RegularFile&& other) noexcept
{
    if (this != &other)
    {
        // The descriptor held so far would leak if it were overwritten without closing.
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = std::exchange (other.descriptor, -1);
        sizeInBytes = other.sizeInBytes;
        why = other.why;
        errorCode = other.errorCode;
    }
    return *this;
}

bool RegularFile::isMissing() const noexcept
{
    // ENOTDIR counts as missing too: a part of the path that should be a folder is something else.
    return why == ReadRefusal::open && (errorCode == ENOENT || errorCode == ENOTDIR);
}

std::size_t RegularFile::readAt (std::uint64_t offset, void* destination, std::size_t count) const noexcept
{
    std::size_t filled = 0;
    // Each round asks for the rest only: if 60 of 100 bytes arrive, the next call wants 40 at
    // offset + 60. A closed object reads nothing and returns 0.
    while (filled < count && descriptor >= 0)
    {
        const auto got = ::pread (descriptor, static_cast<char*> (destination) + filled, count - filled, static_cast<off_t> (offset + filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t> (got);
    }
    return filled;
}

int RegularFile::release() noexcept
{
    return std::exchange (descriptor, -1);
}

RegularFile openRegularFile (const std::string& path, std::uint64_t maxBytes, FollowLinks follow)
{
    RegularFile file;
    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow == FollowLinks::no ? O_NOFOLLOW : 0));
    if (fd < 0)
    {
        file.errorCode = errno;
        // With O_NOFOLLOW a link in the file's place fails with ELOOP, which is reported as the
        // wrong kind of file. Other errors keep the default refusal, open.
        if (follow == FollowLinks::no && errno == ELOOP)
            file.why = ReadRefusal::notRegular;
        return file;
    }

    struct stat status
    {
    };
    if (::fstat (fd, &status) != 0)
    {
        file.errorCode = errno;
        file.why = ReadRefusal::read;
        ::close (fd);
        return file;
    }
    if (!S_ISREG (status.st_mode) || status.st_size < 0)
    {
        file.why = ReadRefusal::notRegular;
        ::close (fd);
        return file;
    }
    if (static_cast<std::uint64_t> (status.st_size) > maxBytes)
    {
        file.why = ReadRefusal::tooLarge;
        ::close (fd);
        return file;
    }
    // The descriptor is stored only after all checks have passed, so isOpen() also means accepted.
    file.descriptor = fd;
    file.sizeInBytes = static_cast<std::uint64_t> (status.st_size);
    file.why = ReadRefusal::none;
    return file;
}

bool FileBytes::isMissing() const noexcept
{
    return refusal == ReadRefusal::open && (errorNumber == ENOENT || errorNumber == ENOTDIR);
}

std::string FileBytes::reason() const
{
    std::string text = readRefusalText (refusal);
    if (errorNumber != 0)
        text += std::string (" (") + std::strerror (errorNumber) + ")";
    return text;
}

FileBytes readRegularFile (const std::string& path, std::uint64_t maxBytes, FollowLinks follow)
{
    FileBytes result;
    auto file = openRegularFile (path, maxBytes, follow);
    if (!file.isOpen())
    {
        result.refusal = file.refusal();
        result.errorNumber = file.errorNumber();
        return result;
    }

    // The checked size is only a starting point, as the file may grow or shrink before it is read.
    result.bytes.resize (static_cast<size_t> (file.size()));
    size_t filled = 0;
    for (;;)
    {
        // One byte past the cap tells a file that grew too large from one that ends at it.
        if (filled == result.bytes.size())
        {
            if (filled > maxBytes)
                return { {}, ReadRefusal::tooLarge, 0 };
            // Grows by at most 64 KiB and never beyond one byte over the cap. With a cap of 10 and
            // 10 bytes read, the buffer becomes 11: a read of 0 ends the file normally, while one
            // more byte makes filled 11 and the next round refuses it.
            result.bytes.resize (filled + std::min<size_t> (65536, static_cast<size_t> (maxBytes) + 1 - filled));
        }
        const auto got = ::read (file.fd(), result.bytes.data() + filled, result.bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return { {}, ReadRefusal::read, errno };
        if (got == 0)
            break;
        filled += static_cast<size_t> (got);
    }
    // Drops the unread tail, left by the extra room or by a file that shrank.
    result.bytes.resize (filled);
    return result;
}
} // namespace rev::platform
