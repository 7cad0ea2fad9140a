#include "bench/BenchSupport.h"
#include "core/words/EqBand.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "processor/CorvaneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <random>

// A whole plug-in instance as a host's audio thread runs it: processBlock in Studio playback of a
// six-part processed song, every part through a room of the given length with both EQs, the
// transient shaper and ducking on, the output stage and limiter after them. "core%" is the calling
// thread's CPU time as a share of the audio played.

namespace
{
using namespace rev;

constexpr double rate = 48000.0;
constexpr double songSeconds = 4.0;

/** The files the benchmark plays, in a temporary folder that also holds the instance's home. */
struct BenchFiles
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    std::shared_ptr<const StemSource> song;

    BenchFiles()
    {
        folder.createDirectory();
        // The instances' settings, logs and caches stay out of the user's folders.
        for (const auto* variable : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME" })
            setenv (variable, folder.getChildFile (variable).getFullPathName().toRawUTF8(), 1);
        song = bench::writeSixPartResult (folder.getChildFile ("song"), rate, songSeconds);
    }

    juce::String room (double seconds, int part) const
    {
        const auto file = folder.getChildFile ("room_" + juce::String (seconds) + "_" + juce::String (part) + ".wav");
        if (!file.existsAsFile())
            bench::writeAudio (file, bench::decayingNoise (rate, seconds, static_cast<uint32_t> (part + 3)), rate, juce::WavAudioFormat(), 32);
        return "file:" + file.getFullPathName();
    }

    static BenchFiles& get()
    {
        static BenchFiles files;
        return files;
    }
};

struct PlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        return info;
    }
    juce::int64 position = 0;
};

void busyScene (CorvaneProcessor& processor, double roomSeconds)
{
    auto& scene = *processor.scene();
    EqBands bands;
    for (int b = 0; b < kEqBandCount; ++b)
        bands[static_cast<size_t> (b)] = usedEqBand (EqType::bell, 190.0f * static_cast<float> (b + 1), b % 2 == 0 ? 3.0f : -3.0f, 1.0f, 24);
    for (int p = 0; p < kPartCount; ++p)
    {
        scene.setRoomName (p, BenchFiles::get().room (roomSeconds, p));
        scene.setEqBands (p, bands, EqSet::room);
        scene.setEqBands (p, bands, EqSet::part);
        for (const auto& [row, value] : { std::pair{ StemRow::mix, 50.0f }, { StemRow::duck, 50.0f }, { StemRow::tattack, 40.0f }, { StemRow::tsustain, -30.0f }, { StemRow::predelay, 12.0f } })
        {
            auto* parameter = processor.partParam (p, row);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
    }
}

// Args: host block, room seconds.
void BM_ProcessorPlaysASixPartSong (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const double roomSeconds = static_cast<double> (state.range (1));
    const juce::ScopedJuceInitialiser_GUI juce;
    auto& files = BenchFiles::get();
    juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<CorvaneProcessor>();
    PlayHead head;
    processor->setPlayHead (&head);
    busyScene (*processor, roomSeconds);
    processor->prepareToPlay (rate, block);
    if (files.song == nullptr || !processor->mixer().waitForRooms (60000))
    {
        state.SkipWithError ("no song or no rooms");
        return;
    }
    processor->session().sourceSlot().publish (files.song);

    juce::AudioBuffer<float> buffer (processor->getTotalNumOutputChannels(), block);
    juce::MidiBuffer midi;
    const int secondBlocks = static_cast<int> (rate) / block;
    const auto loop = static_cast<juce::int64> (songSeconds * rate) - 2 * block;
    double cpu = 0.0, audio = 0.0;
    for (auto _ : state)
    {
        for (int k = 0; k < secondBlocks; ++k)
        {
            buffer.clear();
            const double before = bench::threadCpuSeconds();
            processor->processBlock (buffer, midi);
            cpu += bench::threadCpuSeconds() - before;
            head.position = (head.position + block) % loop;
        }
        audio += secondBlocks * block / rate;
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    state.counters["core%"] = 100.0 * cpu / audio;
    processor->setPlayHead (nullptr);
    processor.reset();
}
BENCHMARK (BM_ProcessorPlaysASixPartSong)
    ->ArgsProduct ({ { 64, 128, 512 }, { 2, 5 } })
    ->Unit (benchmark::kMillisecond)
    ->MinTime (2.0);
} // namespace
