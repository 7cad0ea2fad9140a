/*
 * Checks how many frames readAudioFrames returns and what they hold, on files opened through
 * createAudioReader. The FLAC files come from the external tools sox and flac, which must be
 * installed; one of them is then patched so that its header promises far more than it contains.
 * The float WAV file is written with JUCE, so that it can carry values that aren't numbers.
 */
#include "media/AudioFrames.h"
#include "media/AudioReaderFactory.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rev
{
namespace
{
using rev::testing::TempFolder;

constexpr int rate = 48000;
constexpr juce::int64 fortySeconds = 40 * rate;

juce::AudioFormatManager& basicFormats()
{
    // Shared by the tests; the check keeps the formats from being registered a second time.
    static juce::AudioFormatManager formats;
    if (formats.getNumKnownFormats() == 0)
        formats.registerBasicFormats();
    return formats;
}

/** A mono sine of the frames, 16-bit, written by sox, then as FLAC by flac. */
juce::File writeFlac (const TempFolder& temp, const juce::String& name, int frames)
{
    const auto wav = temp / (name + ".wav");
    // The "s" after the count makes sox measure the length in samples, so the file holds exactly
    // that many frames.
    rev::testing::runTool ({ "sox", "-n", "-r", juce::String (rate), "-c", "1", "-b", "16", wav.getFullPathName(), "synth",
                             juce::String (frames) + "s", "sine", "440" });
    const auto flac = temp / (name + ".flac");
    rev::testing::runTool ({ "flac", "--silent", "--force", "-o", flac.getFullPathName(), wav.getFullPathName() });
    return flac;
}

/** Makes the FLAC file's stream info declare the largest count of frames it can. */
void declareEndlessFrames (const juce::File& flac)
{
    juce::MemoryBlock bytes;
    // A fatal assertion leaves just this helper; the calling test goes on.
    ASSERT_TRUE (flac.loadFileAsData (bytes));
    // "fLaC", the block header (4 bytes), then the stream info: its 36-bit frame count ends at byte 26.
    ASSERT_GT (bytes.getSize(), 26u);
    auto* info = static_cast<unsigned char*> (bytes.getData());
    // The low four bits of byte 21 are the top of the frame count, and the high four belong to the
    // bits per sample, so they are kept. With bytes 22 to 25 filled, the count is 2 to the power
    // of 36, less 1: 68719476735.
    info[21] |= 0x0F;
    for (int i = 22; i < 26; ++i)
        info[i] = 0xFF;
    ASSERT_TRUE (flac.replaceWithData (bytes.getData(), bytes.getSize()));
}

TEST (AudioFrames, AFlacHeaderThatDeclaresMoreFramesThanTheFileHoldsIsReadNoFurtherThanItsFrames)
{
    TempFolder temp;
    constexpr int frames = 4800;
    const auto flac = writeFlac (temp, "lying", frames);
    declareEndlessFrames (flac);
    const auto reader = createAudioReader (basicFormats(), flac);
    ASSERT_NE (reader, nullptr);
    ASSERT_GT (reader->lengthInSamples, fortySeconds) << "the header lies";

    const auto read = readAudioFrames (*reader, 2, fortySeconds);
    ASSERT_NE (read, nullptr);
    EXPECT_GE (read->getNumSamples(), frames);
    // The slack is 65536 frames, so at most 70336 may come back, far fewer than the 1920000 asked
    // for.
    EXPECT_LE (read->getNumSamples(), frames + (1 << 16)) << "at most one block past the frames the file holds";
    EXPECT_GT (read->getMagnitude (0, 0, frames), 0.5f);
    EXPECT_EQ (read->getMagnitude (1, 0, read->getNumSamples()), 0.0f) << "a channel the file lacks stays silent";
}

TEST (AudioFrames, AnHonestFileIsReadWholeOrToTheLimit)
{
    TempFolder temp;
    constexpr int frames = 3 * rate + 17; // several blocks
    const auto reader = createAudioReader (basicFormats(), writeFlac (temp, "honest", frames));
    ASSERT_NE (reader, nullptr);
    const struct
    {
        juce::int64 limit;
        int expected;
    } cases[] = { { fortySeconds, frames }, { rate, rate } };
    for (const auto& c : cases)
    {
        const auto read = readAudioFrames (*reader, 1, c.limit);
        ASSERT_NE (read, nullptr) << c.limit;
        EXPECT_EQ (read->getNumSamples(), c.expected) << c.limit;
        // The last 1000 frames span about nine periods of 440 Hz, so a tail left silent would fail
        // here.
        EXPECT_GT (read->getMagnitude (0, c.expected - 1000, 1000), 0.5f) << c.limit;
    }
}

TEST (AudioFrames, NonFiniteSamplesReadAsZero)
{
    TempFolder temp;
    const auto file = temp / "room.wav";
    juce::AudioBuffer<float> samples (1, 8);
    const float values[8] = { 0.5f, std::numeric_limits<float>::quiet_NaN(), -0.25f, std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.125f, std::numeric_limits<float>::signaling_NaN(), 1.0f };
    samples.copyFrom (0, 0, values, 8);
    {
        // With 32 bits JUCE writes float samples, which carry NaN and the infinities into the
        // file. The scope ends the writer, which completes the header before the file is read
        // back.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, 8));
    }
    const auto reader = createAudioReader (basicFormats(), file);
    ASSERT_NE (reader, nullptr);
    const auto read = readAudioFrames (*reader, 1, fortySeconds);
    ASSERT_NE (read, nullptr);
    ASSERT_EQ (read->getNumSamples(), 8);
    const float expected[8] = { 0.5f, 0.0f, -0.25f, 0.0f, 0.0f, 0.125f, 0.0f, 1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (read->getSample (0, i), expected[i]) << i;
}
} // namespace
} // namespace rev
