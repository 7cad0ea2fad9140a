/*
 * Checks that createAudioReader and sniffAudioExtension go by a file's content, and that they
 * refuse what can't be read. Real files from sox and ffmpeg, which must be installed, are renamed
 * to misleading extensions and opened. Other tests use a few raw bytes, special files such as a
 * FIFO, or WAV and AIFF files assembled chunk by chunk with false sizes and counts. The small
 * builders in the middle make the chunk bodies, and ChunkFile puts them together, with a declared
 * size of the test's choice where one is given.
 */
#include "media/AudioFileKind.h"
#include "media/AudioReaderFactory.h"
#include "testing/ChunkFile.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace rev
{
namespace
{
using rev::testing::ChunkFile;
using rev::testing::TempFolder;

/** The bytes of a literal, embedded zeros included. */
template <size_t size>
std::vector<unsigned char> ascii (const char (&text)[size])
{
    // Leaves out the literal's closing zero. The array's size, unlike strlen, counts on past zeros
    // inside the text.
    return { text, text + size - 1 };
}

constexpr int rate = 44100;
constexpr int frames = 8820; // 0.2 s

void writeWithSox (const juce::File& file, const juce::StringArray& format)
{
    // The -n stands in for an input file, so the options after it apply to the output, whose
    // format sox picks from the extension.
    juce::StringArray args{ "sox", "-n", "-r", juce::String (rate), "-c", "2" };
    args.addArray (format);
    args.addArray ({ file.getFullPathName(), "synth", juce::String (frames) + "s", "sine", "440" });
    rev::testing::runTool (args);
}

void writeWithFfmpeg (const juce::File& file, const juce::StringArray& format)
{
    // The source is mono and lasts 0.2 s, which at 44100 makes the same 8820 frames that sox
    // writes; -ac 2 turns it into two channels. -nostdin keeps ffmpeg from reading the test's own
    // input.
    juce::StringArray args{ "ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=" + juce::String (rate) + ":duration=0.2", "-ac", "2" };
    args.addArray (format);
    args.add (file.getFullPathName());
    rev::testing::runTool (args);
}

/** A real file of one format, renamed to a wrong or missing extension. */
struct SniffCase
{
    const char* kind;
    const char* writtenAs; // the extension the tool chose the format from
    bool isFromSox;
    juce::StringArray toolFormat;
    const char* renamedTo;
    // The expected answer names a family of formats: RF64 counts as ".wav" and AIFC as ".aiff".
    const char* sniffed;
};

const SniffCase sniffCases[] = {
    { "wav", ".wav", true, { "-b", "16" }, ".aif", ".wav" },
    { "rf64", ".wav", false, { "-c:a", "pcm_s16le", "-rf64", "always" }, ".flac", ".wav" },
    { "aiff", ".aiff", true, { "-b", "16" }, ".wav", ".aiff" },
    { "aifc", ".aifc", true, { "-b", "16" }, "", ".aiff" },
    { "flac", ".flac", true, { "-b", "16" }, ".wav", ".flac" },
    { "ogg", ".ogg", true, {}, ".mp3", ".ogg" },
    { "mp3", ".mp3", false, { "-c:a", "libmp3lame", "-b:a", "128k" }, ".txt", ".mp3" },
    { "caf", ".caf", true, { "-b", "16" }, ".wav", ".caf" },
    { "m4a", ".m4a", false, { "-c:a", "aac", "-b:a", "128k" }, "", ".m4a" },
};

juce::AudioFormatManager& basicFormats()
{
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();
    return formats;
}

TEST (AudioReaderFactory, FilesWrittenBySoxAndFfmpegOpenByTheirContentUnderAWrongExtension)
{
    TempFolder temp;
    for (const auto& c : sniffCases)
    {
        // The prefixes keep a case's file from taking the name of another one in the folder that
        // they share.
        const auto written = temp / (juce::String ("written-") + c.kind + c.writtenAs);
        if (c.isFromSox)
            writeWithSox (written, c.toolFormat);
        else
            writeWithFfmpeg (written, c.toolFormat);
        const auto renamed = temp / (juce::String ("renamed-") + c.kind + c.renamedTo);
        ASSERT_TRUE (written.moveFileTo (renamed)) << c.kind;

        EXPECT_EQ (sniffAudioExtension (renamed), c.sniffed) << c.kind;
        const auto reader = createAudioReader (basicFormats(), renamed);
        ASSERT_NE (reader, nullptr) << c.kind;
        EXPECT_EQ (reader->sampleRate, rate) << c.kind;
        EXPECT_EQ (reader->numChannels, 2u) << c.kind;
        // Lossy codecs add priming and padding; the PCM formats keep every frame.
        EXPECT_NEAR (static_cast<double> (reader->lengthInSamples), frames, 3000.0) << c.kind;
        // Reading levels shows that samples are decoded, not just that the header was understood.
        // The threshold is low because ffmpeg's sine has an amplitude of only 1/8.
        juce::Range<float> levels[2];
        reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
        EXPECT_GT (levels[0].getEnd(), 0.05f) << c.kind << " reads as sound";
    }
}

TEST (AudioReaderFactory, SniffsTheFirstBytes)
{
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        const char* sniffed;
    };
    // The FORM literal is split because \x10 followed directly by an 8 would be read as one longer
    // escape. The cases pair container ids with a wrong type after them, and try signatures cut
    // very short.
    const Case cases[] = {
        { "RIFF without WAVE", ascii ("RIFF\x10\0\0\0AVI LIST"), "" },
        { "BW64", ascii ("BW64\x10\0\0\0WAVEfmt "), ".wav" },
        { "a 3-byte ID3 tag", ascii ("ID3"), ".mp3" },
        { "a single byte", { 0xFF }, "" },
        { "an MPEG frame sync", { 0xFF, 0xFB, 0x90, 0x64, 0, 0 }, ".mp3" },
        { "FORM without AIFF", ascii ("FORM\0\0\0\x10"
                                      "8SVXVHDR"),
          "" },
        { "text", ascii ("just some notes here"), "" },
        { "empty", {}, "" },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        const auto file = temp / c.what;
        // JUCE's replaceWithData deletes the file when it gets no bytes, so the empty case needs
        // create().
        ASSERT_TRUE (c.bytes.empty() ? file.create().wasOk() : file.replaceWithData (c.bytes.data(), c.bytes.size()));
        EXPECT_EQ (sniffAudioExtension (file), c.sniffed) << c.what;
        // Null is expected for the recognised cases too: the first bytes are enough to name a
        // format, but no audio follows them.
        EXPECT_EQ (createAudioReader (basicFormats(), file), nullptr) << c.what;
    }
}

TEST (AudioReaderFactory, OpensOnlyRegularFilesAndNeverBlocksOnAFifo)
{
    TempFolder temp;
    const auto wav = temp / "room.wav";
    writeWithSox (wav, { "-b", "16" });
    const auto fifo = temp / "fifo.wav";
    // Nothing ever writes to this FIFO, so code that opened it for blocking reads would hang the
    // test instead of failing it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto loop = temp / "loop.wav";
    // A link to itself can't be resolved, so looking up its target fails.
    ASSERT_EQ (::symlink (loop.getFullPathName().toRawUTF8(), loop.getFullPathName().toRawUTF8()), 0);
    const auto link = temp / "link-to-room";
    ASSERT_EQ (::symlink (wav.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    for (const auto& file : { fifo, loop, temp.get(), temp / "missing.wav", juce::File() })
    {
        EXPECT_FALSE (isRegularFile (file)) << file.getFullPathName();
        EXPECT_EQ (sniffAudioExtension (file), "") << file.getFullPathName();
        EXPECT_EQ (createAudioReader (basicFormats(), file), nullptr) << file.getFullPathName();
    }
    EXPECT_NE (createAudioReader (basicFormats(), link), nullptr) << "a link to a regular file is followed";
}

TEST (AudioReaderFactory, LeavesTheFileAsItWas)
{
    TempFolder temp;
    const auto file = temp / "room.aif";
    // sox picks the format from the extension, so the WAV file is written under a matching name
    // and gets the wrong one afterwards.
    writeWithSox (temp / "room.wav", { "-b", "16" });
    ASSERT_TRUE ((temp / "room.wav").moveFileTo (file));
    // Without write permission, a reader that opened the file for writing would fail for an
    // ordinary user.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0400), 0);
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));
    const auto modified = file.getLastModificationTime();
    {
        // The scope ends the reader first, so the comparison also covers what closing it might do
        // to the file.
        const auto reader = createAudioReader (basicFormats(), file);
        ASSERT_NE (reader, nullptr) << "a read-only file opens";
    }
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (before, after);
    EXPECT_EQ (file.getLastModificationTime(), modified);
}

juce::MemoryBlock littleEndian (std::initializer_list<std::pair<std::uint32_t, int>> fields)
{
    juce::MemoryOutputStream out;
    // A width of 2 writes 16 bits and any other width 32, so { 16, 2 } takes two bytes and { 16, 4
    // } four.
    for (const auto& [value, bytes] : fields)
        bytes == 2 ? out.writeShort (static_cast<short> (value)) : out.writeInt (static_cast<int> (value));
    return out.getMemoryBlock();
}

juce::MemoryBlock bigEndian (std::initializer_list<std::pair<std::uint32_t, int>> fields)
{
    juce::MemoryOutputStream out;
    for (const auto& [value, bytes] : fields)
        bytes == 2 ? out.writeShortBigEndian (static_cast<short> (value)) : out.writeIntBigEndian (static_cast<int> (value));
    return out.getMemoryBlock();
}

juce::MemoryBlock withZeros (juce::MemoryBlock block, size_t zeros)
{
    // The block was passed by value, so the caller's own stays as it is. The true asks for zeros
    // in the added bytes, which would otherwise be undefined.
    block.ensureSize (block.getSize() + zeros, true);
    return block;
}

constexpr int craftedFrames = 100;

/** The "fmt " chunk's body of 16-bit mono PCM at 44.1 kHz. */
juce::MemoryBlock wavFormat()
{
    // PCM, one channel, the rate, 88200 bytes a second, 2 bytes a frame and 16 bits a sample: 16
    // bytes in all.
    return littleEndian ({ { 1, 2 }, { 1, 2 }, { rate, 4 }, { rate * 2, 4 }, { 2, 2 }, { 16, 2 } });
}

/** A WAV file of 100 frames, before the chunks a case adds. */
ChunkFile plainWav()
{
    return ChunkFile().chunk ("fmt ", wavFormat()).chunk ("data", withZeros ({}, 2 * craftedFrames));
}

/** An AIFF "COMM" chunk's body: one channel, the frames, 16 bits (or those given), 44.1 kHz as an 80-bit float. */
juce::MemoryBlock aiffCommon (std::uint32_t declaredFrames, std::uint32_t bitsPerSample = 16)
{
    auto body = bigEndian ({ { 1, 2 }, { declaredFrames, 4 }, { bitsPerSample, 2 } });
    // The exponent 400E less the bias 3FFF is 15, so the top 16 bits of the mantissa are the whole
    // part of the number: AC44 is 44100.
    const unsigned char rate44100[10] = { 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0 };
    body.append (rate44100, sizeof (rate44100));
    return body;
}

juce::MemoryBlock aiffSound()
{
    // The chunk's offset and block size, both 0, take 8 bytes ahead of the 200 bytes of sound.
    return withZeros (bigEndian ({ { 0, 4 }, { 0, 4 } }), 2 * craftedFrames);
}

ChunkFile plainAiff()
{
    return ChunkFile (ChunkFile::Order::form).chunk ("COMM", aiffCommon (craftedFrames)).chunk ("SSND", aiffSound());
}

/** A count of markers or comments, then the bytes of that many of the smallest ones or fewer. */
juce::MemoryBlock counted (std::uint32_t count, size_t bytes)
{
    // The smallest marker or comment takes 8 bytes, so counted (2, 16) fits exactly, while counted
    // (3, 16) would need 24.
    return withZeros (bigEndian ({ { count, 2 } }), bytes);
}

TEST (AudioReaderFactory, AWavOrAiffFileOpensOnlyWhenItsChunksAndCountsFitInIt)
{
    struct Case
    {
        const char* what;
        ChunkFile file;
        bool opens;
    };
    // A count of 1, then one cue point of six 4-byte fields: 28 bytes.
    const auto cuePoint = littleEndian ({ { 1, 4 }, { 1, 4 }, { 0, 4 }, { 0, 4 }, { 0, 4 }, { 0, 4 }, { 0, 4 } });
    // In these cases only the sound chunk may claim more than the file holds, as in a recording
    // cut short; a cue chunk that does so is refused. A billion declared frames are accepted when
    // the COMM chunk comes before such a cut sound chunk, but not when it comes after the sound.
    const Case cases[] = {
        { "a plain WAV file", plainWav(), true },
        { "a cue chunk of one point", plainWav().chunk ("cue ", cuePoint), true },
        { "a cue chunk that declares 4 GB", plainWav().chunk ("cue ", cuePoint, 0xFFFFFFF0u), false },
        { "a data chunk longer than the file (a recording cut short)",
          ChunkFile().chunk ("fmt ", wavFormat()).chunk ("data", withZeros ({}, 2 * craftedFrames), 0x7FFFFFFFu), true },
        { "a cue chunk longer than the file", plainWav().chunk ("cue ", cuePoint, 0x7FFFFFFFu), false },
        { "a plain AIFF file", plainAiff(), true },
        { "a MARK chunk of two markers", plainAiff().chunk ("MARK", counted (2, 16)), true },
        { "a MARK chunk that counts 65535 markers in 2 bytes", plainAiff().chunk ("MARK", counted (65535, 2)), false },
        { "a MARK chunk one marker short", plainAiff().chunk ("MARK", counted (3, 16)), false },
        { "a MARK chunk with no room for its count", plainAiff().chunk ("MARK", withZeros ({}, 1)), false },
        { "a COMT chunk that counts 65535 comments in 4 bytes", plainAiff().chunk ("COMT", counted (65535, 4)), false },
        { "an SSND chunk longer than the file (a recording cut short)",
          ChunkFile (ChunkFile::Order::form).chunk ("COMM", aiffCommon (craftedFrames)).chunk ("SSND", aiffSound(), 0x7FFFFFFFu), true },
        { "a COMM chunk that declares a billion frames before a sound chunk cut short",
          ChunkFile (ChunkFile::Order::form).chunk ("COMM", aiffCommon (1000000000u)).chunk ("SSND", aiffSound(), 0x7FFFFFFFu), true },
        { "a COMM chunk of no bits a sample (JUCE divides by the bytes of a frame)",
          ChunkFile (ChunkFile::Order::form).chunk ("COMM", aiffCommon (craftedFrames, 0)).chunk ("SSND", aiffSound()), false },
        { "a COMM chunk after the sound that declares a billion frames",
          ChunkFile (ChunkFile::Order::form).chunk ("SSND", aiffSound()).chunk ("COMM", aiffCommon (1000000000u)), false },
    };
    TempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = c.file.write (temp / c.what);
        const auto reader = createAudioReader (basicFormats(), file);
        EXPECT_EQ (reader != nullptr, c.opens);
        if (reader != nullptr)
        {
            // The cut and overdeclared files have to report what their bytes hold as well: 200
            // bytes at 2 a frame make 100 frames, whatever the header says.
            EXPECT_EQ (reader->lengthInSamples, craftedFrames);
        }
    }
}

TEST (AudioReaderFactory, BytesAfterTheContainersEndAreNeverReadAsAChunk)
{
    // The FORM's size ends just after the id "MARK"; its size and a count of 65535 follow.
    TempFolder temp;
    auto crafted = plainAiff().bytes (juce::MemoryBlock ("MARK", 4));
    // The file is written once with the id as its last bytes, just to measure it. A FORM size
    // leaves out the 8 bytes of its own id and size field, hence the subtraction.
    const auto declared = static_cast<std::uint32_t> (crafted.write (temp / "inside.aif").getSize() - 8);
    // The declared size stays at the measured value while the chunk's size and count are added, so
    // those 6 bytes lie outside the container.
    const auto file = crafted.bytes (bigEndian ({ { 2, 4 }, { 65535, 2 } })).write (temp / "marks.aif", nullptr, declared);

    const auto reader = createAudioReader (basicFormats(), file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, craftedFrames);
    // JUCE sets this key when it reads markers, so its absence shows that the trailing id wasn't
    // taken for a chunk.
    EXPECT_FALSE (reader->metadataValues.containsKey ("NumCuePoints"));
}
} // namespace
} // namespace rev
