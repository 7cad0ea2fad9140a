/*
 * Finds the chunks of WAV and AIFF files and hands them to a visitor one by one. readContainer
 * recognises the container and fills in a Walk with the byte order, the end and the first
 * position; walkAudioChunks then steps from header to header with that state. Sizes are held in 64
 * bits and compared with the file's real length before they are used to move on.
 */
#include "media/AudioChunks.h"

#include <algorithm>

namespace rev
{
namespace
{
// Built from single bytes, so the result doesn't depend on the machine's byte order.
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

// The cast comes before the shift: a byte promoted to int and shifted by 24 could overflow the
// sign bit.
std::uint32_t be32 (const unsigned char* p)
{
    return (static_cast<std::uint32_t> (p[0]) << 24) | (static_cast<std::uint32_t> (p[1]) << 16)
           | (static_cast<std::uint32_t> (p[2]) << 8) | static_cast<std::uint32_t> (p[3]);
}

bool hasId (const unsigned char* p, const char* id)
{
    return std::memcmp (p, id, 4) == 0;
}

// Seeks to an absolute position each time, so it doesn't matter where a visitor left the stream. A
// short read counts as a failure.
bool readAt (juce::InputStream& stream, std::uint64_t position, unsigned char* bytes, int count)
{
    return stream.setPosition (static_cast<juce::int64> (position)) && stream.read (bytes, count) == count;
}

/** The walk so far: the chunks lie in [12, end), end never past the file. */
struct Walk
{
    std::uint64_t fileSize = 0;
    std::uint64_t end = 0;
    std::uint64_t position = 12;
    bool isBigEndian = false;
    bool isRf64 = false;
    std::uint64_t rf64DataSize = 0;
};

/** RF64 keeps the sizes of the whole file and of the data chunk in the "ds64" chunk that comes first. */
bool readRf64Sizes (juce::InputStream& stream, Walk& walk)
{
    // The chunk's 8 header bytes and its first two 64-bit fields, the file's size and the data
    // chunk's size.
    unsigned char chunk[8 + 16];
    if (!readAt (stream, 12, chunk, static_cast<int> (sizeof (chunk))) || !hasId (chunk, "ds64"))
        return false;
    const std::uint64_t size = le32 (chunk + 4);
    // 24 bytes were read from offset 12, so the file has at least 36 and neither this subtraction
    // nor the one below wraps, given that the stream's length agrees with its reads.
    if (size < 28 || size > walk.fileSize - 20)
        return false;
    const auto riffSize = le64 (chunk + 8);
    // Compared before 8 is added, so a huge size can't overflow. In a file of 1000 bytes, 992 or
    // more gives 1000.
    walk.end = riffSize > walk.fileSize - 8 ? walk.fileSize : riffSize + 8;
    walk.rf64DataSize = le64 (chunk + 16);
    walk.isRf64 = true;
    // 12 + 8 header bytes + the body and its pad byte: a size of 28 leads to 48. The visitor
    // therefore never gets this chunk.
    walk.position = 20 + size + (size & 1);
    return true;
}

/** The container's kind, with the walk's end and first position set; none when it isn't one. */
ChunkedAudioKind readContainer (juce::InputStream& stream, Walk& walk)
{
    unsigned char header[12];
    if (!readAt (stream, 0, header, 12))
        return ChunkedAudioKind::none;
    if (hasId (header, "FORM") && (hasId (header + 8, "AIFF") || hasId (header + 8, "AIFC")))
    {
        walk.isBigEndian = true;
        // The sum is made in 64 bits, so a size of 0xFFFFFFFF doesn't wrap to a small end.
        walk.end = std::min<std::uint64_t> (8 + static_cast<std::uint64_t> (be32 (header + 4)), walk.fileSize);
        return ChunkedAudioKind::aiff;
    }
    if (!hasId (header + 8, "WAVE"))
        return ChunkedAudioKind::none;
    if (hasId (header, "RIFF"))
    {
        walk.end = std::min<std::uint64_t> (8 + static_cast<std::uint64_t> (le32 (header + 4)), walk.fileSize);
        return ChunkedAudioKind::wav;
    }
    return hasId (header, "RF64") && readRf64Sizes (stream, walk) ? ChunkedAudioKind::wav : ChunkedAudioKind::none;
}
} // namespace

ChunkWalk walkAudioChunks (juce::InputStream& stream, const std::function<bool (const AudioChunk&)>& visit)
{
    Walk walk;
    walk.fileSize = static_cast<std::uint64_t> (std::max<juce::int64> (stream.getTotalLength(), 0));
    ChunkWalk result;
    result.kind = readContainer (stream, walk);
    if (result.kind == ChunkedAudioKind::none)
        return result;
    // Set before the first chunk, so that a walk stopping there still reports where the chunks
    // begin. The pad byte can put the position one past the file, hence the minimum.
    result.end = std::min (walk.position, walk.fileSize);

    // Every chunk takes at least its 8 header bytes, so the walk ends.
    while (walk.position + 8 <= walk.end)
    {
        unsigned char header[8];
        if (!readAt (stream, walk.position, header, 8))
            return result;
        AudioChunk chunk;
        std::memcpy (chunk.id.data(), header, 4);
        chunk.body = walk.position + 8;
        const auto declared = walk.isBigEndian ? be32 (header + 4) : le32 (header + 4);
        // For RF64 the 32-bit size of the data chunk is ignored, whatever it holds.
        chunk.size = chunk.is ("data") && walk.isRf64 ? walk.rf64DataSize : declared;
        // body <= end <= fileSize, so the subtraction can't wrap.
        if (chunk.size > walk.fileSize - chunk.body)
        {
            // Only the sound chunk is worth keeping in part; with others the end stays behind the
            // last whole chunk.
            if (chunk.is (walk.isBigEndian ? "SSND" : "data"))
            {
                chunk.size = walk.fileSize - chunk.body;
                result.cutShort = chunk;
                result.end = walk.fileSize;
            }
            return result;
        }
        // A refused chunk isn't included in the end either.
        if (!visit (chunk))
            return result;
        // A body at 20 with 5 bytes is followed by a pad byte, so the next header is at 26.
        walk.position = chunk.body + chunk.size + (chunk.size & 1);
        result.end = std::min (walk.position, walk.fileSize);
    }
    // Reached when fewer than 8 bytes are left before the container's end; such a remainder
    // doesn't make the walk incomplete.
    result.isWhole = true;
    return result;
}
} // namespace rev
