/*
 * Walks the chunks of a Core Audio Format stream into a CafInfo, and reads linear PCM straight
 * from such a file as 32-bit float. parseCaf checks the file header and hands the chunks one by
 * one to readChunk, which stores what it finds through a shared ParseState; isAcceptable then
 * gives the verdict. PcmReader::create runs that parse, refuses layouts that convert can't decode
 * and passes the same open stream on to the reader. readSamples fills block with interleaved
 * bytes, and convert then picks one channel at a time out of it, so the fill has to come first.
 */
#include "media/CafFile.h"

#include <algorithm>
#include <cstring>

namespace rev::caf
{
namespace
{
constexpr std::int64_t maxCookieBytes = 1048576;
constexpr std::int64_t maxPacketCount = 268435456;
// Five groups of 7 bits give 35 bits, enough for a 32-bit packet size; readPakt refuses what goes
// above 32 bits.
constexpr int maxVarintBytes = 5;
constexpr int framesPerRead = 8192;

// Takes up to 8 bytes, each pushing the earlier ones up by 8 bits: 0x01 0x02 gives 0x0102, which
// is 258.
std::uint64_t readBigEndian (const std::uint8_t* p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | p[i];
    return value;
}

/** Reads a chunk's bytes through a small buffer, never past the chunk's end. */
class ChunkBytes
{
public:
    ChunkBytes (juce::InputStream& stream, std::int64_t bytes)
        : input (stream)
        , left (bytes)
    {
    }

    bool next (std::uint8_t& byte)
    {
        if (at == filled)
        {
            // Asking for no more than left keeps the buffer from swallowing the start of the next
            // chunk. With 5000 bytes left, the first fill asks for 4096 and the second for 904.
            const auto wanted = static_cast<int> (std::min<std::int64_t> (left, static_cast<std::int64_t> (sizeof (buffer))));
            filled = wanted > 0 ? input.read (buffer, wanted) : 0;
            at = 0;
            if (filled <= 0)
                return false;
            left -= filled;
        }
        byte = buffer[at++];
        return true;
    }

