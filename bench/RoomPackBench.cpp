#include "core/settings/SettingsFile.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr int packRooms = 120;

/** A pack of packRooms stereo 24-bit FLAC rooms, room i lasting 1 + (i % 8) seconds except room 0,
    which lasts 40 s; written once per run into a temporary folder. */
const juce::File& benchPack()
{
    static const juce::TemporaryFile folderName;
    static const juce::File folder = [&]
    {
        const auto made = folderName.getFile();
        made.createDirectory();
        std::mt19937 rng (1);
        std::normal_distribution<float> noise (0.0f, 0.2f);
        juce::Array<juce::var> irs;
        for (int i = 0; i < packRooms; ++i)
        {
            const double seconds = i == 0 ? 40.0 : 1.0 + (i % 8);
            juce::AudioBuffer<float> room (2, static_cast<int> (seconds * rate));
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < room.getNumSamples(); ++n)
                    room.setSample (c, n, noise (rng) * std::exp (-6.9 * n / (rate * seconds * 0.5)));
            juce::FlacAudioFormat flac;
            auto stream = made.getChildFile (rev::RoomPack::roomFileName (i)).createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.release(), rate, 2, 24, {}, 0));
            writer->writeFromAudioSampleBuffer (room, 0, room.getNumSamples());
            auto element = std::make_unique<juce::DynamicObject>();
            element->setProperty ("name", "Room " + juce::String (i));
            element->setProperty ("family", "Rooms");
            element->setProperty ("length", seconds);
            irs.add (juce::var (element.release()));
        }
        auto top = std::make_unique<juce::DynamicObject>();
        top->setProperty ("irs", irs);
        made.getChildFile (rev::RoomPack::catalogueFileName).replaceWithText (juce::JSON::toString (juce::var (top.release())));
        return made;
    }();
    return folder;
}

/** Opening the pack: the catalogue and the header of every room file. */
void openPack (benchmark::State& state)
{
    const auto& folder = benchPack();
    for (auto _ : state)
        benchmark::DoNotOptimize (rev::RoomPack::open (folder).hasValue());
}
BENCHMARK (openPack)->Unit (benchmark::kMillisecond);

/** Reading one room, uncached, by pack index: 0 is the 40 s room, 7 an 8 s one. */
void readRoom (benchmark::State& state)
{
    const auto pack = rev::RoomPack::open (benchPack()).value();
    const int index = static_cast<int> (state.range (0));
    const auto& room = pack->room (index);
    juce::AudioBuffer<float> into (2, static_cast<int> (room.frames));
    for (auto _ : state)
        benchmark::DoNotOptimize (pack->readRoom (index, static_cast<int> (room.frames), into));
}
BENCHMARK (readRoom)->Arg (0)->Arg (7)->Unit (benchmark::kMillisecond);

/** A library opening the pack and a first roomIr of one room. */
void openLibraryAndReadARoom (benchmark::State& state)
{
    const juce::TemporaryFile settingsFile;
    rev::SettingsFile settings (settingsFile.getFile());
    for (auto _ : state)
    {
        rev::RoomLibrary library (settings, benchPack());
        double sampleRate = 0.0;
        benchmark::DoNotOptimize (library.roomIr ("Rooms/Room 7", sampleRate));
    }
}
BENCHMARK (openLibraryAndReadARoom)->Unit (benchmark::kMillisecond);
} // namespace
