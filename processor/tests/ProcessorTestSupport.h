#pragma once

#include "core/words/PartTable.h"
#include "jobs/AnalysisJob.h"
#include "jobs/StemSource.h"
#include "jobs/tests/JobsTestSupport.h"
#include "processor/CorvaneProcessor.h"
#include "rooms/tests/RoomTestSignals.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace rev
{
/** What the processor tests reach inside the processor. */
struct CorvaneProcessorTestAccess
{
    static void setLiveRequested (CorvaneProcessor& p, bool live) { p.liveRequested.store (live); }
    static float switchGain (const CorvaneProcessor& p) { return p.modeFade.currentGain(); }
    static void tick (CorvaneProcessor& p) { p.timerCallback(); }
    /** What the output stage does when its limiter lowers the gain in a block. */
    static void lowerLimiterMeter (CorvaneProcessor& p, float gain) { p.lowerMeter (gain); }
};
} // namespace rev

namespace rev::testing
{
/** Sends the session's processing to the real engine program on the CPU, with tiny pass-through
    models installed machine-wide in the home. */
inline void useRealEngine (IsolatedHome& home, const char* enginePath)
{
    home.env.set ("CORVANE_ENGINE", enginePath);
    setEngineCpuOnly();
    installTinyEngineModels (home.machineData());
}

/** Plays the processor's own transport for this many blocks. */
inline void playBlocks (CorvaneProcessor& processor, int blocks, int blockSize)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    for (int n = 0; n < blocks; ++n)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

/** A processor built as the plug-in client of the given format builds it. */
inline std::unique_ptr<CorvaneProcessor> makeProcessorFor (juce::AudioProcessor::WrapperType type)
{
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<CorvaneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Undefined;
    return processor;
}

/** A host transport that plays from a position; the test moves it on. */
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }
    bool playing = true;
    juce::int64 position = 0;
};

inline void writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

inline juce::AudioBuffer<float> testTone (int frames, double hz, float level, double rate)
{
    juce::AudioBuffer<float> audio (2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, level * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * (i + 7 * c) / rate)));
    return audio;
}

/** Processed results and rooms written as the engine writes them: WAV files in folders. */
class ResultFolder
{
public:
    /** A processed result of the given parts: the original, and per part a dry tone of its own
        pitch and a quieter original room. */
    std::shared_ptr<const StemSource> make (double rate, int frames, const std::vector<int>& parts)
    {
        const auto folder = work / ("R" + juce::String (++made));
        folder.createDirectory();
        writeWavFile (folder.getChildFile ("source.wav"), testTone (frames, 110.0, 0.5f, rate), rate);
        for (const auto part : parts)
        {
            const juce::String word = kPartWords[static_cast<size_t> (part)];
            writeWavFile (folder.getChildFile ("dry_" + word + ".wav"), testTone (frames, 220.0 + 110.0 * part, 0.3f, rate), rate);
            writeWavFile (folder.getChildFile ("room_" + word + ".wav"), testTone (frames, 330.0 + 55.0 * part, 0.1f, rate), rate);
        }
        auto source = StemSource::open (folder);
        EXPECT_TRUE (source) << source.error();
        return source ? source.value() : nullptr;
    }

    /** The identifier of a decaying-noise room file of the given length. */
    juce::String room (double rate, double seconds, std::uint32_t seed = 5)
    {
        const auto file = work / ("room" + juce::String (seed) + "_" + juce::String (seconds) + ".wav");
        if (!file.existsAsFile())
            writeWavFile (file, decayingNoiseRoom (rate, seconds, seconds * 0.5, seed), rate);
        return "file:" + file.getFullPathName();
    }

private:
    TempFolder work;
    int made = 0;
};

/** Runs the processor over the input in blocks of the given sizes (cycled), moving the play head;
    returns the output. */
inline juce::AudioBuffer<float> renderThrough (CorvaneProcessor& processor, TestPlayHead& head, const juce::AudioBuffer<float>& input,
                                               const std::vector<int>& blockSizes)
{
    const int channels = processor.getTotalNumOutputChannels();
    juce::AudioBuffer<float> result (2, input.getNumSamples());
    juce::AudioBuffer<float> block (channels, 8192);
    juce::MidiBuffer midi;
    size_t which = 0;
    for (int done = 0; done < input.getNumSamples();)
    {
        const int n = std::min (blockSizes[which++ % blockSizes.size()], input.getNumSamples() - done);
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, input, c, done, n);
        processor.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            result.copyFrom (c, done, block, c, 0, n);
        head.position += n;
        done += n;
    }
    return result;
}

inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0)
{
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

inline float peakOf (const juce::AudioBuffer<float>& a, int from, int to)
{
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = from; i < to; ++i)
            peak = std::max (peak, std::abs (a.getSample (c, i)));
    return peak;
}
} // namespace rev::testing
