/*
 * Builds WAV files chunk by chunk and checks what the reader of processed audio makes of them:
 * malformed structures are refused with one message, while valid ones with RF64 sizes, odd chunks
 * or awkward data offsets yield their samples. The helpers make the chunk bodies, ChunkFile lines
 * them up and can state a size other than the real one, and the tests write the result to a
 * temporary folder and open it. Samples copied from misaligned data have to equal those read in
 * place, and a file made by sox checks the same path on real output.
 */
#include "jobs/StemSource.h"
#include "jobs/detail/MappedWavReader.h"
#include "testing/ChunkFile.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

using namespace rev;
using rev::testing::ChunkFile;
using rev::testing::TempFolder;

namespace
{
const juce::String unreadable = "Corvane couldn't open the processed audio. (error 105)";

// JUCE streams write integers little-endian on any machine, which is the byte order of a WAV file.
void put16 (juce::MemoryOutputStream& out, int value)
{
    out.writeShort (static_cast<short> (value));
}

void put32 (juce::MemoryOutputStream& out, std::uint32_t value)
{
    out.writeInt (static_cast<int> (value));
}

/** The 16 bytes of a plain "fmt " chunk body, or 18 with the size field of the WAVEFORMATEX form. */
juce::MemoryBlock formatBody (int tag, int channels, int rate, int bits, int blockAlign, bool extended = false)
{
    // blockAlign is a parameter rather than channels * bits / 8, so that a test can state a wrong
    // one. The byte rate follows from it: 44100 * 4 = 176400.
    juce::MemoryOutputStream out;
    put16 (out, tag);
    put16 (out, channels);
    put32 (out, static_cast<std::uint32_t> (rate));
    put32 (out, static_cast<std::uint32_t> (rate * blockAlign));
    put16 (out, blockAlign);
    put16 (out, bits);
    // The size of the format extension: 0 says that nothing follows.
    if (extended)
        put16 (out, 0);
    return out.getMemoryBlock();
}

/** Frames of 16-bit stereo: left k * 100, right -k * 100. */
juce::MemoryBlock stereo16 (int frames)
{
    // Four bytes a frame. The values fit 16 bits up to frame 327, which holds 32700.
    juce::MemoryOutputStream out;
    for (int k = 0; k < frames; ++k)
    {
        put16 (out, k * 100);
        put16 (out, -k * 100);
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock bytesOf (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

class MappedWavReaderTest : public ::testing::Test
{
protected:
    TempFolder work;
};
} // namespace

TEST_F (MappedWavReaderTest, CraftedChunkStructuresAreRefusedAsUnreadableAudio)
{
    // A valid PCM format and 64 bytes of data, on which the cases are built; each then breaks the
    // structure in one way.
    const auto format = formatBody (1, 2, 44100, 16, 4);
    const auto data = stereo16 (16);
    struct Case
    {
        const char* name;
        ChunkFile riff;
    };
    // A third argument to chunk() is the size written into the header in place of the body's own.
    // The 4-byte bext body claims 2 GiB, a size that turns negative in a signed 32-bit integer,
    // and the 64-byte data body claims 1000.
    Case cases[] = {
        { "a second fmt chunk after the data", ChunkFile().chunk ("fmt ", format).chunk ("data", data).chunk ("fmt ", formatBody (2, 2, 44100, 16, 4)) },
        { "a bext chunk of size 0x80000000", ChunkFile().chunk ("fmt ", format).chunk ("data", data).chunk ("bext", bytesOf ("abcd"), 0x80000000u) },
        { "a chunk running past the end", ChunkFile().chunk ("fmt ", format).chunk ("data", data).chunk ("LIST", bytesOf ("INFOab"), 1000) },
        { "a data chunk running past the end", ChunkFile().chunk ("fmt ", format).chunk ("data", data, 1000) },
        { "a zero block align", ChunkFile().chunk ("fmt ", formatBody (1, 2, 44100, 16, 0)).chunk ("data", data) },
        { "a block align that does not fit the format", ChunkFile().chunk ("fmt ", formatBody (1, 2, 44100, 16, 6)).chunk ("data", data) },
        { "a data chunk before its format", ChunkFile().chunk ("data", data).chunk ("fmt ", format) },
        { "two data chunks", ChunkFile().chunk ("fmt ", format).chunk ("data", data).chunk ("data", data) },
        { "a format chunk too short for its fields", ChunkFile().chunk ("fmt ", bytesOf ("\x01\x00\x02\x00")).chunk ("data", data) },
        { "16-bit float", ChunkFile().chunk ("fmt ", formatBody (3, 2, 44100, 16, 4)).chunk ("data", data) },
        { "a rate of 0", ChunkFile().chunk ("fmt ", formatBody (1, 2, 0, 16, 4)).chunk ("data", data) },
        { "no data chunk", ChunkFile().chunk ("fmt ", format) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto opened = openProcessedWav (c.riff.write (work / "crafted.wav"));
        EXPECT_FALSE (opened);
        EXPECT_EQ (opened.error(), unreadable);
    }
}

TEST_F (MappedWavReaderTest, OddChunksArePaddedAndAnRf64FilePlays)
{
    const auto format = formatBody (1, 2, 44100, 16, 4);
    const auto data = stereo16 (10);
    for (const char* riffId : { "RIFF", "RF64" })
    {
        SCOPED_TRACE (riffId);
        ChunkFile riff;
        if (std::strcmp (riffId, "RF64") == 0)
        {
            // The real sizes live in ds64; the 32-bit data size says 0xFFFFFFFF.
            juce::MemoryOutputStream ds64;
            // The size of the whole RIFF form: 4 for "WAVE", 36 for ds64, 24 for fmt, 12 for the
            // odd chunk (8 + 3 + 1 pad byte) and 8 + 40 for the data, 124 in all.
            ds64.writeInt64 (4 + 36 + 24 + 12 + 8 + 40);
            ds64.writeInt64 (static_cast<juce::int64> (data.getSize()));
            // The frame count; the zero after it says that no table of further chunk sizes
            // follows.
            ds64.writeInt64 (10);
            put32 (ds64, 0);
            riff.chunk ("ds64", ds64.getMemoryBlock()).chunk ("fmt ", format).chunk ("abc ", bytesOf ("odd")).chunk ("data", data, 0xFFFFFFFFu);
        }
        else
        {
            // The 3-byte body is followed by a pad byte that its size doesn't count. A reader that
            // didn't skip it would look for the data chunk one byte too early.
            riff.chunk ("fmt ", format).chunk ("abc ", bytesOf ("odd")).chunk ("data", data);
        }
        const auto opened = openProcessedWav (riff.write (work / "padded.wav", riffId));
        ASSERT_TRUE (opened) << opened.error();
        const auto& reader = opened.value();
        EXPECT_EQ (reader->lengthInSamples, 10);
        float left[10], right[10];
        readStereoBlock (reader.get(), 0, 10, left, right);
        // The last frame holds 9 * 100 = 900. It is only right when the data's start and length
        // were both found correctly.
        EXPECT_NEAR (left[9], 900.0f / 32768.0f, 1e-6f);
        EXPECT_NEAR (right[9], -900.0f / 32768.0f, 1e-6f);
    }
}

TEST_F (MappedWavReaderTest, DataAtAnOffsetUnsuitedToItsSamplesReadsByCopyingAndMatchesTheInPlaceRead)
{
    struct Layout
    {
        const char* name;
        int tag, bits;
    };
    // Tag 1 is integer PCM, tag 3 is IEEE float.
    const Layout layouts[] = { { "16-bit", 1, 16 }, { "24-bit", 1, 24 }, { "32-bit", 1, 32 }, { "float", 3, 32 } };
    constexpr int frames = 300;
    for (const auto& layout : layouts)
    {
        for (int channels : { 1, 3, 70 })
        {
            SCOPED_TRACE (juce::String (layout.name) + ", " + juce::String (channels) + " channels");
            const int sampleBytes = layout.bits / 8;
            juce::MemoryOutputStream samples;
            for (int k = 0; k < frames; ++k)
            {
                for (int c = 0; c < channels; ++c)
                {
                    const double value = std::sin (0.01 * k + c) * 0.75;
                    // Integers go out lowest byte first: at 16 bits, 0.5 becomes 16384 = 0x4000
                    // and is written as 00 40. The factor 0.75 keeps the sine below full scale, so
                    // no value overflows its width.
                    if (layout.tag == 3)
                        samples.writeFloat (static_cast<float> (value));
                    else
                        for (int b = 0; b < sampleBytes; ++b)
                            samples.writeByte (static_cast<char> (static_cast<std::int64_t> (value * std::pow (2.0, layout.bits - 1)) >> (8 * b)));
                }
            }
            const int blockAlign = channels * sampleBytes;

            // A 16-byte format puts the data at byte 44, an 18-byte one at 46 and, with a fact chunk, at 58.
            const auto inPlace = ChunkFile().chunk ("fmt ", formatBody (layout.tag, channels, 48000, layout.bits, blockAlign)).chunk ("data", samples.getMemoryBlock());
            // 12 bytes of RIFF header, 26 of fmt, 12 of fact and the 8-byte data header add up to
            // 58. The single frame from stereo16 only serves as a four-byte body for the fact
            // chunk.
            const auto shifted = ChunkFile().chunk ("fmt ", formatBody (layout.tag, channels, 48000, layout.bits, blockAlign, true)).chunk ("fact", stereo16 (1)).chunk ("data", samples.getMemoryBlock());
            const auto a = openProcessedWav (inPlace.write (work / "in-place.wav"));
            const auto b = openProcessedWav (shifted.write (work / "shifted.wav"));
            ASSERT_TRUE (a && b);
            const auto* copied = dynamic_cast<detail::MappedWavReader*> (b.value().get());
            ASSERT_NE (copied, nullptr);
            // 58 is a multiple of 2 but not of 4, so 16-bit samples still lie at a suitable
            // address. 24-bit ones are expected in place too, as no native type of that width
            // needs aligning.
            EXPECT_EQ (copied->readsInPlace(), layout.bits != 32) << "only 32-bit samples are misaligned at byte 58";

            juce::AudioBuffer<float> expected (channels, frames), actual (channels, frames);
            ASSERT_TRUE (a.value()->read (expected.getArrayOfWritePointers(), channels, 0, frames));
            ASSERT_TRUE (b.value()->read (actual.getArrayOfWritePointers(), channels, 0, frames));
            // Both files hold the same sample bytes, so the two ways of reading must agree
            // exactly, without a tolerance.
            for (int c = 0; c < channels; ++c)
                for (int k = 0; k < frames; ++k)
                    ASSERT_EQ (actual.getSample (c, k), expected.getSample (c, k)) << "channel " << c << ", frame " << k;
            // Guards against both reads being wrong in the same way, by comparing with the sine
            // itself. The tolerance covers the truncation to 16 bits, where one step is about
            // 0.00003.
            EXPECT_NEAR (actual.getSample (channels - 1, 123), std::sin (1.23 + (channels - 1)) * 0.75, 1e-4);

            // getSample fills one float per channel, so the buffer must be as long as the channel
            // count; the last channel shows that the whole frame was filled.
            std::vector<float> frame (static_cast<size_t> (channels));
            b.value()->getSample (123, frame.data());
            EXPECT_EQ (frame.back(), expected.getSample (channels - 1, 123));
        }
    }
}

TEST_F (MappedWavReaderTest, ASoxFloatFileWithAFactChunkPlaysItsSamples)
{
    // sox writes non-PCM data with an 18-byte "fmt " and a "fact" chunk, which puts the floats at byte 58.
    const auto file = work / "sox-float.wav";
    juce::ChildProcess sox;
    // Needs sox on the path. 0.05 s at 44100 Hz makes 2205 frames, with 440 Hz on the left, 660 Hz
    // on the right and both at half volume.
    ASSERT_TRUE (sox.start (juce::StringArray{ "sox", "-n", "-r", "44100", "-c", "2", "-e", "floating-point", "-b", "32",
                                               file.getFullPathName(), "synth", "0.05", "sine", "440", "sine", "660", "vol", "0.5" }));
    sox.waitForProcessToFinish (20000);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Ensures that the header comparisons below stay inside the loaded bytes.
    ASSERT_GT (bytes.getSize(), 58u);
    const auto* raw = static_cast<const char*> (bytes.getData());
    // These three checks pin the layout the test depends on: fmt at 12, fact at 38 and data at 50,
    // so the samples begin at 58. With another layout from sox the test would stop here instead of
    // comparing the wrong bytes.
    ASSERT_EQ (std::memcmp (raw + 12, "fmt \x12\0\0\0", 8), 0) << "an 18-byte format chunk";
    ASSERT_EQ (std::memcmp (raw + 38, "fact", 4), 0);
    ASSERT_EQ (std::memcmp (raw + 50, "data", 4), 0);

    const auto opened = StemSource::openOriginal (file);
    ASSERT_TRUE (opened) << opened.error();
    const auto& source = opened.value();
    ASSERT_EQ (source->lengthInSamples(), 2205);
    const auto* reader = dynamic_cast<detail::MappedWavReader*> (source->original().get());
    ASSERT_NE (reader, nullptr);
    EXPECT_FALSE (reader->readsInPlace()) << "floats at byte 58 are copied out, never loaded in place";
    std::vector<float> left (2205), right (2205);
    source->readOriginal (0, 2205, left.data(), right.data());
    for (size_t k = 0; k < left.size(); ++k)
    {
        float expected[2];
        // Copied with memcpy, as the address isn't aligned for a float. A frame takes 8 bytes,
        // left before right.
        std::memcpy (expected, raw + 58 + 8 * k, sizeof (expected));
        ASSERT_EQ (left[k], expected[0]) << "frame " << k;
        ASSERT_EQ (right[k], expected[1]) << "frame " << k;
    }
    // Frame 25 lies near the peak of the 440 Hz sine, about 0.5, while the 660 Hz one is at about
    // 0.355, so swapped channels would show.
    EXPECT_NEAR (left[25], 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * 25.0 / 44100.0)), 1e-4f);
    EXPECT_NEAR (right[25], 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 660.0 * 25.0 / 44100.0)), 1e-4f);
}
