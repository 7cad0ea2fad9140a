/*
 * Opens the folder first and judges the descriptor afterwards, so the folder that was checked is
 * the one the caller gets.
 */
#include "platform/files/OwnFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
int openOwnFolder (const std::string& path)
{
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status
    {
    };
    if (::fstat (fd, &status) != 0 || !S_ISDIR (status.st_mode) || status.st_uid != ::geteuid())
    {
        ::close (fd);
        return -1;
    }
    return fd;
}

bool isOwnFolder (const std::string& path)
{
    // The answer holds only for this moment; work inside the folder needs the descriptor from
    // openOwnFolder.
    const int fd = openOwnFolder (path);
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
}
} // namespace rev::platform
