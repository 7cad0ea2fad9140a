#pragma once

#include <string>

namespace rev::platform
{
/** A lock shared by every process (and every object) that names the same lock file: an flock on
    the file, taken without waiting. An exclusive lock excludes every other holder; shared locks
    exclude only an exclusive one, so many readers may hold a file that one clearer must wait for.
    The file is created when missing (owner only, never through a link) unless the object is told
    to take only an existing file; the file stays, only the lock goes with the object. Because each
    object opens the file itself, two objects in one process exclude each other as well. Thread
    contract: one thread at a time uses an object. */
class InterProcessFileLock
{
public:
    enum class Kind
    {
        exclusive,
        shared
    };

    enum class Creation
    {
        createWhenMissing,
        existingOnly // a missing file is not locked and not made
    };

    explicit InterProcessFileLock (std::string lockFilePath, Kind kind = Kind::exclusive, Creation creation = Creation::createWhenMissing);
    ~InterProcessFileLock();

    InterProcessFileLock (const InterProcessFileLock&) = delete;
    InterProcessFileLock& operator= (const InterProcessFileLock&) = delete;

    /** Takes the lock when nobody holds it; false at once when somebody does or the file can't be
        opened. True again when this object already holds it. */
    bool tryEnter();
    void exit();
    bool isHeld() const { return descriptor >= 0; }

private:
    std::string path;
    Kind kind;
    Creation creation;
    int descriptor = -1;
};
} // namespace rev::platform
