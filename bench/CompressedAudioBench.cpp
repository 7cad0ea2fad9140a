// Decoding a 3-minute AAC file written by ffmpeg into the temporary float WAV file that the import
// plays, beside ffmpeg decoding the same file to nothing (`ffmpeg -f null`). Seconds of audio per
// second of decoding are the "rate" counter.
#include "media/CompressedAudio.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr double songSeconds = 180.0;

/** The song, written once per process into the temporary folder. */
const juce::File& song()
{
    static const juce::File file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-bench-song.m4a");
        const auto command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*330*t)|0.3*sin(2*PI*440*t):s=44100:d="
                             + juce::String (songSeconds) + "\" -c:a aac -b:a 192k " + f.getFullPathName().quoted();
        if (std::system (command.toRawUTF8()) != 0)
            f = juce::File();
        return f;
    }();
    return file;
}

void BM_DecodeM4aToWav (benchmark::State& state)
{
    if (song() == juce::File())
        return state.SkipWithError ("ffmpeg could not write the song");
    for (auto _ : state)
    {
        auto reader = rev::openCompressedAudio (song());
        if (reader == nullptr)
            return state.SkipWithError ("the song did not decode");
        benchmark::DoNotOptimize (reader->lengthInSamples);
    }
    state.counters["rate"] = benchmark::Counter (songSeconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_DecodeM4aToWav)->Unit (benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegDecodeToNull (benchmark::State& state)
{
    if (song() == juce::File())
        return state.SkipWithError ("ffmpeg could not write the song");
    const auto command = "ffmpeg -nostdin -loglevel error -i " + song().getFullPathName().quoted() + " -f null -";
    for (auto _ : state)
        if (std::system (command.toRawUTF8()) != 0)
            return state.SkipWithError ("ffmpeg failed");
    state.counters["rate"] = benchmark::Counter (songSeconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_FfmpegDecodeToNull)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
