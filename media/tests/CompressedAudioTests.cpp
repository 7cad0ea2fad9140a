/*
 * Checks that AAC, ALAC and PCM audio in CAF and M4A files opens with the right rate, channel
 * count, length and samples, and that damaged input is refused. Inputs come either from ffmpeg,
 * whose own decode then serves as the reference, or from small builders that assemble CAF chunks,
 * M4A boxes and packet tables byte by byte. The tests that decode first point TMPDIR at a private
 * folder, and count the temporary files left there once the reader has gone out of scope. That
 * order matters: the variable must be set before anything decodes, and the count means nothing
 * while a reader is alive.
 */
#include "media/CafFile.h"
#include "media/CompressedAudio.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <unistd.h>
#include <vector>

namespace
{
using rev::testing::TempFolder;

// Channel counts other than 1 and 2 give "5.1", so the only other count that fits is 6. The layout
// must agree with the number of tones passed to aevalsrc.
const char* layoutOf (int channels)
{
    return channels == 1 ? "mono" : channels == 2 ? "stereo"
                                                  : "5.1";
}

/** A tone of a different pitch in each channel, 0.37 s long (not a whole number of codec frames). */
void writeWithFfmpeg (const juce::File& file, int rate, int channels, const juce::StringArray& format)
{
    juce::StringArray tones;
    // Pitches step by 110 Hz from 330 Hz, so six channels run from 330 to 880 Hz. Swapped or
    // repeated channels therefore show up as a sample difference.
    for (int c = 0; c < channels; ++c)
        tones.add ("0.3*sin(2*PI*" + juce::String (330 + 110 * c) + "*t)");
    juce::StringArray args{ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "aevalsrc=" + tones.joinIntoString ("|") + ":s=" + juce::String (rate) + ":c=" + layoutOf (channels)
                                + ":d=0.37" };
    // ffmpeg applies options to the next file named on its command line, so the codec options have
    // to stand after the input and before the output path.
    args.addArray (format);
    args.add (file.getFullPathName());
    rev::testing::runTool (args);
}

/** What ffmpeg itself decodes from the file: interleaved float frames. */
std::vector<float> decodedByFfmpeg (const juce::File& file, const juce::File& raw)
{
    rev::testing::runTool ({ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", file.getFullPathName(), "-f", "f32le", raw.getFullPathName() });
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    // Counts single values, not frames: a stereo file of 16317 frames gives 32634.
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

// Reads the whole file in one call, then reorders it from one array per channel to the interleaved
// order of decodedByFfmpeg, so the two vectors can be compared index by index. The check inside is
// an EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
std::vector<float> readAll (juce::AudioFormatReader& reader)
{
    const auto frames = static_cast<int> (reader.lengthInSamples);
    const auto channels = static_cast<int> (reader.numChannels);
    juce::AudioBuffer<float> buffer (channels, frames);
    EXPECT_TRUE (reader.read (&buffer, 0, frames, 0, true, true));
    std::vector<float> interleaved (static_cast<size_t> (frames * channels));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            interleaved[static_cast<size_t> (i * channels + c)] = buffer.getSample (c, i);
    return interleaved;
}

// Compares only the stretch both vectors have, and gives 0 if either is empty. Callers must
// therefore check the sizes separately, or a missing tail would go unnoticed.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

/** The temporary folder of the decoder points into a folder of the test's own. */
struct DecodeFolder
{
    // Set in the constructor's body, when both members already exist. Members are destroyed in
    // reverse order, so `env` goes before the folder that its variable names; keep `folder`
    // declared first.
    DecodeFolder() { env.set ("TMPDIR", folder.get().getFullPathName().toStdString()); }
    // Looks only at files directly in the folder whose names carry the prefix that
    // makeDecodeTempFile gives.
    int decodeFiles() const { return folder.get().getNumberOfChildFiles (juce::File::findFiles, "corvane-decode-*"); }

    TempFolder folder;
    rev::testing::ScopedEnvironment env;
};

struct FileCase
{
    // Labels failures and, with its spaces turned into '-', also names the file.
    const char* what;
    const char* extension;
    int rate;
    int channels;
    // ffmpeg's output options, passed on to writeWithFfmpeg.
    juce::StringArray format;
    // Shows which route opened the file: the PCM rows expect "CAF file", the ALAC and AAC rows
    // "Decoded audio".
    const char* formatName;
    // Largest difference allowed for a single sample, on a full scale of 1.0. It is 0 for 32-bit
    // float, which needs no conversion, and widest for AAC, which is lossy.
    float tolerance;
};

const FileCase fileCases[] = {
    { "CAF 16-bit big-endian", ".caf", 44100, 2, { "-c:a", "pcm_s16be" }, "CAF file", 1.0e-6f },
    { "CAF 16-bit little-endian", ".caf", 48000, 1, { "-c:a", "pcm_s16le" }, "CAF file", 1.0e-6f },
    { "CAF 24-bit little-endian", ".caf", 96000, 2, { "-c:a", "pcm_s24le" }, "CAF file", 1.0e-6f },
    { "CAF 32-bit big-endian", ".caf", 44100, 6, { "-c:a", "pcm_s32be" }, "CAF file", 1.0e-6f },
    { "CAF float 32 big-endian", ".caf", 48000, 2, { "-c:a", "pcm_f32be" }, "CAF file", 0.0f },
    { "CAF float 64 little-endian", ".caf", 44100, 1, { "-c:a", "pcm_f64le" }, "CAF file", 1.0e-7f },
    { "CAF ALAC", ".caf", 44100, 2, { "-c:a", "alac" }, "Decoded audio", 1.0e-6f },
    { "M4A AAC-LC mono", ".m4a", 44100, 1, { "-c:a", "aac", "-b:a", "96k" }, "Decoded audio", 1.0e-4f },
    { "M4A AAC-LC 6 channels", ".m4a", 48000, 6, { "-c:a", "aac", "-b:a", "256k" }, "Decoded audio", 1.0e-4f },
    { "M4A AAC-LC 96 kHz", ".m4a", 96000, 2, { "-c:a", "aac", "-b:a", "192k" }, "Decoded audio", 1.0e-4f },
    { "M4A ALAC stereo", ".m4a", 44100, 2, { "-c:a", "alac" }, "Decoded audio", 1.0e-6f },
    { "M4A ALAC 96 kHz mono", ".m4a", 96000, 1, { "-c:a", "alac" }, "Decoded audio", 1.0e-6f },
    { "M4A ALAC 6 channels", ".m4a", 48000, 6, { "-c:a", "alac", "-sample_fmt", "s32p" }, "Decoded audio", 1.0e-6f },
};
} // namespace

TEST (CompressedAudio, FilesWrittenByFfmpegDecodeToWhatFfmpegDecodesAtTheirOwnLength)
{
    DecodeFolder decode;
    TempFolder temp;
    for (const auto& c : fileCases)
    {
        const auto file = temp / (juce::String (c.what).replaceCharacter (' ', '-') + c.extension);
        writeWithFfmpeg (file, c.rate, c.channels, c.format);
        const auto expected = decodedByFfmpeg (file, temp / "expected.raw");
        // Rounded because 0.37 has no exact binary form. At 44100 Hz this is 16317 frames, or 15.9
        // AAC packets of 1024, so the last packet is partly padding that the reader must cut off.
        const auto sourceFrames = std::llround (0.37 * c.rate);
        {
            const auto reader = rev::openCompressedAudio (file);
            ASSERT_NE (reader, nullptr) << c.what;
            EXPECT_EQ (reader->getFormatName(), c.formatName) << c.what;
            EXPECT_EQ (reader->sampleRate, c.rate) << c.what;
            EXPECT_EQ (static_cast<int> (reader->numChannels), c.channels) << c.what;
            EXPECT_EQ (reader->lengthInSamples, sourceFrames) << c.what;
            // ffmpeg drops the priming by the edit list but keeps the padding of the last frame.
            const auto samples = readAll (*reader);
            // The reference may be longer because of that padding, but not shorter, since
            // largestDifference would then skip the end of `samples`. The CAF rows must match in
            // length exactly.
            ASSERT_GE (expected.size(), samples.size()) << c.what;
            if (juce::String (c.extension) == ".caf")
            {
                EXPECT_EQ (samples.size(), expected.size()) << c.what;
            }
            EXPECT_LE (largestDifference (samples, expected), c.tolerance) << c.what;
        }
        // Stands outside the inner block so that the reader has been destroyed before the files
        // are counted.
        EXPECT_EQ (decode.decodeFiles(), 0) << c.what << ": the reader deletes its temporary file";
    }
}

namespace
{
/** A CAF file built chunk by chunk, for the cases no tool writes. */
struct CafBytes
{
    // Writes the file header: 'caff', version 1 as two big-endian bytes, and zero flags. The
    // stream appends to `bytes` and trims the block to its true size when destroyed, so `bytes` is
    // ready once the method has returned.
    CafBytes()
    {
        juce::MemoryOutputStream out (bytes, true);
        out.write ("caff", 4);
        out.writeByte (0);
        out.writeByte (1);
        out.writeShort (0);
    }

    // The declared size is separate from the content, so a test can state a size that doesn't
    // match the bytes, such as -1. Returning *this lets calls be chained, and the order of the
    // calls is the order of the chunks in the file.
    CafBytes& chunk (const char* type, const juce::MemoryBlock& content, juce::int64 size)
    {
        juce::MemoryOutputStream out (bytes, true);
        out.write (type, 4);
        out.writeInt64BigEndian (size);
        out.write (content.getData(), content.getSize());
        return *this;
    }
    CafBytes& chunk (const char* type, const juce::MemoryBlock& content)
    {
        return chunk (type, content, static_cast<juce::int64> (content.getSize()));
    }

    // Writes 32 bytes: an 8-byte rate, the 4-byte format and five 4-byte integers. The sample
    // tests use flags 0 for big-endian integers and 2 for little-endian ones. For AAC,
    // bytesPerPacket is 0 because the packets vary in size.
    CafBytes& desc (double rate, const char* format, int flags, int bytesPerPacket, int framesPerPacket, int channels, int bits)
    {
        juce::MemoryOutputStream d;
        d.writeDoubleBigEndian (rate);
        d.write (format, 4);
        for (auto v : { flags, bytesPerPacket, framesPerPacket, channels, bits })
            d.writeIntBigEndian (v);
        return chunk ("desc", d.getMemoryBlock());
    }

    // Puts four zero bytes, the edit count, before the audio. The declared size has to include
    // them, so callers pass the audio's size plus 4, or just 4 for no audio.
    CafBytes& data (const juce::MemoryBlock& audio, juce::int64 size)
    {
        juce::MemoryBlock content (4, true);
        content.append (audio.getData(), audio.getSize());
        return chunk ("data", content, size);
    }

    bool parse (rev::caf::CafInfo& info) const
    {
        juce::MemoryInputStream in (bytes, false);
        return rev::caf::parseCaf (in, info);
    }

    juce::MemoryBlock bytes;
};

// Appends the first byte in memory of each int, which on a little-endian machine is its low eight
// bits; values are meant to lie between 0 and 255.
juce::MemoryBlock bytesOf (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    for (auto v : values)
        block.append (&v, 1);
    return block;
}

// The fixed 24 bytes at the front of a 'pakt' chunk. The table of packet sizes is appended with
// joined().
juce::MemoryBlock paktHeader (juce::int64 packets, juce::int64 validFrames, int priming, int remainder)
{
    juce::MemoryOutputStream p;
    p.writeInt64BigEndian (packets);
    p.writeInt64BigEndian (validFrames);
    p.writeIntBigEndian (priming);
    p.writeIntBigEndian (remainder);
    return p.getMemoryBlock();
}

// Takes `a` by value because it is extended and returned; the caller's block stays as it was.
juce::MemoryBlock joined (juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append (b.getData(), b.getSize());
    return a;
}
} // namespace

TEST (CafFile, ParsesTheChunksWithinTheirLimits)
{
    // 16-bit samples with one frame per packet, hence 2 * channels bytes per packet.
    const auto pcm = [] (double rate, int channels)
    { return CafBytes().desc (rate, "lpcm", 0, 2 * channels, 1, channels, 16); };
    // Zero bytes per packet leaves the packet sizes to the 'pakt' table.
    const auto aac = []
    { return CafBytes().desc (44100, "aac ", 0, 0, 1024, 2, 0); };
    struct Case
    {
        const char* what;
        CafBytes caf;
        bool parses;
    };
    // Several rows sit exactly on a limit that must be accepted (1000 Hz, 768000 Hz with 64
    // channels, a 'kuki' of 1048576 bytes) or one step past one (65 channels, 1048577 bytes,
    // 268435457 packets). The checks after the loop use rows 0 and 10 by index, so new rows belong
    // at the end.
    Case cases[] = {
        { "a 'data' chunk of size -1", pcm (44100, 2).data (juce::MemoryBlock (400, true), -1), true },
        { "the lowest rate", pcm (1000, 1).data ({}, 4), true },
        { "the highest rate and 64 channels", pcm (768000, 64).data ({}, 4), true },
        { "100 Hz", pcm (100, 2).data ({}, 4), false },
        { "65 channels", pcm (44100, 65).data ({}, 4), false },
        { "no 'data' chunk", pcm (44100, 2), false },
        { "a 'data' chunk without its edit count", pcm (44100, 2).chunk ("data", bytesOf ({ 0, 0 })), false },
        { "a 1 MiB 'kuki'", pcm (44100, 2).chunk ("kuki", juce::MemoryBlock (1048576, true)).data ({}, 4), true },
        { "a 'kuki' of 1048577 bytes", pcm (44100, 2).chunk ("kuki", juce::MemoryBlock (1048577, true)).data ({}, 4), false },
        { "a 'pakt' before 'desc'", CafBytes().chunk ("pakt", paktHeader (0, 0, 0, 0)).desc (44100, "lpcm", 0, 4, 1, 2, 16).data ({}, 4),
          false },
        { "a 'pakt' with two sizes", aac().chunk ("pakt", joined (paktHeader (2, 2048, 0, 0), bytesOf ({ 0x81, 0x00, 0x7F }))).data ({}, 4),
          true },
        { "a 'pakt' whose table leaves the chunk", aac().chunk ("pakt", joined (paktHeader (3, 0, 0, 0), bytesOf ({ 5, 6 }))).data ({}, 4),
          false },
        { "a 'pakt' declaring 268435456 packets with two there",
          aac().chunk ("pakt", joined (paktHeader (268435456, 0, 0, 0), bytesOf ({ 5, 6 }))).data ({}, 4), false },
        { "a 'pakt' above 268435456 packets", aac().chunk ("pakt", paktHeader (268435457, 0, 0, 0)).data ({}, 4), false },
        { "a six-byte packet size", aac().chunk ("pakt", joined (paktHeader (1, 0, 0, 0), bytesOf ({ 0x81, 0x81, 0x81, 0x81, 0x81, 1 }))).data ({}, 4),
          false },
    };
    for (const auto& c : cases)
    {
        rev::caf::CafInfo info;
        EXPECT_EQ (c.caf.parse (info), c.parses) << c.what;
    }

    rev::caf::CafInfo info;
    ASSERT_TRUE (cases[0].caf.parse (info));
    // With a size of -1 the chunk runs to the end of the file: 404 bytes, less the 4 of the edit
    // count.
    EXPECT_EQ (info.dataSize, 400);
    ASSERT_TRUE (cases[10].caf.parse (info));
    // Sizes hold seven bits per byte, high bits first, and a set top bit means that another byte
    // follows. 0x81 0x00 is 1 * 128 + 0 = 128, and 0x7F alone is 127.
    EXPECT_EQ (info.packetSizes, (std::vector<std::uint32_t>{ 128, 127 }));
    EXPECT_EQ (info.validFrames, 2048);
}

TEST (CafFile, ReadsIntegerSamplesInTheirByteOrderAndSilenceBeyondTheEnd)
{
    TempFolder temp;
    struct Case
    {
        const char* what;
        int flags;
        int bits;
        juce::MemoryBlock audio;
        float first;
    };
    // Each row holds two mono samples, and `first` is the signed value over full scale: 0x80 is
    // -128 / 128 = -1, 0x4000 is 16384 / 32768 = 0.5, and 0xC00000 is -4194304 / 8388608 = -0.5.
    const Case cases[] = {
        { "8-bit 0x80", 0, 8, bytesOf ({ 0x80, 0x7F }), -1.0f },
        { "16-bit big-endian 0x4000", 0, 16, bytesOf ({ 0x40, 0x00, 0xC0, 0x00 }), 0.5f },
        { "16-bit little-endian 0x4000", 2, 16, bytesOf ({ 0x00, 0x40, 0x00, 0xC0 }), 0.5f },
        { "24-bit big-endian 0xC00000", 0, 24, bytesOf ({ 0xC0, 0, 0, 0x40, 0, 0 }), -0.5f },
    };
    for (const auto& c : cases)
    {
        CafBytes caf;
        caf.desc (44100, "lpcm", c.flags, c.bits / 8, 1, 1, c.bits).data (c.audio, static_cast<juce::int64> (c.audio.getSize()) + 4);
        const auto file = temp / "pcm.caf";
        ASSERT_TRUE (file.replaceWithData (caf.bytes.getData(), caf.bytes.getSize()));
        const auto reader = rev::caf::PcmReader::create (file);
        ASSERT_NE (reader, nullptr) << c.what;
        ASSERT_EQ (reader->lengthInSamples, 2) << c.what;
        juce::AudioBuffer<float> buffer (2, 4);
        buffer.clear();
        // A stale value past the two frames of the file. Frame 2 is already zero after clear(), so
        // only this one proves that read() writes silence there instead of leaving the buffer
        // alone.
        buffer.setSample (0, 3, 9.0f);
        ASSERT_TRUE (reader->read (&buffer, 0, 4, 0, true, true)) << c.what;
        EXPECT_EQ (buffer.getSample (0, 0), c.first) << c.what;
        EXPECT_EQ (buffer.getSample (0, 2), 0.0f) << c.what << ": past the end";
        EXPECT_EQ (buffer.getSample (0, 3), 0.0f) << c.what << ": past the end";
    }
}

namespace
{
// The size in front counts its own four bytes and the four of the type, hence the + 8. Boxes nest
// by passing finished boxes as parts.
juce::MemoryBlock box (const char* type, std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock content;
    for (const auto& p : parts)
        content.append (p.getData(), p.getSize());
    juce::MemoryOutputStream out;
    out.writeIntBigEndian (static_cast<int> (content.getSize() + 8));
    out.write (type, 4);
    out.write (content.getData(), content.getSize());
    return out.getMemoryBlock();
}

// Writes the low 32 bits of each value in big-endian order, so -1 becomes FF FF FF FF.
juce::MemoryBlock words (std::initializer_list<juce::int64> values)
{
    juce::MemoryOutputStream out;
    for (auto v : values)
        out.writeIntBigEndian (static_cast<int> (v));
    return out.getMemoryBlock();
}

// The byte count leaves out the terminating zero, so a four-letter type takes exactly four bytes.
juce::MemoryBlock text (const juce::String& t)
{
    return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8());
}

/** A 'moov' of one sound track at 44100 Hz in a movie at 1000 Hz, with the track's extra boxes. */
juce::MemoryBlock movie (const juce::MemoryBlock& trackExtra, const juce::MemoryBlock& movieExtra)
{
    // Time scale 1000 and duration 5000, which is 5 s; the track's 220500 units at 44100 Hz last
    // just as long.
    const auto mvhd = box ("mvhd", { words ({ 0, 0, 0, 1000, 5000 }) });
    const auto mdhd = box ("mdhd", { words ({ 0, 0, 0, 44100, 220500, 0 }) });
    const auto hdlr = box ("hdlr", { words ({ 0, 0 }), text ("soun"), words ({ 0, 0, 0 }) });
    const auto trak = box ("trak", { box ("mdia", { mdhd, hdlr }), trackExtra });
    // This box is 16 bytes: an 8-byte header, "M4A " and one word. The 64 MiB test copies it by
    // that size.
    juce::MemoryBlock file = box ("ftyp", { text ("M4A "), words ({ 0 }) });
    const auto moov = box ("moov", { mvhd, trak, movieExtra });
    file.append (moov.getData(), moov.getSize());
    return file;
}

// The 16 covers the size word, "data" and the two words before the text.
juce::MemoryBlock smpb (const juce::String& values)
{
    return box ("udta", { text ("iTunSMPB"), words ({ 16 + values.length() }), text ("data"), words ({ 1, 0 }), text (values) });
}

rev::GaplessInfo gaplessOf (const juce::MemoryBlock& file)
{
    juce::MemoryInputStream in (file, false);
    return rev::readM4aGapless (in);
}
} // namespace

TEST (M4aGapless, TakesTheFirstUsableEditOrTheItunesText)
{
    // Two edits of duration, media time and rate. The first has media time -1, an empty edit, and
    // must be passed over. The second starts at 2112 in the track's units and lasts 1000 movie
    // units, which is 1 s or 44100 frames.
    const auto emptyThenReal = box ("edts", { box ("elst", { words ({ 0, 2, 500, -1, 0x00010000, 1000, 2112, 0x00010000 }) }) });
    auto info = gaplessOf (movie (emptyThenReal, {}));
    EXPECT_TRUE (info.valid);
    EXPECT_EQ (info.delay, 2112);
    EXPECT_EQ (info.length, 44100);
    EXPECT_EQ (info.timescale, 44100.0);

    // The second number is the delay, 0x840 = 2112 frames, and the fourth is the length, 0x66BBC =
    // 420796 frames.
    info = gaplessOf (movie ({}, smpb (" 00000000 00000840 000001C4 0000000000066BBC 00000000")));
    EXPECT_TRUE (info.valid);
    EXPECT_EQ (info.delay, 0x840);
    EXPECT_EQ (info.length, 0x66BBC);

    EXPECT_FALSE (gaplessOf (movie ({}, smpb (" 00000000 00100000 000001C4 0000000000066BBC"))).valid) << "a delay of 0x100000";
    EXPECT_FALSE (gaplessOf (movie ({}, {})).valid) << "neither";
    EXPECT_FALSE (gaplessOf (box ("ftyp", { text ("M4A ") })).valid) << "no 'moov'";
}

TEST (M4aGapless, AMoovAbove64MiBDisablesTrimming)
{
    TempFolder temp;
    const auto file = temp / "large.m4a";
    const auto small = movie (box ("edts", { box ("elst", { words ({ 0, 1, 1000, 2112, 0x00010000 }) }) }), {});
    // Proves that the small file is usable, so that the refusal below can only come from the size.
    ASSERT_TRUE (gaplessOf (small).valid);
    // The same boxes with a 'moov' grown past the limit by a free box, as a sparse file.
    juce::MemoryOutputStream out;
    out.write (small.getData(), 16); // the 'ftyp'
    // 8 bytes of header and 64 MiB + 1 byte of content.
    const auto moovBytes = 64 * 1024 * 1024 + 9;
    out.writeIntBigEndian (moovBytes);
    out.write ("moov", 4);
    // Skips the 16 bytes of 'ftyp' and the 8 of the old 'moov' header, which the two writes above
    // replace.
    out.write (static_cast<const char*> (small.getData()) + 24, small.getSize() - 24);
    ASSERT_TRUE (file.replaceWithData (out.getData(), out.getDataSize()));
    // Here truncate lengthens the file to the end of the declared 'moov'. The added bytes read as
    // zeros and need not take up disk space.
    ASSERT_EQ (truncate (file.getFullPathName().toRawUTF8(), 16 + moovBytes), 0);
    EXPECT_FALSE (rev::readM4aGapless (file).valid);
}

TEST (CafFile, RewrapsOnlyPacketsThatFitTheData)
{
    rev::caf::CafInfo info;
    info.sampleRate = 96000;
    info.formatId = rev::caf::fourCc ("aac ");
    info.framesPerPacket = 1024;
    info.channelsPerFrame = 2;
    info.packetCount = 2;
    // The sizes add up to 7, so a dataSize of 6 must be refused and 7 is the smallest that fits.
    info.packetSizes = { 3, 4 };
    info.magicCookie = { 0x11, 0x90 };
    info.dataSize = 6;
    const char packets[] = "abcdefg";
    juce::MemoryInputStream in (packets, 7, false);
    juce::MemoryOutputStream refused;
    EXPECT_FALSE (rev::caf::rewrapAsM4a (in, info, refused)) << "packets summing past the data";

    info.dataSize = 7;
    juce::MemoryOutputStream out;
    ASSERT_TRUE (rev::caf::rewrapAsM4a (in, info, out));
    const auto* data = static_cast<const unsigned char*> (out.getData());
    const auto wordAt = [data] (size_t at)
    { return juce::ByteOrder::bigEndianInt (data + at); };
    // Gives the offset of the first occurrence of the type, which lies after the box's size word.
    // Adding 4 steps over the type to the content.
    const auto find = [&out] (const char* type)
    {
        const auto* begin = static_cast<const char*> (out.getData());
        const auto* end = begin + out.getDataSize();
        return static_cast<size_t> (std::search (begin, end, type, type + 4) - begin);
    };
    // The rate is a 16.16 fixed-point number 24 bytes into the entry. 96000 doesn't fit in its 16
    // integer bits, so 65535 is expected here and the true rate stands in 'mdhd'.
    EXPECT_EQ (wordAt (find ("mp4a") + 4 + 24), 65535u << 16) << "the sample entry's rate";
    EXPECT_EQ (wordAt (find ("mdhd") + 4 + 12), 96000u) << "the track's time scale";
    EXPECT_EQ (std::memcmp (data + find ("mdat") + 4, packets, 7), 0);
}

TEST (CompressedAudio, DamagedAndTruncatedFilesGiveNoReaderAndLeaveNoFile)
{
    DecodeFolder decode;
    TempFolder temp;
    const auto m4a = temp / "song.m4a";
    writeWithFfmpeg (m4a, 44100, 2, { "-c:a", "aac", "-b:a", "128k" });
    const auto alac = temp / "song.caf";
    writeWithFfmpeg (alac, 44100, 2, { "-c:a", "alac" });

    juce::MemoryBlock whole;
    ASSERT_TRUE (m4a.loadFileAsData (whole));
    const auto truncated = temp / "truncated.m4a";
    ASSERT_TRUE (truncated.replaceWithData (whole.getData(), whole.getSize() / 2));
    auto damaged = whole;
    auto* begin = static_cast<char*> (damaged.getData());
    // Renaming the box in place keeps the sizes and offsets of the file intact; only the codec's
    // description can no longer be found.
    auto* stsd = std::search (begin, begin + damaged.getSize(), "stsd", "stsd" + 4);
    // std::search returns the end if nothing matches, and the memcpy below would then write past
    // the block.
    ASSERT_NE (stsd, begin + damaged.getSize());
    std::memcpy (stsd, "xxxx", 4);
    const auto noCodec = temp / "no-codec.m4a";
    ASSERT_TRUE (noCodec.replaceWithData (damaged.getData(), damaged.getSize()));
    juce::MemoryBlock cafWhole;
    ASSERT_TRUE (alac.loadFileAsData (cafWhole));
    const auto truncatedCaf = temp / "truncated.caf";
    ASSERT_TRUE (truncatedCaf.replaceWithData (cafWhole.getData(), cafWhole.getSize() / 2));

    for (const auto& file : { truncated, noCodec, truncatedCaf })
    {
        EXPECT_EQ (rev::openCompressedAudio (file), nullptr) << file.getFileName();
        EXPECT_EQ (decode.decodeFiles(), 0) << file.getFileName();
    }

    // The tone has 16317 frames, so a delay of 100000 leaves nothing to write. decodeToWav is
    // called directly because it takes the gapless values as an argument.
    const rev::GaplessInfo everythingSkipped{ true, 100000, -1, 44100.0 };
    EXPECT_EQ (rev::decodeToWav (m4a, everythingSkipped), nullptr) << "only frames within the delay";
    EXPECT_EQ (decode.decodeFiles(), 0);
}

TEST (CompressedAudio, TemporaryNamesAreNewAndOldFilesOfOursGoWithoutFollowingLinks)
{
    DecodeFolder decode;
    TempFolder outside;
    const auto folder = decode.folder.get();
    const auto old = folder.getChildFile ("corvane-decode-old.wav");
    const auto young = folder.getChildFile ("corvane-decode-young.wav");
    const auto target = outside / "corvane-decode-target.wav";
    for (const auto& f : { old, young, target })
        ASSERT_TRUE (f.replaceWithText ("x"));
    const auto twoDaysAgo = juce::Time::getCurrentTime() - juce::RelativeTime::days (2);
    ASSERT_TRUE (old.setLastModificationTime (twoDaysAgo));
    // The link's target is old and has a matching name as well, so a cleanup that followed the
    // link would delete it.
    ASSERT_TRUE (target.setLastModificationTime (twoDaysAgo));
    const auto link = folder.getChildFile ("corvane-decode-link.wav");
    ASSERT_TRUE (target.createSymbolicLink (link, true));

    // The call under test does two jobs: it picks a new name and clears old files out of the
    // folder. The checks below cover both, including that no file is created under the new name.
    const auto name = rev::makeDecodeTempFile (".wav");
    EXPECT_EQ (name.getParentDirectory(), folder);
    EXPECT_TRUE (std::regex_match (name.getFileName().toStdString(), std::regex ("corvane-decode-[0-9a-f]{32}\\.wav")));
    EXPECT_FALSE (name.exists());
    EXPECT_NE (rev::makeDecodeTempFile (".wav"), name);
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (young.exists());
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (target.exists());
}

namespace
{
/** AAC packets of an ADTS stream, without their headers, and its AudioSpecificConfig. */
struct AdtsPackets
{
    std::vector<juce::MemoryBlock> packets;
    juce::MemoryBlock config;
};

// Walks the stream from header to header by the length each one states, and stops at the first
// frame that is malformed or cut short, keeping the packets found so far.
AdtsPackets splitAdts (const juce::MemoryBlock& stream)
{
    AdtsPackets out;
    const auto* b = static_cast<const unsigned char*> (stream.getData());
    for (size_t at = 0; at + 7 <= stream.getSize();)
    {
        const auto* h = b + at;
        // A 13-bit length spread over three bytes, header included: low bits 0 in h[3], 0x20 in
        // h[4] and 0x60 in h[5] give 256 + 3 = 259.
        const auto frameBytes = static_cast<size_t> (((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        // A cleared low bit in h[1] means that a 2-byte checksum follows the 7-byte header.
        const size_t headerBytes = (h[1] & 1) != 0 ? 7 : 9;
        // Refusing lengths no larger than the header also keeps the loop moving, as a length of 0
        // would never advance `at`.
        if (h[0] != 0xFF || frameBytes <= headerBytes || at + frameBytes > stream.getSize())
            break;
        // Taken from the first header only. For AAC-LC (object type 2) at 48000 Hz (index 3) in
        // stereo the bytes are 2 << 3 | 1 = 0x11 and 1 << 7 | 2 << 3 = 0x90.
        if (out.config.isEmpty())
        {
            const auto objectType = (h[2] >> 6) + 1;
            const auto rateIndex = (h[2] >> 2) & 0xF;
            const auto channels = ((h[2] & 1) << 2) | (h[3] >> 6);
            out.config = bytesOf ({ (objectType << 3) | (rateIndex >> 1), ((rateIndex & 1) << 7) | (channels << 3) });
        }
        out.packets.emplace_back (h + headerBytes, frameBytes - headerBytes);
        at += frameBytes;
    }
    return out;
}

/** The configuration inside an ES descriptor, as the cookies of AAC CAF files hold it. */
juce::MemoryBlock esDescriptorCookie (const juce::MemoryBlock& config)
{
    // The length is a single byte whose top bit would mean that more follow, so the content must
    // stay below 128 bytes. With a 2-byte configuration the outermost content is 25.
    const auto tagged = [] (int tag, const juce::MemoryBlock& content)
    {
        return joined (bytesOf ({ tag, static_cast<int> (content.getSize()) }), content);
    };
    const auto decoderConfig = joined (joined (bytesOf ({ 0x40, 0x15 }), juce::MemoryBlock (11, true)), tagged (5, config));
    return tagged (3, joined (joined (bytesOf ({ 0, 1, 0 }), tagged (4, decoderConfig)), tagged (6, bytesOf ({ 2 }))));
}
} // namespace

TEST (CompressedAudio, AacInCafDecodesAtItsOwnRateToItsValidFrames)
{
    DecodeFolder decode;
    TempFolder temp;
    constexpr int rate = 48000, channels = 2, priming = 1024;
    const auto sourceFrames = std::llround (0.37 * rate);
    const auto adts = temp / "song.aac";
    writeWithFfmpeg (adts, rate, channels, { "-c:a", "aac", "-b:a", "128k", "-f", "adts" });
    // The reference still holds the priming in front, which is why `expected` is cut from it
    // further down.
    const auto untrimmed = decodedByFfmpeg (adts, temp / "expected.raw");
    juce::MemoryBlock stream;
    ASSERT_TRUE (adts.loadFileAsData (stream));
    const auto split = splitAdts (stream);
    // 17760 frames need at least 18 packets of 1024, so a smaller count means that splitAdts
    // stopped early.
    ASSERT_GT (split.packets.size(), 10u);

    juce::MemoryBlock audio, table;
    for (const auto& p : split.packets)
    {
        audio.append (p.getData(), p.getSize());
        const auto size = static_cast<int> (p.getSize());
        // Writes the 'pakt' size encoding: 300 becomes 0x82 0x2C, as 2 * 128 + 44. Two bytes reach
        // 16383, more than a 13-bit ADTS length can state.
        const auto entry = size >= 128 ? bytesOf ({ 0x80 | (size >> 7), size & 0x7F }) : bytesOf ({ size });
        table.append (entry.getData(), entry.getSize());
    }
    CafBytes caf;
    caf.desc (rate, "aac ", 0, 0, 1024, channels, 0)
        .chunk ("kuki", esDescriptorCookie (split.config))
        .chunk ("pakt", joined (paktHeader (static_cast<juce::int64> (split.packets.size()), sourceFrames, priming, 0), table))
        .data (audio, static_cast<juce::int64> (audio.getSize()) + 4);
    // The file must be recognised by its content, since the name points to another format.
    const auto file = temp / "song.wav"; // a wrong extension
    ASSERT_TRUE (file.replaceWithData (caf.bytes.getData(), caf.bytes.getSize()));

    {
        const auto reader = rev::openCompressedAudio (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), "Decoded audio");
        EXPECT_EQ (reader->sampleRate, rate);
        EXPECT_EQ (reader->lengthInSamples, sourceFrames);
        const auto samples = readAll (*reader);
        // Guards the iterator range below, which ends at (1024 + 17760) * 2 = 37568 values.
        ASSERT_GE (untrimmed.size(), static_cast<size_t> ((priming + sourceFrames) * channels));
        const std::vector<float> expected (untrimmed.begin() + priming * channels,
                                           untrimmed.begin() + (priming + sourceFrames) * channels);
        EXPECT_LE (largestDifference (samples, expected), 1.0e-4f);
        // The tones peak near 0.3. Without this check, two silent signals would agree and pass.
        EXPECT_GT (*std::max_element (samples.begin(), samples.end()), 0.2f) << "reads as sound";
    }
    EXPECT_EQ (decode.decodeFiles(), 0);
}
