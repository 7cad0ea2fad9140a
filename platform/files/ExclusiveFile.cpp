/*
 * Creation, in the lock and in the rename, is left to one system call that fails if the name is
 * taken, so no earlier existence check can go stale.
 */
#include "platform/files/ExclusiveFile.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace rev::platform
{
ExclusiveLockFile::ExclusiveLockFile (std::string path)
    : lockPath (std::move (path))
{
    fd = ::open (lockPath.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

ExclusiveLockFile::~ExclusiveLockFile()
{
    // An object whose open failed must not unlink, or it would delete the current holder's lock
    // file.
    if (fd < 0)
        return;
    ::unlink (lockPath.c_str());
    ::close (fd);
}

bool renameWithoutReplace (const std::string& source, const std::string& target)
{
    if (::renameat2 (AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Other errors, such as EEXIST for a taken target, are final.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a hard link fails when the target exists.
    if (::link (source.c_str(), target.c_str()) != 0)
        return false;
    ::unlink (source.c_str());
    return true;
}
} // namespace rev::platform