    /** A variable-length integer of 7-bit groups, most significant first, at most 5 bytes. */
    bool varint (std::uint64_t& value)
    {
        value = 0;
        for (int i = 0; i < maxVarintBytes; ++i)
        {
            std::uint8_t byte = 0;
            if (!next (byte))
                return false;
            // The low 7 bits join the value and the top bit says that another byte follows: 0x82
            // 0x2C gives 2 * 128 + 44 = 300.
            value = (value << 7) | (byte & 0x7Fu);
            if ((byte & 0x80u) == 0)
                return true;
        }
        // The fifth byte still announced another one, so the number is refused rather than cut.
        return false;
    }

private:
    juce::InputStream& input;
    std::int64_t left;
    std::uint8_t buffer[4096];
    int at = 0;
    int filled = 0;
};

/** What the walk over the chunks has seen so far. */
struct ParseState
{
    // The caller's own object: a parse that fails midway leaves it partly filled.
    CafInfo& info;
    bool sawDesc = false;
    bool sawData = false;
};

bool readDesc (juce::InputStream& input, std::int64_t size, ParseState& s)
{
    std::uint8_t b[32];
    if (size < 32 || input.read (b, 32) != 32)
        return false;
    // The rate is a big-endian 64-bit float, so its bits are assembled as an integer in host order
    // first and then copied into the double.
    const auto rateBits = readBigEndian (b, 8);
    std::memcpy (&s.info.sampleRate, &rateBits, sizeof (double));
    s.info.formatId = static_cast<std::uint32_t> (readBigEndian (b + 8, 4));
    s.info.formatFlags = static_cast<std::uint32_t> (readBigEndian (b + 12, 4));
    s.info.bytesPerPacket = static_cast<std::uint32_t> (readBigEndian (b + 16, 4));
    s.info.framesPerPacket = static_cast<std::uint32_t> (readBigEndian (b + 20, 4));
    s.info.channelsPerFrame = static_cast<std::uint32_t> (readBigEndian (b + 24, 4));
    s.info.bitsPerChannel = static_cast<std::uint32_t> (readBigEndian (b + 28, 4));
    s.sawDesc = true;
    return true;
}

// Needs 'desc' first, because bytesPerPacket and framesPerPacket decide whether a table entry
// holds a size, a frame count, both or neither.
bool readPakt (juce::InputStream& input, std::int64_t size, ParseState& s)
{
    std::uint8_t b[24];
    if (size < 24 || !s.sawDesc || input.read (b, 24) != 24)
        return false;
    auto& info = s.info;
    info.packetCount = static_cast<std::int64_t> (readBigEndian (b, 8));
    info.validFrames = static_cast<std::int64_t> (readBigEndian (b + 8, 8));
    info.primingFrames = static_cast<std::uint32_t> (readBigEndian (b + 16, 4));
    info.remainderFrames = static_cast<std::uint32_t> (readBigEndian (b + 20, 4));
    // A count with its top bit set turns negative in the cast, so both ends of the range are
    // checked before the loop relies on it.
    if (info.packetCount < 0 || info.packetCount > maxPacketCount)
        return false;
    // With both values constant there is no table to read, and packetSizes stays empty;
    // packetSizesOf in the rewrapper builds the sizes from bytesPerPacket instead.
    if (info.bytesPerPacket != 0 && info.framesPerPacket != 0)
        return true;
    // Every entry takes at least one byte of the chunk, so the table grows only with what is there.
    ChunkBytes table (input, size - 24);
    for (std::int64_t i = 0; i < info.packetCount; ++i)
    {
        std::uint64_t packetBytes = info.bytesPerPacket;
        std::uint64_t frames = 0;
        if (info.bytesPerPacket == 0 && (!table.varint (packetBytes) || packetBytes > 0xFFFFFFFFu))
            return false;
        // The frame count is read to move on to the next entry and then dropped; what matters here
        // is that it is present.
        if (info.framesPerPacket == 0 && !table.varint (frames))
            return false;
        info.packetSizes.push_back (static_cast<std::uint32_t> (packetBytes));
    }
    return true;
}

bool readChunk (juce::InputStream& input, std::uint32_t type, std::int64_t start, std::int64_t size, ParseState& s)
{
    if (type == fourCc ("desc"))
        return readDesc (input, size, s);
    if (type == fourCc ("data"))
    {
        // The chunk opens with a 4-byte edit count, which is no audio. A chunk body at 100 with
        // size 1004 gives dataOffset 104 and dataSize 1000. The audio itself is not read here.
        if (size < 4)
            return false;
        s.info.dataOffset = start + 4;
        s.info.dataSize = size - 4;
        s.sawData = true;
        return true;
    }
    if (type == fourCc ("kuki"))
    {
        // Checked before the resize, so a large declared size can't turn into a large allocation.
        if (size > maxCookieBytes)
            return false;
        s.info.magicCookie.resize (static_cast<size_t> (size));
        return input.read (s.info.magicCookie.data(), static_cast<int> (size)) == static_cast<int> (size);
    }
    if (type == fourCc ("pakt"))
        return readPakt (input, size, s);
    // Other chunk types are accepted unread; parseCaf steps over them by their size.
    return true;
}

// A NaN rate fails both comparisons, so it is refused along with rates out of range.
bool isAcceptable (const ParseState& s)
{
    const auto& info = s.info;
    return s.sawDesc && s.sawData && info.channelsPerFrame >= 1 && info.channelsPerFrame <= 64
           && info.sampleRate >= 1000.0 && info.sampleRate <= 768000.0;
}
} // namespace

bool parseCaf (juce::InputStream& input, CafInfo& info)
{
    // Clears what an earlier parse left, such as packet sizes, which readPakt appends to.
    info = {};
    ParseState s{ info };
    const auto total = input.getTotalLength();
    std::uint8_t header[12];
    if (!input.setPosition (0) || input.read (header, 8) != 8 || std::memcmp (header, "caff", 4) != 0 || header[4] != 0
        || header[5] != 1)
        return false;
    std::int64_t at = 8;
    // A tail too short for a 12-byte chunk header ends the walk without failing it.
    while (total - at >= 12)
    {
        if (!input.setPosition (at) || input.read (header, 12) != 12)
            break;
        const auto type = static_cast<std::uint32_t> (readBigEndian (header, 4));
        auto size = static_cast<std::int64_t> (readBigEndian (header + 4, 8));
        const auto start = at + 12;
        // A size of -1 (length unknown) or one that runs past the end is cut to what the file
        // holds: with 1000 bytes in total and a body at 112, a declared 5000 becomes 888.
        if (size < 0 || size > total - start)
            size = total - start;
        if (!readChunk (input, type, start, size, s))
            return false;
        // The next position comes from the chunk's size and not from where readChunk left the
        // stream, so a handler may stop early. As size is not negative here, each pass moves on by
        // at least 12 bytes.
        at = start + size;
    }
    return isAcceptable (s);
}

std::unique_ptr<PcmReader> PcmReader::create (const juce::File& file)
{
    auto stream = std::make_unique<juce::FileInputStream> (file);
    CafInfo info;
    if (!stream->openedOk() || !parseCaf (*stream, info) || info.formatId != fourCc ("lpcm") || info.framesPerPacket != 1)
        return nullptr;
    const auto bits = info.bitsPerChannel;
    const bool isKnownWidth = info.isFloat() ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    // Samples must be packed without padding: two channels of 24 bits need 6 bytes a packet, so a
    // file that stores them in 8 is refused. With one frame a packet, this is also the frame size
    // that readSamples seeks by.
    if (!isKnownWidth || info.bytesPerPacket != info.channelsPerFrame * bits / 8)
        return nullptr;
    return std::unique_ptr<PcmReader> (new PcmReader (std::move (stream), std::move (info)));
}

// The base class takes over the released stream and deletes it.
PcmReader::PcmReader (std::unique_ptr<juce::InputStream> stream, CafInfo info)
    : juce::AudioFormatReader (stream.release(), "CAF file")
    , caf (std::move (info))
{
    bytesPerSample = static_cast<int> (caf.bitsPerChannel / 8);
    sampleRate = caf.sampleRate;
    numChannels = caf.channelsPerFrame;
    // Describes the floats that convert writes, not the width in the file, which stays in
    // caf.bitsPerChannel.
    bitsPerSample = 32;
    usesFloatingPointData = true;
    // The division drops an incomplete last frame: 1003 bytes at 4 bytes a frame make 250 frames.
    lengthInSamples = caf.dataSize / (static_cast<std::int64_t> (caf.channelsPerFrame) * bytesPerSample);
}

void PcmReader::convert (float* destination, int channel, int frames) const
{
    const auto frameBytes = static_cast<size_t> (bytesPerSample) * numChannels;
    // Starts at the channel's first sample; the loop then steps a whole frame at a time, past the
    // other channels. block must hold at least `frames` frames.
    const auto* p = block.data() + static_cast<size_t> (channel) * static_cast<size_t> (bytesPerSample);
    const auto bits = static_cast<int> (caf.bitsPerChannel);
    std::uint8_t b[8];
    for (int i = 0; i < frames; ++i, p += frameBytes)
    {
        // Big-endian order in b, whatever the file's.
        for (int k = 0; k < bytesPerSample; ++k)
            b[k] = caf.isLittleEndian() ? p[bytesPerSample - 1 - k] : p[k];
        const auto raw = readBigEndian (b, bytesPerSample);
        if (caf.isFloat() && bits == 32)
        {
            const auto word = static_cast<std::uint32_t> (raw);
            float value;
            std::memcpy (&value, &word, sizeof (value));
            destination[i] = value;
        }
        else if (caf.isFloat())
        {
            double value;
            std::memcpy (&value, &raw, sizeof (value));
            destination[i] = static_cast<float> (value);
        }
        else
        {
            const auto shift = 64 - bits;
            // Moving the sign bit to bit 63 and shifting back extends the sign: 16-bit 0x8000
            // becomes -32768, and dividing by 32768 gives -1.0. The largest value, 32767, stays
            // just below 1.0.
            const auto value = static_cast<std::int64_t> (raw << shift) >> shift;
            destination[i] = static_cast<float> (static_cast<double> (value) / static_cast<double> (std::int64_t (1) << (bits - 1)));
        }
    }
}

bool PcmReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                             juce::int64 startSampleInFile, int numSamples)
{
    // Silences the part of the request past the end and shortens numSamples to match, so the loop
    // below handles frames inside the file.
    clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                       numSamples, lengthInSamples);
    const auto frameBytes = static_cast<std::int64_t> (bytesPerSample) * numChannels;
    for (int done = 0; done < numSamples;)
    {
        // Working in pieces bounds block whatever the request: 20000 frames are read as 8192, 8192
        // and 3616.
        const auto frames = std::min (framesPerRead, numSamples - done);
        const auto bytes = static_cast<int> (frames * frameBytes);
        block.resize (static_cast<size_t> (bytes));
        if (!input->setPosition (caf.dataOffset + (startSampleInFile + done) * frameBytes))
            return false;
        const auto got = std::max (0, input->read (block.data(), bytes));
        // A short or failed read becomes silence instead of an error. Without this fill, block
        // would still hold samples of the previous pass.
        std::fill (block.begin() + got, block.end(), std::uint8_t (0));
        for (int c = 0; c < numDestChannels; ++c)
        {
            // Callers may pass null for channels they don't want.
            if (destChannels[c] == nullptr)
                continue;
            // JUCE hands over int pointers, but a reader that sets usesFloatingPointData stores
            // floats in them.
            auto* destination = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
            if (c < static_cast<int> (numChannels))
                convert (destination, c, frames);
            else
                std::fill (destination, destination + frames, 0.0f);
        }
        done += frames;
    }
    return true;
}
} // namespace rev::caf
