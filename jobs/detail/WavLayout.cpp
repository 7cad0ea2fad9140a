#include "jobs/detail/WavLayout.h"

#include <algorithm>
#include <cstring>

namespace rev::detail
{
namespace
{
std::uint32_t le16 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8);
}

std::uint32_t le32 (const unsigned char* p)
{
    return le16 (p) | (le16 (p + 2) << 16);
}

std::uint64_t le64 (const unsigned char* p)
{
    return static_cast<std::uint64_t> (le32 (p)) | (static_cast<std::uint64_t> (le32 (p + 4)) << 32);
}

bool hasId (const unsigned char* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0;
}

bool readAt (juce::FileInputStream& stream, std::uint64_t position, unsigned char* bytes, int count)
{
    return stream.setPosition (static_cast<juce::int64> (position)) && stream.read (bytes, count) == count;
}

/** The walk so far: the chunks lie in [12, end), end never past the file. */
struct RiffWalk
{
    std::uint64_t fileSize = 0;
    std::uint64_t end = 0;
    std::uint64_t position = 12;
    bool isRf64 = false;
    std::uint64_t rf64DataSize = 0;
    bool sawFormat = false;
    bool sawData = false;
    WavLayout layout;
};

/** The bytes of the extensible format's PCM and float sub-format ids after their first two. */
constexpr unsigned char subFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
constexpr std::uint32_t formatPcm = 1;
constexpr std::uint32_t formatFloat = 3;
constexpr std::uint32_t formatExtensible = 0xFFFE;
constexpr int formatBytesRead = 40;

bool readFormat (const unsigned char* chunk, std::uint64_t size, WavLayout& layout)
{
    if (size < 16)
        return false;
    auto tag = le16 (chunk);
    if (tag == formatExtensible)
    {
        if (size < 40 || std::memcmp (chunk + 26, subFormatTail, sizeof (subFormatTail)) != 0)
            return false;
        tag = le16 (chunk + 24);
    }

    const auto channels = le16 (chunk + 2);
    const auto rate = le32 (chunk + 4);
    const auto blockAlign = le16 (chunk + 12);
    const auto bits = le16 (chunk + 14);
    const bool isPcm = tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool isFloat = tag == formatFloat && bits == 32;
    if (!(isPcm || isFloat) || channels == 0 || rate == 0 || blockAlign != channels * (bits / 8))
        return false;

    layout.channels = static_cast<int> (channels);
    layout.bitsPerSample = static_cast<int> (bits);
    layout.isFloat = isFloat;
    layout.sampleRate = static_cast<double> (rate);
    layout.bytesPerFrame = static_cast<int> (blockAlign);
    return true;
}

/** RF64 keeps the sizes of the whole file and of the data chunk in the "ds64" chunk that comes first. */
bool readRf64Sizes (juce::FileInputStream& stream, RiffWalk& walk)
{
    unsigned char chunk[8 + 16];
    if (!readAt (stream, 12, chunk, static_cast<int> (sizeof (chunk))) || !hasId (chunk, "ds64"))
        return false;
    const std::uint64_t size = le32 (chunk + 4);
    if (size < 28 || size > walk.fileSize - 20)
        return false;
    const auto riffSize = le64 (chunk + 8);
    walk.end = riffSize > walk.fileSize - 8 ? walk.fileSize : riffSize + 8;
    walk.rf64DataSize = le64 (chunk + 16);
    walk.isRf64 = true;
    walk.position = 20 + size + (size & 1);
    return true;
}

bool readChunk (juce::FileInputStream& stream, RiffWalk& walk)
{
    unsigned char header[8];
    if (!readAt (stream, walk.position, header, 8))
        return false;
    const auto body = walk.position + 8;
    const bool isData = hasId (header, "data");
    const std::uint64_t size = isData && walk.isRf64 ? walk.rf64DataSize : le32 (header + 4);
    // body <= end <= fileSize, so the subtraction can't wrap.
    if (size > walk.fileSize - body)
        return false;

    if (hasId (header, "fmt "))
    {
        unsigned char chunk[formatBytesRead] = {};
        const auto count = static_cast<int> (std::min<std::uint64_t> (size, formatBytesRead));
        if (walk.sawFormat || walk.sawData || !readAt (stream, body, chunk, count) || !readFormat (chunk, size, walk.layout))
            return false;
        walk.sawFormat = true;
    }
    else if (isData)
    {
        if (walk.sawData || !walk.sawFormat)
            return false;
        walk.layout.dataStart = static_cast<std::int64_t> (body);
        walk.layout.frames = static_cast<std::int64_t> (size / static_cast<std::uint64_t> (walk.layout.bytesPerFrame));
        if (walk.layout.frames <= 0)
            return false;
        walk.sawData = true;
    }
    walk.position = body + size + (size & 1);
    return true;
}
} // namespace

std::optional<WavLayout> readWavLayout (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (stream.failedToOpen())
        return {};

    RiffWalk walk;
    walk.fileSize = static_cast<std::uint64_t> (std::max<juce::int64> (stream.getTotalLength(), 0));
    unsigned char header[12];
    if (!readAt (stream, 0, header, 12) || !hasId (header + 8, "WAVE"))
        return {};
    if (hasId (header, "RIFF"))
        walk.end = std::min<std::uint64_t> (8 + static_cast<std::uint64_t> (le32 (header + 4)), walk.fileSize);
    else if (!hasId (header, "RF64") || !readRf64Sizes (stream, walk))
        return {};

    // Every chunk takes at least its 8 header bytes, so the walk ends; a second "fmt " or "data",
    // a chunk past the end of the file or an unreadable format refuses the whole file.
    while (walk.position + 8 <= walk.end)
        if (!readChunk (stream, walk))
            return {};
    if (!walk.sawData)
        return {};
    return walk.layout;
}
} // namespace rev::detail
