#pragma once

#include "platform/files/RegularFile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace rev
{
/** The JUCE side of listing folders and reading files that the program did not just write (they
    may be anything: a FIFO, a device, a name that is not UTF-8). Any thread but the audio thread. */

/** The children of a folder, as juce::File::findChildFiles without recursion gives them
    (findFiles: everything but folders; findDirectories; findFilesAndDirectories; ignoreHiddenFiles;
    the wildcard patterns separated by ';'), listed by rev::platform::listFolder, so a name that
    is not UTF-8 is left out and logged (LogCode::folderNamesSkipped). */
juce::Array<juce::File> findChildFiles (const juce::File& folder, int whatToLookFor, const juce::String& pattern = "*");

/** The bytes of a regular file of at most maxBytes, through rev::platform::readRegularFile (a link
    in the file's place is followed unless follow says no). */
platform::FileBytes readOutsideFile (const juce::File& file, std::uint64_t maxBytes, platform::FollowLinks follow = platform::FollowLinks::yes);

/** The text of a regular file of at most maxBytes that is valid UTF-8 (a leading byte order mark
    is dropped, as JUCE's loadFileAsString drops it); nothing when the file cannot be read or its
    bytes are not UTF-8. */
std::optional<juce::String> readOutsideText (const juce::File& file, std::uint64_t maxBytes,
                                             platform::FollowLinks follow = platform::FollowLinks::yes);

/** A seekable juce::InputStream over a regular file checked by rev::platform::openRegularFile, so
    that a FIFO or a device in the file's place fails to open without blocking. It reads with pread
    on that descriptor; its length is the size the check saw, and no read goes past it. A file that
    fails the check gives a stream that failed to open and holds no bytes.
    One thread at a time (a JUCE stream's rule). */
class RegularFileInputStream final : public juce::InputStream
{
public:
    RegularFileInputStream (const juce::File& file, std::uint64_t maxBytes);

    bool openedOk() const noexcept { return source.isOpen(); }
    /** The checked descriptor, for a reader that maps the same file. */
    const platform::RegularFile& regularFile() const noexcept { return source; }

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

private:
    platform::RegularFile source;
    juce::int64 position = 0;
};

/** The bytes as a juce::String when they are valid UTF-8, nothing otherwise. */
std::optional<juce::String> stringFromUtf8 (std::string_view bytes);
} // namespace rev
