#pragma once

#include "core/settings/SettingsFile.h"
#include "core/words/PartTable.h"
#include "jobs/StemSource.h"
#include "rooms/IrRenderThread.h"
#include "rooms/SharedServices.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <random>
#include <vector>

// What the benchmarks play: seeded decaying noise, a processed six-part result of it and a pack
// of rooms "Bench/<seconds> s", made once per process in temporary folders.
namespace rev::bench
{
/** CPU time the calling thread has used. */
inline double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

/** Bytes of heap the process holds now (small and mapped blocks). */
inline std::size_t heapInUse()
{
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

/** Two channels of Gaussian noise that decays by 60 dB over its length. */
inline juce::AudioBuffer<float> decayingNoise (double rate, double seconds, std::uint32_t seed)
{
    const int n = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> noise (2, n);
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 0.2f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            noise.setSample (c, i, gauss (rng) * static_cast<float> (std::exp (-6.9 * i / n)));
    return noise;
}

inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, juce::AudioFormat&& format, int bits)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (file.createOutputStream().release(), rate,
                                                                             static_cast<unsigned int> (samples.getNumChannels()), bits, {}, 0));
    if (writer != nullptr)
        writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

/** Writes a processed result as the engine does (the original, the rest, each part's dry signal
    and original room) into the folder and opens it; null when it can't be opened. */
inline std::shared_ptr<const StemSource> writeSixPartResult (const juce::File& folder, double rate, double seconds)
{
    folder.createDirectory();
    const auto original = decayingNoise (rate, seconds, 99);
    for (int p = 0; p < kPartCount; ++p)
    {
        const juce::String word = kPartWords[static_cast<size_t> (p)];
        const auto seed = static_cast<std::uint32_t> (p);
        writeAudio (folder.getChildFile ("dry_" + word + ".wav"), decayingNoise (rate, seconds, seed + 20), rate, juce::WavAudioFormat(), 32);
        writeAudio (folder.getChildFile ("room_" + word + ".wav"), decayingNoise (rate, seconds, seed + 40), rate, juce::WavAudioFormat(), 32);
    }
    writeAudio (folder.getChildFile ("rest.wav"), original, rate, juce::WavAudioFormat(), 32);
    writeAudio (folder.getChildFile ("source.wav"), original, rate, juce::WavAudioFormat(), 32);
    auto opened = StemSource::open (folder);
    return opened ? opened.value() : nullptr;
}

/** A pack of rooms "Bench/<seconds> s" of decaying noise at 48 kHz and a library over it, which
    the render thread uses. */
struct BenchRooms
{
    juce::TemporaryFile folderName;
    juce::File folder = folderName.getFile();
    std::unique_ptr<SettingsFile> settings;
    std::unique_ptr<RoomLibrary> library;
    const std::vector<double> lengths{ 0.5, 1.0, 2.0, 5.0, 10.0, 4.0 };

    BenchRooms()
    {
        folder.createDirectory();
        juce::Array<juce::var> irs;
        for (size_t i = 0; i < lengths.size(); ++i)
        {
            writeAudio (folder.getChildFile (RoomPack::roomFileName (static_cast<int> (i))),
                        decayingNoise (48000.0, lengths[i], static_cast<std::uint32_t> (i + 3)), 48000.0, juce::FlacAudioFormat(), 24);
            auto element = std::make_unique<juce::DynamicObject>();
            element->setProperty ("name", juce::String (lengths[i], 1) + " s");
            element->setProperty ("family", "Bench");
            element->setProperty ("length", lengths[i]);
            irs.add (juce::var (element.release()));
        }
        auto top = std::make_unique<juce::DynamicObject>();
        top->setProperty ("irs", irs);
        folder.getChildFile (RoomPack::catalogueFileName).replaceWithText (juce::JSON::toString (juce::var (top.release())));
        settings = std::make_unique<SettingsFile> (folder.getChildFile ("Corvane.settings"));
        library = std::make_unique<RoomLibrary> (*settings, folder);
        IrRenderThread::useLibrary (library.get());
    }

    ~BenchRooms()
    {
        SharedServices::destroyAll(); // the render thread goes before the library it reads from
        folder.deleteRecursively();
    }

    BenchRooms (const BenchRooms&) = delete;
    BenchRooms& operator= (const BenchRooms&) = delete;

    static juce::String id (double seconds) { return "Bench/" + juce::String (seconds, 1) + " s"; }

    static BenchRooms& get()
    {
        static BenchRooms rooms;
        return rooms;
    }
};
} // namespace rev::bench
