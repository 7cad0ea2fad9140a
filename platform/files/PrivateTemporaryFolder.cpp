/*
 * Picks the parent folder, creates a unique folder in it and removes the whole tree at the end.
 */
#include "platform/files/PrivateTemporaryFolder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace rev::platform
{
std::string temporaryFolderPath()
{
    const char* configured = std::getenv ("TMPDIR");
    // An unset, empty or relative TMPDIR such as "tmp" gives /tmp.
    return configured != nullptr && configured[0] == '/' ? std::string (configured) : std::string ("/tmp");
}

PrivateTemporaryFolder::PrivateTemporaryFolder (const std::string& parentFolder, const std::string& prefix)
{
    auto pattern = parentFolder + "/" + prefix + "-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        creation = FileStatus::failure (FileStep::create, errno);
    else
        folder = pattern;
}

PrivateTemporaryFolder::PrivateTemporaryFolder (const std::string& prefix)
    : PrivateTemporaryFolder (temporaryFolderPath(), prefix)
{
}

PrivateTemporaryFolder::~PrivateTemporaryFolder()
{
    if (folder.empty())
        return;
    std::error_code ignored;
    // The error_code overload reports a failed removal there instead of throwing filesystem_error
    // out of the destructor.
    std::filesystem::remove_all (folder, ignored);
}
} // namespace rev::platform
