/*
 * Tells a file's audio format from its first bytes, without regard to its name.
 * sniffAudioExtension first makes sure the path is a regular file, then reads one small Header and
 * compares it with known signatures.
 */
#include "media/AudioFileKind.h"

#include <cstring>
#include <sys/stat.h>

namespace rev
{
namespace
{
struct Header
{
    unsigned char bytes[16] = {};
    int count = 0;

    // The count is checked first, so a file shorter than the signature can't match on the zeros
    // that fill the rest.
    bool has (int offset, const char* word) const
    {
        const auto length = static_cast<int> (std::strlen (word));
        return count >= offset + length && std::memcmp (bytes + offset, word, static_cast<size_t> (length)) == 0;
    }
};

// A file that can't be opened gives a count of 0, which matches no signature.
Header readHeader (const juce::File& file)
{
    Header header;
    juce::FileInputStream stream (file);
    if (!stream.openedOk())
        return header;
    // A read error counts as fewer bytes read.
    header.count = juce::jmax (0, stream.read (header.bytes, static_cast<int> (sizeof (header.bytes))));
    return header;
}
} // namespace

bool isRegularFile (const juce::File& file)
{
    // stat looks at the path without opening it, so a FIFO can't block here.
    const auto path = file.getFullPathName();
    struct stat info = {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::String sniffAudioExtension (const juce::File& file)
{
    // Must come before readHeader, which opens the file.
    if (!isRegularFile (file))
        return {};
    const auto header = readHeader (file);
    if ((header.has (0, "RIFF") || header.has (0, "RF64") || header.has (0, "BW64")) && header.has (8, "WAVE"))
        return ".wav";
    if (header.has (0, "FORM") && (header.has (8, "AIFF") || header.has (8, "AIFC")))
        return ".aiff";
    if (header.has (0, "fLaC"))
        return ".flac";
    if (header.has (0, "OggS"))
        return ".ogg";
    if (header.has (0, "ID3"))
        return ".mp3";
    // Eleven set bits in a row: 0xFF, then the top three of the next byte. 0xFB & 0xE0 is 0xE0 and
    // matches; 0x1F gives 0 and doesn't.
    if (header.count >= 2 && header.bytes[0] == 0xFF && (header.bytes[1] & 0xE0) == 0xE0)
        return ".mp3";
    if (header.has (4, "ftyp"))
        return ".m4a";
    if (header.has (0, "caff"))
        return ".caf";
    return {};
}
} // namespace rev
