/*
 * Holds a flock for as long as the descriptor it was taken on stays open. The descriptor doubles
 * as the held state: it is stored only after flock succeeds and reset on exit, so the object can
 * be entered again.
 */
#include "platform/files/InterProcessFileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace rev::platform
{
InterProcessFileLock::InterProcessFileLock (std::string lockFilePath, Kind lockKind, Creation whenMissing)
    : path (std::move (lockFilePath))
    , kind (lockKind)
    , creation (whenMissing)
{
}

InterProcessFileLock::~InterProcessFileLock()
{
    exit();
}

bool InterProcessFileLock::tryEnter()
{
    if (descriptor >= 0)
        return true;
    const int create = creation == Creation::createWhenMissing ? O_CREAT : 0;
    const int fd = ::open (path.c_str(), O_RDWR | create | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    int result = 0;
    // Only an interrupted call is repeated; with LOCK_NB a lock held elsewhere ends the loop with
    // an error at once.
    do
        result = ::flock (fd, (kind == Kind::shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        ::close (fd);
        return false;
    }
    descriptor = fd;
    return true;
}

void InterProcessFileLock::exit()
{
    if (descriptor < 0)
        return;
    ::flock (descriptor, LOCK_UN);
    ::close (descriptor);
    descriptor = -1;
}
} // namespace rev::platform
