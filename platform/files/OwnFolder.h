#pragma once

#include <string>

namespace rev::platform
{
/** Opens a folder that must be a real folder of this user: not a symbolic link in its own place
    (folders on the way are followed), and owned by the effective user. A read-only descriptor,
    close-on-exec, for openat and renameat below it; -1 when the path is anything else. The caller
    closes it. Any thread. */
int openOwnFolder (const std::string& path);

/** Whether openOwnFolder accepts the path. Any thread. */
bool isOwnFolder (const std::string& path);
} // namespace rev::platform
