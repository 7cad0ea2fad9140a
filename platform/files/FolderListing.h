#pragma once

#include <string>
#include <vector>

namespace rev::platform
{
/** What a folder entry is, as stat sees it through a link: a link to a folder is a folder, a
    link to nothing is `other`. */
enum class EntryKind
{
    file,   // a regular file
    folder, // a directory
    other   // a FIFO, a device, a socket or a dangling link
};

/** One entry of a folder: its name as UTF-8 bytes (never "." or "..") and its kind. */
struct FolderEntry
{
    std::string name;
    EntryKind kind = EntryKind::other;
};

/** The entries of one folder in the order the system gives them, the number of names that were
    left out because they are not valid UTF-8 (JUCE and the code above it read every name as
    UTF-8), and the errno when the folder could not be opened (0 otherwise). A plain value. */
struct FolderListing
{
    std::vector<FolderEntry> entries;
    int skippedNames = 0;
    int errorNumber = 0;
};

/** True when a file name may be handed out: not empty, valid UTF-8 and free of NUL. */
bool isListableName (const char* name, size_t length) noexcept;

/** Lists a folder without following it into sub-folders. Names are read as bytes (opendir and
    readdir) and only those that pass isListableName are handed out. Any thread. */
FolderListing listFolder (const std::string& folder);
} // namespace rev::platform
