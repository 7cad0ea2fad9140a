// The CPU side of the engine's network windows: the STFT of one window, the whole window loop
// (level, STFT, features, masks, inverse, overlap-add) around a network that costs nothing, and
// the silence plan of a part.
#include "native/src/cli/AnalysisRun.h"
#include "native/src/stft/Stft.h"
#include "native/src/stft/WindowBatcher.h"
#include "native/src/stft/WindowPlans.h"
#include "native/src/tests/FakeWindowNetwork.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

namespace
{
// Left and right take alternate draws from one seeded generator, so the channels differ from each
// other but repeat exactly from run to run.
rvb::Stereo noise (size_t frames)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    rvb::Stereo s (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        s.left[i] = uniform (random);
        s.right[i] = uniform (random);
    }
    return s;
}

// Measures a forward and inverse round trip of the left channel alone. The window, the init call
// and the buffers stay outside the loop, so neither setup nor allocation here is timed.
void stftOfOneDereverbWindow (benchmark::State& state)
{
    const int32_t chunk = 261120;
    std::vector<float> window (2048);
    // Dividing by 2048 rather than 2047 makes this a periodic Hann window: 0 at j = 0, 1 at j =
    // 1024, and copies shifted by the 512 hop add up to a constant.
    for (int32_t j = 0; j < 2048; ++j)
        window[static_cast<size_t> (j)] = static_cast<float> (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * j / 2048));
    rvb::Stft stft;
    stft.init (2048, 512, window);
    const auto input = noise (chunk);
    const int32_t frames = stft.framesFor (chunk);
    // Holds bins times frames values, so it must be sized after init and framesFor have settled
    // both.
    std::vector<std::complex<float>> spectrum (static_cast<size_t> (stft.bins() * frames));
    std::vector<float> output (static_cast<size_t> (chunk));
    for (auto _ : state)
    {
        stft.forward (input.left.data(), chunk, spectrum.data(), frames);
        stft.inverse (output.data(), spectrum.data(), frames);
        benchmark::DoNotOptimize (output.data());
    }
    state.SetItemsProcessed (state.iterations() * chunk);
}

// The batcher and network are reused across iterations; each one processes the same 30 seconds,
// 1,323,000 frames.
void windowLoopAroundAFreeNetwork (benchmark::State& state)
{
    const int32_t chunk = 261120;
    rvb::testing::FakeWindowNetwork network (chunk, 1, 1, true);
    rvb::WindowBatcher batcher (network);
    const auto signal = noise (30 * 44100);
    for (auto _ : state)
        benchmark::DoNotOptimize (rvb::demixJoined (batcher, signal, { 195968, 26112 }, {}));
    // Takes the same length, chunk and 195968 as the run above; change them together, or the
    // reported window count no longer describes the work timed.
    state.counters["windows"] = static_cast<double> (rvb::joinedWindowCount (30 * 44100, chunk, 195968));
    state.SetItemsProcessed (state.iterations() * 30 * 44100);
}

// Both steps are timed, finding the activity over 7,938,000 frames and planning units from it,
// while building the part is not.
void silencePlanOfAThreeMinutePart (benchmark::State& state)
{
    auto part = noise (180 * 44100);
    for (size_t i = 0; i < part.frames(); i += 44100 * 7)
        std::fill_n (part.left.begin() + static_cast<std::ptrdiff_t> (i), std::min<size_t> (44100 * 3, part.frames() - i), 0.0f);
    for (auto _ : state)
        benchmark::DoNotOptimize (rvb::planUnits (rvb::findActivity (part), 261120, 66150, 4096));
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (part.frames()));
}
} // namespace

BENCHMARK (stftOfOneDereverbWindow)->Unit (benchmark::kMillisecond);
BENCHMARK (windowLoopAroundAFreeNetwork)->Unit (benchmark::kMillisecond);
BENCHMARK (silencePlanOfAThreeMinutePart)->Unit (benchmark::kMillisecond);
