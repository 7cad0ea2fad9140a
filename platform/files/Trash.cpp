/*
 * Moves an entry into the home trash in a fixed order: make the path absolute, find and create the
 * trash folders, claim a name by creating its info file, then rename the entry to that name. The
 * info file acts as the reservation, so it has to exist before the rename, and it is removed again
 * when the rename fails. Steps report through FileStatus, and moveToTrash stops at the first
 * failure. No state is kept between calls; the environment and the file system are read afresh.
 */
#include "platform/files/Trash.h"

#include "platform/files/WriteAll.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::platform
{
namespace
{
bool isAbsolute (const char* path)
{
    return path != nullptr && path[0] == '/';
}

/** Makes the folder and any missing parents; the ones made here get mode 0700. */
FileStatus makeFolders (const std::string& folder)
{
    struct stat info = {};
    if (::stat (folder.c_str(), &info) == 0)
        return S_ISDIR (info.st_mode) ? FileStatus::ok() : FileStatus::failure (FileStep::create, ENOTDIR);

    // The recursion climbs until a folder exists, as "/" does, or the parent is empty, as for a
    // one-part relative path. For /a/b/c with only /a present, it makes /a/b and then /a/b/c.
    const auto parent = std::filesystem::path (folder).parent_path().string();
    if (!parent.empty() && parent != folder)
        if (const auto status = makeFolders (parent); !status.isOk())
            return status;

    // EEXIST counts as success because another process can make the folder between the stat and
    // this call.
    if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        return FileStatus::failure (FileStep::create, errno);
    return FileStatus::ok();
}

/** The absolute, lexically normal form of the path, without a trailing "/". */
std::string absolutePathOf (const std::string& path)
{
    std::error_code ignored;
    auto absolute = std::filesystem::absolute (path, ignored).lexically_normal().string();
    // Normalizing "/a/dir/" keeps the slash. With it, filename() would be empty and lstat would
    // follow a link instead of describing it. The root stays "/".
    while (absolute.size() > 1 && absolute.back() == '/')
        absolute.pop_back();
    return absolute;
}

/** The n-th candidate name: the entry's own name, then "stem 2.ext", "stem 3.ext", ... */
std::string candidateName (const std::filesystem::path& name, int attempt)
{
    if (attempt == 1)
        return name.string();
    // Only the last extension is split off: "a.tar.gz" gives "a.tar 2.gz", while ".profile" has no
    // extension and gives ".profile 2".
    const auto extension = name.has_stem() ? name.extension().string() : std::string();
    const auto stem = name.string().substr (0, name.string().size() - extension.size());
    return stem + " " + std::to_string (attempt) + extension;
}

// On failure both paths are empty; on success the info file at infoPath exists, and the caller has
// to remove it if the move fails.
struct ClaimedName
{
    FileStatus status;
    std::string infoPath;
    std::string trashedPath;
};

/** Creates info/<name>.trashinfo exclusively under the first name free in both info/ and files/. */
ClaimedName claimTrashName (const std::string& trash, const std::string& absolutePath, const std::string& infoText)
{
    const auto name = std::filesystem::path (absolutePath).filename();
    for (int attempt = 1; attempt < 10000; ++attempt)
    {
        const auto candidate = candidateName (name, attempt);
        ClaimedName claim{ FileStatus::ok(), trash + "/info/" + candidate + ".trashinfo", trash + "/files/" + candidate };
        // O_EXCL makes the check and the creation one step, so two processes can't both claim a
        // name.
        const int descriptor = ::open (claim.infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0)
        {
            if (errno == EEXIST)
                continue;
            return { FileStatus::failure (FileStep::create, errno), {}, {} };
        }

        auto status = writeAll (descriptor, infoText.data(), infoText.size());
        if (status.isOk() && ::fsync (descriptor) != 0)
            status = FileStatus::failure (FileStep::sync, errno);
        if (::close (descriptor) != 0 && status.isOk())
            status = FileStatus::failure (FileStep::close, errno);

        // A files/ entry can exist without its info file. lstat also sees a dangling link there,
        // which the later rename would replace.
        struct stat existing = {};
        const bool isTakenInFiles = ::lstat (claim.trashedPath.c_str(), &existing) == 0;
        if (!status.isOk() || isTakenInFiles)
            ::unlink (claim.infoPath.c_str());
        if (!status.isOk())
            return { status, {}, {} };
        if (!isTakenInFiles)
            return claim;
    }
    return { FileStatus::failure (FileStep::create, EEXIST), {}, {} };
}
} // namespace

std::string homeTrashFolder()
{
    if (const char* dataHome = std::getenv ("XDG_DATA_HOME"); isAbsolute (dataHome))
        return std::string (dataHome) + "/Trash";
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] != '\0')
        return std::string (home) + "/.local/share/Trash";
    return {};
}

std::string percentEncodedPath (std::string_view path)
{
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path)
    {
        // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15: 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char> (c);
        const bool isUnreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                                  || std::string_view ("-_.!~*'()/").find (c) != std::string_view::npos;
        if (isUnreserved)
        {
            encoded += c;
            continue;
        }
        encoded += '%';
        encoded += hexDigits[byte >> 4];
        encoded += hexDigits[byte & 0x0f];
    }
    return encoded;
}

std::string trashInfoText (std::string_view absolutePath, const std::tm& localDeletionTime)
{
    char date[32] = {};
    std::strftime (date, sizeof (date), "%Y-%m-%dT%H:%M:%S", &localDeletionTime);
    return "[Trash Info]\nPath=" + percentEncodedPath (absolutePath) + "\nDeletionDate=" + date + "\n";
}

TrashedFile moveToTrash (const std::string& path)
{
    const auto absolutePath = absolutePathOf (path);
    struct stat source = {};
    // An empty path reports ENOENT without calling lstat, so errno is read only after that call
    // failed. lstat also accepts a dangling link.
    if (path.empty() || ::lstat (absolutePath.c_str(), &source) != 0)
        return { FileStatus::failure (FileStep::rename, path.empty() ? ENOENT : errno), {}, {} };

    const auto trash = homeTrashFolder();
    if (trash.empty())
        return { FileStatus::failure (FileStep::create, ENOENT), {}, {} };
    for (const auto& folder : { trash, trash + "/files", trash + "/info" })
        if (const auto status = makeFolders (folder); !status.isOk())
            return { status, {}, {} };

    const std::time_t now = std::time (nullptr);
    std::tm local = {};
    ::localtime_r (&now, &local);

    const auto claim = claimTrashName (trash, absolutePath, trashInfoText (absolutePath, local));
    if (!claim.status.isOk())
        return { claim.status, {}, {} };

    if (std::rename (absolutePath.c_str(), claim.trashedPath.c_str()) != 0)
    {
        // Saved first because unlink may overwrite errno.
        const int renameError = errno;
        ::unlink (claim.infoPath.c_str());
        return { FileStatus::failure (FileStep::rename, renameError), {}, {} };
    }
    return { FileStatus::ok(), claim.trashedPath, claim.infoPath };
}
} // namespace rev::platform
