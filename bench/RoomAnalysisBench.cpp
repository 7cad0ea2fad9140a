#include "rooms/library/ImpulseResponseAnalysis.h"
#include "rooms/library/IrFingerprint.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

// The cost of measuring one impulse-response file: its fingerprint alone, and the whole analysis
// an imported file gets (which includes the fingerprint), for stereo rooms of 2, 10 and 40 s at
// 48 kHz, and 160 s (a 40 s room made four times longer).
namespace
{
constexpr double rate = 48000.0;

juce::AudioBuffer<float> makeRoom (double seconds)
{
    const int n = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> ir (2, n);
    std::mt19937 rng (11);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    const double t60 = seconds / 2.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ir.setSample (c, i, gauss (rng) * static_cast<float> (std::exp (-6.9 * (i / rate) / t60)));
    return ir;
}

void fingerprint (benchmark::State& state)
{
    const auto room = makeRoom (static_cast<double> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (
            rev::computeIrFingerprint (room.getReadPointer (0), room.getReadPointer (1), room.getNumSamples(), rate));
}
BENCHMARK (fingerprint)->Arg (2)->Arg (10)->Arg (40)->Arg (160)->Unit (benchmark::kMillisecond);

void analyseFile (benchmark::State& state)
{
    const auto room = makeRoom (static_cast<double> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (rev::analyseImpulseResponse (room, rate));
}
BENCHMARK (analyseFile)->Arg (2)->Arg (10)->Arg (40)->Arg (160)->Unit (benchmark::kMillisecond);
} // namespace
