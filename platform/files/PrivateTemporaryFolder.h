#pragma once

#include "platform/files/FileStatus.h"

#include <string>

namespace rev::platform
{
/** The user's temporary folder: $TMPDIR when it is an absolute path, else /tmp. */
std::string temporaryFolderPath();

/** A folder of our own (mode 0700, a unique name made by mkdtemp) inside a parent folder,
    removed with everything in it when the object ends. A fixed name in a shared temporary folder
    could be a link planted by another user; this one can't. Check status() after construction.
    Thread contract: one thread creates and ends it; path() may be read from any thread. */
class PrivateTemporaryFolder
{
public:
    /** Creates parent + "/" + prefix + "-XXXXXX". */
    PrivateTemporaryFolder (const std::string& parentFolder, const std::string& prefix);

    /** Inside temporaryFolderPath(). */
    explicit PrivateTemporaryFolder (const std::string& prefix);

    ~PrivateTemporaryFolder();

    PrivateTemporaryFolder (const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator= (const PrivateTemporaryFolder&) = delete;

    /** Ok, or the create step with mkdtemp's errno. */
    const FileStatus& status() const { return creation; }

    /** The folder's path (empty when it could not be made). */
    const std::string& path() const { return folder; }

    /** The path of a name inside the folder. */
    std::string child (const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
    FileStatus creation;
};
} // namespace rev::platform
