/*
 * Finds where the samples of a WAV file lie and in what form. readWavLayout() lets
 * walkAudioChunks() go through the stream and hands each chunk to LayoutChunks::take(), which
 * keeps the order "fmt " before "data" and fills in one WavLayout. readFormat() checks the format
 * fields before any are stored, and the data chunk's frame count is then worked out from them. The
 * layout is given out only when the walk as a whole succeeded.
 */
#include "jobs/detail/WavLayout.h"

#include "media/AudioChunks.h"

#include <algorithm>
#include <cstring>

namespace rev::detail
{
namespace
{
// Put together byte by byte, so neither the pointer's alignment nor the machine's byte order
// matters.
std::uint32_t le16 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8);
}

std::uint32_t le32 (const unsigned char* p)
{
    return le16 (p) | (le16 (p + 2) << 16);
}

// A read that comes up short is a failure too.
bool readAt (juce::InputStream& stream, std::uint64_t position, unsigned char* bytes, int count)
{
    return stream.setPosition (static_cast<juce::int64> (position)) && stream.read (bytes, count) == count;
}

/** The bytes of the extensible format's PCM and float sub-format ids after their first two. */
constexpr unsigned char subFormatTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
constexpr std::uint32_t formatPcm = 1;
constexpr std::uint32_t formatFloat = 3;
constexpr std::uint32_t formatExtensible = 0xFFFE;
constexpr int formatBytesRead = 40;

bool readFormat (const unsigned char* chunk, std::uint64_t size, WavLayout& layout)
{
    // `size` is what the chunk states, not what the buffer holds. The buffer is 40 bytes in any
    // case, so the reads below stay inside it.
    if (size < 16)
        return false;
    auto tag = le16 (chunk);
    if (tag == formatExtensible)
    {
        if (size < 40 || std::memcmp (chunk + 26, subFormatTail, sizeof (subFormatTail)) != 0)
            return false;
        // The extensible format keeps the real tag in the first two bytes of its sub-format id;
        // from here on it is treated like a plain one.
        tag = le16 (chunk + 24);
    }

    const auto channels = le16 (chunk + 2);
    const auto rate = le32 (chunk + 4);
    const auto blockAlign = le16 (chunk + 12);
    const auto bits = le16 (chunk + 14);
    const bool isPcm = tag == formatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool isFloat = tag == formatFloat && bits == 32;
    // 16-bit stereo must state a block align of 4. With channels and bits above 0 the block align
    // is above 0 as well, and take() relies on that when it divides by it.
    if (!(isPcm || isFloat) || channels == 0 || rate == 0 || blockAlign != channels * (bits / 8))
        return false;

    layout.channels = static_cast<int> (channels);
    layout.bitsPerSample = static_cast<int> (bits);
    layout.isFloat = isFloat;
    layout.sampleRate = static_cast<double> (rate);
    layout.bytesPerFrame = static_cast<int> (blockAlign);
    return true;
}

/** The "fmt " and "data" chunks seen so far. */
struct LayoutChunks
{
    bool sawFormat = false;
    bool sawData = false;
    WavLayout layout;

    /** False for a second "fmt " or "data", a "data" before "fmt ", no frames or an unreadable format. */
    bool take (juce::InputStream& stream, const AudioChunk& chunk)
    {
        if (chunk.is ("fmt "))
        {
            unsigned char bytes[formatBytesRead] = {};
            const auto count = static_cast<int> (std::min<std::uint64_t> (chunk.size, formatBytesRead));
            if (sawFormat || sawData || !readAt (stream, chunk.body, bytes, count) || !readFormat (bytes, chunk.size, layout))
                return false;
            sawFormat = true;
        }
        else if (chunk.is ("data"))
        {
            if (sawData || !sawFormat)
                return false;
            layout.dataStart = static_cast<std::int64_t> (chunk.body);
            // Whole frames only: 1003 bytes at 4 bytes per frame give 250 frames, and the last 3
            // bytes are left out.
            layout.frames = static_cast<std::int64_t> (chunk.size / static_cast<std::uint64_t> (layout.bytesPerFrame));
            if (layout.frames <= 0)
                return false;
            sawData = true;
        }
        // Chunks of other kinds are passed over, wherever they stand.
        return true;
    }
};
} // namespace

std::optional<WavLayout> readWavLayout (juce::InputStream& stream)
{
    LayoutChunks chunks;
    const auto walk = walkAudioChunks (stream, [&] (const AudioChunk& chunk)
                                       { return chunks.take (stream, chunk); });
    // sawData alone is enough here, since take() sets it only after a "fmt " chunk was accepted.
    if (walk.kind != ChunkedAudioKind::wav || !walk.isWhole || !chunks.sawData)
        return {};
    return chunks.layout;
}
} // namespace rev::detail
