#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace rev::caf
{
/** What a Core Audio Format file holds, as its chunks give it (all numbers big-endian there). */
struct CafInfo
{
    double sampleRate = 0.0;
    std::uint32_t formatId = 0;
    std::uint32_t formatFlags = 0;     // bit 0: floating-point samples, bit 1: little-endian samples
    std::uint32_t bytesPerPacket = 0;  // 0: variable
    std::uint32_t framesPerPacket = 0; // 0: variable
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
    std::int64_t dataOffset = 0; // the first audio byte, after the 'data' chunk's edit count
    std::int64_t dataSize = 0;
    std::vector<std::uint8_t> magicCookie;
    std::int64_t packetCount = 0;
    std::int64_t validFrames = 0;
    std::uint32_t primingFrames = 0;
    std::uint32_t remainderFrames = 0;
    std::vector<std::uint32_t> packetSizes;

    bool isFloat() const { return (formatFlags & 1u) != 0; }
    bool isLittleEndian() const { return (formatFlags & 2u) != 0; }
};

/** Four-character codes as the file spells them. */
constexpr std::uint32_t fourCc (const char (&code)[5])
{
    return (static_cast<std::uint32_t> (static_cast<unsigned char> (code[0])) << 24)
           | (static_cast<std::uint32_t> (static_cast<unsigned char> (code[1])) << 16)
           | (static_cast<std::uint32_t> (static_cast<unsigned char> (code[2])) << 8)
           | static_cast<std::uint32_t> (static_cast<unsigned char> (code[3]));
}

/** Parses a CAF file's chunks ('desc', 'data', 'kuki', 'pakt'). False unless 'desc' and 'data'
    were found with 1 to 64 channels and 1000 to 768000 Hz, or when a chunk is damaged: a 'kuki'
    above 1 MiB, a 'pakt' before 'desc', above 268435456 packets or with a table that leaves its
    chunk. Outside input: every read is bounded by the bytes there. Any thread. */
bool parseCaf (juce::InputStream& input, CafInfo& info);

/** Linear PCM in a CAF file, read in place as 32-bit float ("CAF file"): 8, 16, 24 or 32-bit
    integers or 32 or 64-bit floats in either byte order. Reading past the end gives silence.
    Thread contract: one thread at a time reads, as for every juce::AudioFormatReader. */
class PcmReader : public juce::AudioFormatReader
{
public:
    /** The reader, or null when the file is not linear PCM in a CAF file that can be read. */
    static std::unique_ptr<PcmReader> create (const juce::File& file);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    PcmReader (std::unique_ptr<juce::InputStream> stream, CafInfo info);
    void convert (float* destination, int channel, int frames) const;

    CafInfo caf;
    int bytesPerSample = 0;
    std::vector<std::uint8_t> block;
};

/** Copies the AAC or ALAC packets of a parsed CAF file unchanged into a minimal MPEG-4 audio file
    written to the stream. False for another codec, a packet table that doesn't match the data, a
    missing codec configuration or a failed read or write. Any thread. */
bool rewrapAsM4a (juce::InputStream& caf, const CafInfo& info, juce::OutputStream& out);
bool rewrapAsM4a (const juce::File& caf, const CafInfo& info, juce::OutputStream& out);
} // namespace rev::caf
