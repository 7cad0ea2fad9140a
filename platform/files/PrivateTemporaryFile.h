#pragma once

#include "platform/files/FileStatus.h"

#include <string>

namespace rev::platform
{
/** A file of our own (mode 0600, a unique name made by mkostemp, close-on-exec) inside a parent
    folder, open for reading and writing and removed when the object ends. Check status() after
    construction. Thread contract: one thread at a time uses an object. */
class PrivateTemporaryFile
{
public:
    /** Creates parent + "/" + prefix + "-XXXXXX" + suffix (the suffix may be empty). */
    PrivateTemporaryFile (const std::string& parentFolder, const std::string& prefix, const std::string& suffix);

    /** Inside temporaryFolderPath(), without a suffix. */
    explicit PrivateTemporaryFile (const std::string& prefix);

    ~PrivateTemporaryFile();

    PrivateTemporaryFile (const PrivateTemporaryFile&) = delete;
    PrivateTemporaryFile& operator= (const PrivateTemporaryFile&) = delete;

    /** Ok, or the create step with mkostemp's errno. */
    const FileStatus& status() const { return creation; }

    /** The file's path (empty when it could not be made) and its open descriptor (-1 then). */
    const std::string& path() const { return file; }
    int descriptor() const { return openDescriptor; }

private:
    std::string file;
    int openDescriptor = -1;
    FileStatus creation;
};
} // namespace rev::platform
