#include "jobs/DecayTrackAnalysis.h"
#include "jobs/tests/SyntheticReverb.h"

#include <benchmark/benchmark.h>

// The decay-track analysis of one 3-minute part, as the decay tracker runs it on a newly opened
// analysis folder: a minute without a room, a minute in a 2 s room and a minute in a 0.5 s room,
// at 44.1 and 48 kHz. "realtime" is the part's length over the analysis time.
namespace
{
constexpr double partSeconds = 180.0;

void decayTrackOfAThreeMinutePart (benchmark::State& state)
{
    const auto rate = static_cast<double> (state.range (0));
    const auto part = rev::testing::synthesiseReverbPart ({ { 60.0, 0.0 }, { 60.0, 2.0 }, { 60.0, 0.5 } }, rate, 21);
    const auto dry = part.dry(), room = part.room();
    size_t values = 0;
    for (auto _ : state)
    {
        const auto track = rvb::decayTrack (dry, room, part.length(), rate, nullptr, rvb::DecayTrackOptions{});
        values = track.t60.size();
        benchmark::DoNotOptimize (track.t60.data());
    }
    state.counters["realtime"] = benchmark::Counter (partSeconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
    state.counters["values"] = static_cast<double> (values);
}
BENCHMARK (decayTrackOfAThreeMinutePart)->Arg (44100)->Arg (48000)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
} // namespace
