/*
 * Reads one directory stream and turns each accepted name into an entry with its kind. Names are
 * filtered before their kind is looked up, so a refused name costs no stat. The kind comes from
 * the directory entry itself where that is conclusive, and from a stat otherwise.
 */
#include "platform/files/FolderListing.h"

#include "platform/files/Utf8.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>

namespace rev::platform
{
namespace
{
EntryKind kindOfMode (mode_t mode)
{
    if (S_ISREG (mode))
        return EntryKind::file;
    return S_ISDIR (mode) ? EntryKind::folder : EntryKind::other;
}

EntryKind kindOf (DIR* dir, const dirent& entry)
{
    switch (entry.d_type)
    {
        case DT_REG:
            return EntryKind::file;
        case DT_DIR:
            return EntryKind::folder;
        // A link has to be followed to learn its target's kind, and some file systems report no
        // type, so both go on to the stat.
        case DT_LNK:
        case DT_UNKNOWN:
            break;
        default:
            return EntryKind::other;
    }
    struct stat status
    {
    };
    // Looks the name up relative to the open stream. Flags of 0 follow links, so a dangling link
    // fails here and counts as other.
    if (fstatat (dirfd (dir), entry.d_name, &status, 0) != 0)
        return EntryKind::other;
    return kindOfMode (status.st_mode);
}

bool isDotOrDotDot (const char* name)
{
    return std::strcmp (name, ".") == 0 || std::strcmp (name, "..") == 0;
}
} // namespace

bool isListableName (const char* name, size_t length) noexcept
{
    const std::string_view bytes (name, length);
    return length > 0 && bytes.find ('\0') == std::string_view::npos && isValidUtf8 (bytes);
}

FolderListing listFolder (const std::string& folder)
{
    FolderListing listing;
    auto* dir = opendir (folder.c_str());
    if (dir == nullptr)
    {
        listing.errorNumber = errno;
        return listing;
    }
    while (const auto* entry = readdir (dir))
    {
        if (isDotOrDotDot (entry->d_name))
            continue;
        if (!isListableName (entry->d_name, std::strlen (entry->d_name)))
        {
            ++listing.skippedNames;
            continue;
        }
        listing.entries.push_back ({ entry->d_name, kindOf (dir, *entry) });
    }
    closedir (dir);
    return listing;
}
} // namespace rev::platform
