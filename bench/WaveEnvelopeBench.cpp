// The new room's spread over a waveform envelope, per part with a room: the direct sum beside the
// transform, at the timeline's 16384 columns with a 10 s room, for songs of 3 minutes and 30 s
// (the shorter the song, the more columns the room covers). Six parts with rooms cost six times
// this on the message thread at every room change: the whole envelope of a six-part song with a
// 10 s room on every part is measured too, for the mix (the timeline's) and for each part (the
// parts list's six rows).
#include "bench/ViewBenchSupport.h"
#include "ui/views/envelopes/WaveEnvelope.h"
#include "ui/views/envelopes/detail/NewRoomSpread.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int columns = 16384;
constexpr double roomSeconds = 10.0;

struct Inputs
{
    std::vector<double> energy, profile;
};

Inputs inputs (double songSeconds)
{
    const double secondsPerColumn = songSeconds / columns;
    const auto profileLength = static_cast<size_t> (std::ceil (roomSeconds / secondsPerColumn));
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> dist (0.0, 1.0);
    Inputs in{ std::vector<double> (columns), std::vector<double> (profileLength) };
    for (auto& e : in.energy)
        e = dist (rng) * 0.1;
    for (size_t k = 0; k < profileLength; ++k)
        in.profile[k] = std::exp (-6.9 * static_cast<double> (k) / static_cast<double> (profileLength)); // a 60 dB decay
    return in;
}

template <void (*spread) (const std::vector<double>&, const std::vector<double>&, int, std::vector<double>&)>
void spreadRoom (benchmark::State& state)
{
    const auto in = inputs (static_cast<double> (state.range (0)));
    std::vector<double> newRoom (columns);
    for (auto _ : state)
    {
        std::fill (newRoom.begin(), newRoom.end(), 0.0);
        spread (in.energy, in.profile, 3, newRoom);
        benchmark::DoNotOptimize (newRoom.data());
    }
    state.counters["room columns"] = static_cast<double> (in.profile.size());
}

void buildSixPartEnvelope (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    rev::bench::ShownSong song (static_cast<double> (state.range (0)));
    const auto& source = *song.model.values.source.result;
    const bool eachPart = state.range (1) > 0;
    for (auto _ : state)
    {
        if (eachPart)
            for (int part = 0; part < rev::kPartCount; ++part)
                benchmark::DoNotOptimize (rev::ui::buildWaveEnvelope (source, song.model.scene(), song.model, columns, part).peak);
        else
            benchmark::DoNotOptimize (rev::ui::buildWaveEnvelope (source, song.model.scene(), song.model, columns, -1).peak);
    }
    state.SetLabel (eachPart ? "each of six parts" : "the mix of six parts");
}

BENCHMARK (spreadRoom<rev::ui::detail::spreadNewRoomDirect>)->Name ("NewRoomSpread/direct")->Arg (180)->Arg (30)->Unit (benchmark::kMillisecond);
BENCHMARK (spreadRoom<rev::ui::detail::spreadNewRoomByTransform>)->Name ("NewRoomSpread/transform")->Arg (180)->Arg (30)->Unit (benchmark::kMillisecond);
BENCHMARK (buildSixPartEnvelope)->Args ({ 180, 0 })->Args ({ 30, 0 })->Args ({ 180, 1 })->Args ({ 30, 1 })->Unit (benchmark::kMillisecond);
} // namespace
