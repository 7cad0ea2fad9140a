// The plug-in reads the engine's output files through JUCE; JUCE's readers must see what the
// engine wrote, and the engine must read what JUCE writes.
#include "native/src/audio/WavFile.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace rvb
{
namespace
{
// The channels differ in shape, a sine on the left and a falling ramp with a period of 977 samples
// on the right, so that swapped, shifted or dropped samples show up.
Stereo testSignal (size_t frames)
{
    Stereo audio (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        audio.left[i] = static_cast<float> (0.9 * std::sin (0.0123 * static_cast<double> (i)));
        audio.right[i] = static_cast<float> (i % 977) / -977.0f;
    }
    return audio;
}

class ScratchFolder
{
public:
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
    juce::File operator/ (const char* name) const { return folder.getChildFile (name); }

private:
    // createTempFile only picks an unused name and creates nothing. The member is initialised
    // before the constructor body runs, which then makes the folder under that name.
    juce::File folder = juce::File::createTempFile ("corvane-engine-juce");
};

TEST (EngineWavFiles, ReadInJucesMemoryMappedReaderSampleForSample)
{
    // Declared before the reader, so it is destroyed after it: the file is unmapped before the
    // folder is deleted.
    ScratchFolder scratch;
    const auto file = scratch / "dry_vocals.wav";
    const auto audio = testSignal (100003);
    writeWav (file.getFullPathName().toStdString(), audio, 48000);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::MemoryMappedAudioFormatReader> reader (wav.createMemoryMappedReader (file));
    ASSERT_NE (reader, nullptr);
    ASSERT_TRUE (reader->mapEntireFile());
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    ASSERT_EQ (reader->lengthInSamples, 100003);

    juce::AudioBuffer<float> buffer (2, 100003);
    ASSERT_TRUE (reader->read (&buffer, 0, 100003, 0, true, true));
    for (int i = 0; i < 100003; ++i)
    {
        ASSERT_EQ (buffer.getSample (0, i), audio.left[static_cast<size_t> (i)]) << i;
        ASSERT_EQ (buffer.getSample (1, i), audio.right[static_cast<size_t> (i)]) << i;
    }
}

TEST (EngineWavFiles, ReadWhatJucesWriterWrites)
{
    ScratchFolder scratch;
    for (const int bits : { 16, 24, 32 })
    {
        const auto file = scratch / "juce.wav";
        // The three passes share one name, and a JUCE output stream appends to an existing file,
        // so the previous pass's file has to go first.
        file.deleteFile();
        juce::AudioBuffer<float> buffer (3, 2000);
        for (int i = 0; i < 2000; ++i)
            for (int c = 0; c < 3; ++c)
                buffer.setSample (c, i, static_cast<float> (std::sin (0.01 * i + c)) * 0.5f);
        {
            // The inner block ends the writer's life before readWav opens the file, since the
            // writer's destructor completes the header and flushes the data.
            juce::WavAudioFormat wav;
            juce::StringPairArray metadata;
            metadata.set (juce::WavAudioFormat::bwavDescription, "odd chunks");
            auto stream = file.createOutputStream();
            ASSERT_NE (stream, nullptr);
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 3, bits, metadata, 0));
            ASSERT_NE (writer, nullptr);
            // A writer that was created owns the stream and deletes it. Released only after the
            // null check, the stream still has an owner if createWriterFor fails.
            stream.release();
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 2000));
        }

        int32_t rate = 0;
        int channels = 0;
        const auto audio = readWav (file.getFullPathName().toStdString(), rate, &channels);
        EXPECT_EQ (rate, 44100);
        EXPECT_EQ (channels, 3);
        ASSERT_EQ (audio.frames(), 2000u) << bits;
        // Allows one quantisation step: 1/32768 at 16 bits and 1/8388608, which is 2 to the power
        // of -23, at 24 bits.
        const float tolerance = bits == 16 ? 1.0f / 32768 : bits == 24 ? 1.0f / 8388608
                                                                       : 1e-7f;
        for (size_t i = 0; i < 2000; ++i)
        {
            ASSERT_NEAR (audio.left[i], buffer.getSample (0, static_cast<int> (i)), tolerance) << bits << " bits, frame " << i;
            ASSERT_NEAR (audio.right[i], buffer.getSample (1, static_cast<int> (i)), tolerance) << bits << " bits, frame " << i;
        }
    }
}
} // namespace
} // namespace rvb
