/*
 * Creates a uniquely named file and ties both its descriptor and its name to the object.
 */
#include "platform/files/PrivateTemporaryFile.h"

#include "platform/files/PrivateTemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace rev::platform
{
PrivateTemporaryFile::PrivateTemporaryFile (const std::string& parentFolder, const std::string& prefix, const std::string& suffix)
{
    auto pattern = parentFolder + "/" + prefix + "-XXXXXX" + suffix;
    // The call overwrites the X's in place, hence the writable pattern. The suffix length tells it
    // where they end: with ".wav" it skips the last 4 characters.
    openDescriptor = ::mkostemps (pattern.data(), static_cast<int> (suffix.size()), O_CLOEXEC);
    if (openDescriptor < 0)
        creation = FileStatus::failure (FileStep::create, errno);
    else
        file = pattern;
}

PrivateTemporaryFile::PrivateTemporaryFile (const std::string& prefix)
    : PrivateTemporaryFile (temporaryFolderPath(), prefix, {})
{
}

PrivateTemporaryFile::~PrivateTemporaryFile()
{
    if (openDescriptor >= 0)
        ::close (openDescriptor);
    // The path is set only after a successful creation, so a failed object removes nothing.
    if (!file.empty())
        ::unlink (file.c_str());
}
} // namespace rev::platform
