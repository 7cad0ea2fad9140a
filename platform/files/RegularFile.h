#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace rev::platform
{
/** Why a file could not be read as a regular file. */
enum class ReadRefusal
{
    none,
    open,       // the path could not be opened (errno says why: ENOENT for a missing file)
    notRegular, // a FIFO, a device, a socket or a folder, also behind a link; a link not followed
    tooLarge,   // more bytes than the reader takes
    read        // a read failed (errno says why)
};

/** Whether the last part of a path may be a symbolic link to the file (folders on the way are
    always followed). */
enum class FollowLinks
{
    yes,
    no // a link in the file's place is refused (O_NOFOLLOW), so nothing outside its folder is read
};

/** What the refusal is, in words: "not a regular file", ... ("none" for none). */
const char* readRefusalText (ReadRefusal refusal);

/** A descriptor of a checked regular file, open for reading, and its size when it was checked.
    Closes the descriptor when it goes, unless release() took it. Move-only; one thread at a time. */
class RegularFile
{
public:
    RegularFile() = default;
    ~RegularFile();
    RegularFile (RegularFile&& other) noexcept;
    RegularFile& operator= (RegularFile&& other) noexcept;
    RegularFile (const RegularFile&) = delete;
    RegularFile& operator= (const RegularFile&) = delete;

    bool isOpen() const noexcept { return descriptor >= 0; }
    int fd() const noexcept { return descriptor; }
    std::uint64_t size() const noexcept { return sizeInBytes; }

    ReadRefusal refusal() const noexcept { return why; }
    int errorNumber() const noexcept { return errorCode; }
    bool isMissing() const noexcept;

    /** Reads up to count bytes at the offset, carrying on after EINTR and short reads: fewer bytes
        only at the end of the file or on a failed read. Leaves the descriptor's own offset alone. */
    std::size_t readAt (std::uint64_t offset, void* destination, std::size_t count) const noexcept;

    /** The descriptor, which the caller now closes; this object is left closed. */
    int release() noexcept;

private:
    friend RegularFile openRegularFile (const std::string&, std::uint64_t, FollowLinks);
    int descriptor = -1;
    std::uint64_t sizeInBytes = 0;
    ReadRefusal why = ReadRefusal::open;
    int errorCode = 0;
};

/** The cap of a reader that streams or maps a file of any length (audio): only its kind is checked. */
inline constexpr std::uint64_t anyFileSize = std::numeric_limits<std::uint64_t>::max();

/** Opens a path that must name a regular file of at most maxBytes (a link to one is followed
    unless follow says no). The open is non-blocking and close-on-exec, so a FIFO or a device in the file's place never
    blocks; fstat on that descriptor decides, so the file checked is the file read. Any thread. */
RegularFile openRegularFile (const std::string& path, std::uint64_t maxBytes, FollowLinks follow = FollowLinks::yes);

/** The whole content of a regular file, or why there is none. A plain value. */
struct FileBytes
{
    std::string bytes;
    ReadRefusal refusal = ReadRefusal::none;
    int errorNumber = 0;

    bool isOk() const noexcept { return refusal == ReadRefusal::none; }
    bool isMissing() const noexcept;
    /** The refusal in words, with the system's message where there is an errno. */
    std::string reason() const;
};

/** Reads a whole regular file of at most maxBytes through openRegularFile's descriptor, to the end
    of the file as it is read (a file that grows past the cap meanwhile is refused). Carries on
    after EINTR. Any thread but the audio thread. */
FileBytes readRegularFile (const std::string& path, std::uint64_t maxBytes, FollowLinks follow = FollowLinks::yes);
} // namespace rev::platform
