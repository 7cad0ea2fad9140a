#pragma once

#include "platform/files/FileStatus.h"

#include <ctime>
#include <string>
#include <string_view>

namespace rev::platform
{
/** Where moveToTrash put a file: its new path inside the Trash and its .trashinfo file. */
struct TrashedFile
{
    FileStatus status;
    std::string trashedPath;
    std::string infoPath;

    bool isOk() const { return status.isOk(); }
};

/** The user's home trash, where desktop file managers look: $XDG_DATA_HOME/Trash when
    $XDG_DATA_HOME is an absolute path, else $HOME/.local/share/Trash. Empty when neither is set.
    Read on every call, so tests can redirect it through the environment. */
std::string homeTrashFolder();

/** Moves a file or a folder (a link is moved as itself) into the home trash, as file managers
    do: the folders Trash, Trash/files and Trash/info are created with mode 0700 when missing;
    info/<name>.trashinfo is created exclusively first, which claims a name no other trasher
    holds ("name", else "name 2", "name 3", ...); then the entry is renamed to files/<name>.
    When the rename fails (another file system, no permission, no such file) the info file is
    removed and the failure returned: nothing is ever deleted instead. Any thread. */
TrashedFile moveToTrash (const std::string& path);

/** The path as a .trashinfo Path= value: every byte but the unreserved URI characters and "/"
    written as %XX. */
std::string percentEncodedPath (std::string_view path);

/** The text of a .trashinfo file for an absolute path deleted at a local time. */
std::string trashInfoText (std::string_view absolutePath, const std::tm& localDeletionTime);
} // namespace rev::platform
