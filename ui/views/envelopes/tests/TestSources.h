#pragma once

#include "jobs/StemSource.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rev::ui::testing
{
/** A part's two signals at constant levels. */
struct PartLevels
{
    int part;
    float dry, room;
};

/** Writes a stereo 32-bit float WAV at 48 kHz holding one constant value. */
inline void writeConstantWav (const juce::File& file, int frames, float value)
{
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), 48000.0, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    juce::AudioBuffer<float> buffer (2, frames);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, frames);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, frames));
}

/** A processed result opened from an analysis folder written at constant levels, `blocks`
    envelope blocks long; a negative rest level writes no rest. Null (and a failed test) when it
    doesn't open. */
inline std::shared_ptr<const StemSource> processedSource (const juce::File& folder, int blocks, float original, float rest,
                                                          const std::vector<PartLevels>& parts)
{
    folder.createDirectory();
    const int frames = blocks * StemSource::envelopeBlock;
    writeConstantWav (folder.getChildFile ("source.wav"), frames, original);
    if (rest >= 0.0f)
        writeConstantWav (folder.getChildFile ("rest.wav"), frames, rest);
    const juce::StringArray words{ "vocals", "drums", "bass", "guitar", "piano", "other" };
    for (const auto& p : parts)
    {
        writeConstantWav (folder.getChildFile ("dry_" + words[p.part] + ".wav"), frames, p.dry);
        writeConstantWav (folder.getChildFile ("room_" + words[p.part] + ".wav"), frames, p.room);
    }
    auto opened = StemSource::open (folder);
    EXPECT_TRUE (opened) << opened.error();
    return opened ? opened.value() : nullptr;
}
} // namespace rev::ui::testing
