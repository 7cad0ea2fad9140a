/*
 * Holds the file handling that presets share: finding the folder, reading XML within limits,
 * choosing a name, replacing a file and moving it to the Trash. A save first asks freePresetFile
 * for a path and then passes it to replacePresetFile. Failures come back as null or false, except
 * that userPresetFolder returns its path even if the folder couldn't be created.
 */
#include "rooms/presets/PresetFiles.h"

#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "core/text/GuardedXml.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Trash.h"

#include <sys/stat.h>

namespace rev
{
juce::File userPresetFolder (const juce::String& folderName)
{
    const auto folder = appDataFolder().getChildFile (folderName);
    folder.createDirectory();
    return folder;
}

std::unique_ptr<juce::XmlElement> readPresetXml (const juce::File& file)
{
    const XmlLimits limits;
    // The same limits bound the bytes read here and the parsing below.
    const auto read = readOutsideFile (file, limits.maxBytes);
    if (!read.isOk())
        return nullptr;
    return parseOutsideXml (read.bytes, limits);
}

juce::File freePresetFile (const juce::File& folder, const juce::String& baseName, const juce::String& extension,
                           const MayReplacePresetFile& mayReplace)
{
    for (int attempt = 1;; ++attempt)
    {
        const auto name = attempt == 1 ? baseName : baseName + " " + juce::String (attempt);
        const auto candidate = folder.getChildFile (name + extension);
        // A folder of that name is passed over, since it exists but is no file. For "ab" the
        // attempts are "ab", "ab 2", "ab 3". Nothing is created or reserved here.
        if (!candidate.exists() || (candidate.existsAsFile() && mayReplace (candidate)))
            return candidate;
    }
}

bool replacePresetFile (const juce::File& file, const juce::XmlElement& xml)
{
    const auto text = xml.toString().toStdString();
    return platform::replaceFileContents (file.getFullPathName().toStdString(), text,
                                          platform::FileAccess::readableAsUmaskAllows)
        .isOk();
}

bool isSameFile (const juce::File& a, const juce::File& b)
{
    struct stat first = {}, second = {};
    // Device and inode together identify a file, and stat follows symbolic links, so a link equals
    // its target. If either path can't be examined the answer is false.
    return ::stat (a.getFullPathName().toRawUTF8(), &first) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &second) == 0
           && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

bool movePresetFileToTrash (const juce::File& file)
{
    return platform::moveToTrash (file.getFullPathName().toStdString()).isOk();
}

bool comesBeforeByName (const juce::String& a, const juce::String& b)
{
    // Natural order puts "Room 2" before "Room 10".
    return a.compareNatural (b, false) < 0;
}
} // namespace rev
