#pragma once

#include "platform/files/FileStatus.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace rev::platform
{
/** Who may read a file written through AtomicFile. */
enum class FileAccess
{
    ownerOnly,             // 0600, as mkstemp makes files (settings)
    readableByAll,         // exactly 0644 whatever the umask (model files)
    readableAsUmaskAllows, // 0644 less the umask, as juce::FileOutputStream makes files
    writableAsUmaskAllows  // 0666 less the umask, as fopen makes files (engine outputs)
};

/** A temporary name fixed by the caller instead of a unique one, such as "x.wav.part.wav". */
struct FixedTemporary
{
    std::string path;
};

/** Replaces one file whole or not at all. The bytes go to a temporary file beside the target;
    commit() syncs and closes it and renames it over the target. Any failure, and the end of an
    object that was never committed, removes the temporary file and leaves the old target whole.

    The temporary file is created exclusively and never through a link (O_CREAT | O_EXCL |
    O_NOFOLLOW | O_CLOEXEC). A unique name is the target's path + ".tmp-" + random letters, so
    writers of one target at the same time never mix. A fixed name is the caller's: a stale entry
    left there by an earlier run (a file, or a link, which is removed and never written through)
    is unlinked first, and the name must belong to one writer at a time.

    The first failure sticks: later writes do nothing, and status() and commit() report it with
    its errno. Thread contract: one thread at a time uses an object. */
class AtomicFile
{
public:
    static constexpr std::uint64_t writebackBytes = 1u << 20;

    AtomicFile (std::string targetPath, FileAccess access);
    AtomicFile (std::string targetPath, FixedTemporary temporary, FileAccess access);
    ~AtomicFile();

    AtomicFile (const AtomicFile&) = delete;
    AtomicFile& operator= (const AtomicFile&) = delete;

    /** True while the temporary file is open and nothing has failed. */
    bool isWritable() const;

    /** The first failure so far, or ok. */
    const FileStatus& status() const { return firstFailure; }

    const std::string& targetPath() const { return target; }
    const std::string& temporaryPath() const { return temporary; }

    /** Writes all the bytes at the current position. False once anything has failed. Each
        writebackBytes written start the system writing them to the disk, so that a large file's
        commit does not wait for all of it. */
    bool write (const void* data, size_t bytes);
    bool write (std::string_view bytes) { return write (bytes.data(), bytes.size()); }

    /** Moves the write position, for writers that come back to a header. */
    bool seek (std::uint64_t position);
    std::uint64_t position() const { return writePosition; }

    /** Syncs, closes and renames the temporary file over the target. On failure the temporary
        file is removed and the target left as it was. Call it once. */
    FileStatus commit();

    /** Removes the temporary file now; the target stays as it was. */
    void abandon();

private:
    void open (bool isFixedName, FileAccess access);
    bool fail (FileStep step, int errorNumber);
    bool temporaryIsStillOurs() const;
    void closeAndRemove();

    std::string target;
    std::string temporary;
    int descriptor = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t writePosition = 0;
    std::uint64_t endPosition = 0;
    std::uint64_t writebackStart = 0; // the first byte not yet handed to the system's writeback
    FileStatus firstFailure;
    bool isFinished = false;
};

/** Replaces a file with the bytes through an AtomicFile with a unique temporary name. */
FileStatus replaceFileContents (const std::string& targetPath, std::string_view bytes, FileAccess access);
} // namespace rev::platform
