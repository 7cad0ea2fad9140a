#pragma once

#include <string>

namespace rev::platform
{
/** A file created only when it does not exist yet (O_CREAT | O_EXCL, owner only, not inherited)
    and deleted again when the object goes: the lock that tells several processes which one
    holds a shared file. One thread uses an object. */
class ExclusiveLockFile
{
public:
    explicit ExclusiveLockFile (std::string path);
    ~ExclusiveLockFile();
    ExclusiveLockFile (const ExclusiveLockFile&) = delete;
    ExclusiveLockFile& operator= (const ExclusiveLockFile&) = delete;

    /** Whether this object created the file and holds it. */
    bool isHeld() const noexcept { return fd >= 0; }

private:
    std::string lockPath;
    int fd = -1;
};

/** Renames a file only when the target does not exist (renameat2 with RENAME_NOREPLACE, else a
    hard link and an unlink); false when the target exists or the rename fails. */
bool renameWithoutReplace (const std::string& source, const std::string& target);
} // namespace rev::platform
