/*
 * Turns what the platform layer lists and reads into JUCE types. findChildFiles filters one folder
 * listing by kind, pattern and hidden flag. Text goes from readOutsideFile through the byte order
 * mark check to stringFromUtf8, which lets only valid UTF-8 become a string.
 * RegularFileInputStream adds nothing but a read position to the opened file.
 */
#include "core/settings/OutsideFiles.h"

#include "core/logging/Logger.h"
#include "platform/files/FolderListing.h"
#include "platform/files/Utf8.h"

#include <algorithm>

namespace rev
{
namespace
{
bool isWanted (platform::EntryKind kind, int whatToLookFor)
{
    if (kind == platform::EntryKind::folder)
        return (whatToLookFor & juce::File::findDirectories) != 0;
    return (whatToLookFor & juce::File::findFiles) != 0;
}

/** JUCE's matching: one pattern ignores letter case (the system's fnmatch with FNM_CASEFOLD),
    several follow the file system's case rule. */
bool matchesAny (const juce::String& name, const juce::StringArray& patterns)
{
    // On Linux *.wav alone also finds A.WAV, while *.wav;*.aif does not, because two patterns make
    // the match case-sensitive.
    const bool ignoresCase = patterns.size() == 1 || !juce::File::areFileNamesCaseSensitive();
    for (const auto& pattern : patterns)
        if (name.matchesWildcard (pattern, ignoresCase))
            return true;
    return false;
}
} // namespace

juce::Array<juce::File> findChildFiles (const juce::File& folder, int whatToLookFor, const juce::String& pattern)
{
    const auto listing = platform::listFolder (folder.getFullPathName().toStdString());
    if (listing.skippedNames > 0)
        logEvent (LogCode::folderNamesSkipped, LogFields (listing.skippedNames, listing.entries.size()));

    juce::StringArray patterns;
    // A comma separates patterns just as a semicolon does. If no pattern is left after the
    // clean-up, matchesAny rejects every name and the result is empty.
    patterns.addTokens (pattern, ";,", "\"'");
    patterns.trim();
    patterns.removeEmptyStrings();

    juce::Array<juce::File> found;
    for (const auto& entry : listing.entries)
    {
        const auto name = juce::String::fromUTF8 (entry.name.data(), static_cast<int> (entry.name.size()));
        if (!isWanted (entry.kind, whatToLookFor) || !matchesAny (name, patterns))
            continue;
        if ((whatToLookFor & juce::File::ignoreHiddenFiles) != 0 && name.startsWithChar ('.'))
            continue;
        found.add (folder.getChildFile (name));
    }
    return found;
}

platform::FileBytes readOutsideFile (const juce::File& file, std::uint64_t maxBytes, platform::FollowLinks follow)
{
    return platform::readRegularFile (file.getFullPathName().toStdString(), maxBytes, follow);
}

std::optional<juce::String> stringFromUtf8 (std::string_view bytes)
{
    // fromUTF8 does not report malformed bytes, so the check has to come first.
    if (!platform::isValidUtf8 (bytes))
        return std::nullopt;
    return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
}

std::optional<juce::String> readOutsideText (const juce::File& file, std::uint64_t maxBytes, platform::FollowLinks follow)
{
    const auto read = readOutsideFile (file, maxBytes, follow);
    if (!read.isOk())
        return std::nullopt;
    // The view points into read.bytes, so read must live until stringFromUtf8 has made its copy.
    // Taking substr of a text shorter than three bytes is allowed and simply doesn't match.
    std::string_view text (read.bytes);
    if (text.substr (0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix (3);
    return stringFromUtf8 (text);
}

RegularFileInputStream::RegularFileInputStream (const juce::File& file, std::uint64_t maxBytes)
    : source (platform::openRegularFile (file.getFullPathName().toStdString(), maxBytes))
{
}

juce::int64 RegularFileInputStream::getTotalLength()
{
    return static_cast<juce::int64> (source.size());
}

bool RegularFileInputStream::isExhausted()
{
    return position >= getTotalLength();
}

int RegularFileInputStream::read (void* destBuffer, int maxBytesToRead)
{
    // Keeping left at zero or above gives clamp a valid range, and a negative request becomes 0.
    // With length 10 and position 8, a request for 4 bytes asks for 2.
    const auto left = std::max<juce::int64> (0, getTotalLength() - position);
    const auto wanted = static_cast<size_t> (std::clamp<juce::int64> (maxBytesToRead, 0, left));
    const auto got = source.readAt (static_cast<std::uint64_t> (position), destBuffer, wanted);
    // Moves on by what was really read, so after a short read the next call continues at the right
    // byte.
    position += static_cast<juce::int64> (got);
    return static_cast<int> (got);
}

juce::int64 RegularFileInputStream::getPosition()
{
    return position;
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    // A target outside the file is moved to the nearest end and still reports success: -5 becomes
    // 0. A caller that needs the real place must ask getPosition.
    position = juce::jlimit<juce::int64> (0, getTotalLength(), newPosition);
    return true;
}
} // namespace rev
