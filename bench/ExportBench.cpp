#include "core/words/PartTable.h"
#include "export/Exporter.h"
#include "jobs/StemSource.h"
#include "platform/files/PrivateTemporaryFolder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

// Exporting a three-minute six-part song as every kind of file, each part through a 2 s room,
// reported as a real-time factor (seconds of song per second of export).
namespace
{
constexpr double rate = 44100.0;
constexpr int seconds = 180;

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> noise (int frames, double decaySeconds, unsigned seed)
{
    juce::AudioBuffer<float> audio (2, frames);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, gauss (rng) * (decaySeconds > 0.0 ? static_cast<float> (std::exp (-6.9 * i / (decaySeconds * rate))) : 1.0f));
    return audio;
}

void exportSong (benchmark::State& state)
{
    const rev::platform::PrivateTemporaryFolder work ("corvane-export-bench");
    const juce::File folder (work.path());
    const int frames = static_cast<int> (seconds * rate);
    writeWav (folder.getChildFile ("source.wav"), noise (frames, 0.0, 1));
    for (int part = 0; part < rev::kPartCount; ++part)
    {
        const juce::String word = rev::kPartWords[static_cast<size_t> (part)];
        writeWav (folder.getChildFile ("dry_" + word + ".wav"), noise (frames, 0.0, 10 + static_cast<unsigned> (part)));
        writeWav (folder.getChildFile ("room_" + word + ".wav"), noise (frames, 0.0, 20 + static_cast<unsigned> (part)));
    }
    const auto room = folder.getChildFile ("room.wav");
    writeWav (room, noise (static_cast<int> (2.0 * rate), 2.0, 3));
    const auto source = rev::StemSource::open (folder);
    if (!source)
    {
        state.SkipWithError (source.error().toRawUTF8());
        return;
    }
    rev::Scene scene;
    for (int part = 0; part < rev::kPartCount; ++part)
        scene.setRoomName (part, "file:" + room.getFullPathName());

    for (auto _ : state)
    {
        rev::Exporter::Job job;
        job.folder = folder.getChildFile ("Exports");
        job.trackName = "Song";
        job.mix = job.parts = job.dry = job.newRooms = job.originalRooms = true;
        rev::Exporter exporter (source.value(), scene, job, {});
        exporter.startThread();
        exporter.waitForThreadToExit (-1);
    }
    state.counters["realtime_factor"] = benchmark::Counter (seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (exportSong)->Unit (benchmark::kSecond)->UseRealTime()->Iterations (1);
