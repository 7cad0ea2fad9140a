#pragma once

#include <string>

namespace rev::platform
{
/** A lock shared by every process (and every object) that names the same lock file: an exclusive
    flock on the file, taken without waiting. The file is created when missing (owner only, never
    through a link) and stays; only the lock goes with the object. Because each object opens the
    file itself, two objects in one process exclude each other as well. Thread contract: one
    thread at a time uses an object. */
class InterProcessFileLock
{
public:
    explicit InterProcessFileLock (std::string lockFilePath);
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
    int descriptor = -1;
};
} // namespace rev::platform
