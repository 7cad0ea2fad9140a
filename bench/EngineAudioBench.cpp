// The engine's resampler beside libsoxr, and room measurement of one part.
#include "native/src/audio/Resampler.h"
#include "native/src/measure/RoomMeasurement.h"

#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <random>
#include <vector>

namespace
{
// The fixed seed gives the same samples on every run, so both resamplers are timed on identical
// input for a given source rate and results can be compared between runs.
std::vector<float> noise (size_t count)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> x (count);
    for (auto& v : x)
        v = uniform (random);
    return x;
}

// Times only process(): the resampler is built once before the loop, so whatever its constructor
// prepares is not in the figure.
void corvaneResampler (benchmark::State& state)
{
    const auto from = static_cast<int32_t> (state.range (0)), to = static_cast<int32_t> (state.range (1));
    // Ten seconds at the source rate, for example 441,000 samples at 44,100 Hz.
    const auto input = noise (static_cast<size_t> (from) * 10);
    const rvb::Resampler resampler (from, to);
    for (auto _ : state)
        benchmark::DoNotOptimize (resampler.process (input));
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (input.size()));
}

// One noise run supplies all four channels: the right is the left reversed, and the room is the
// dry pair with its sides swapped. The channels of a pair therefore differ, without more random
// draws over 7,938,000 frames.
void roomMeasurementOfAThreeMinuteStereoPart (benchmark::State& state)
{
    const size_t frames = 180 * 44100;
    rvb::Stereo dry, room;
    dry.left = noise (frames);
    dry.right = dry.left;
    std::reverse (dry.right.begin(), dry.right.end());
    room.left = dry.right;
    room.right = dry.left;
    for (auto _ : state)
        benchmark::DoNotOptimize (rvb::measureRoom (dry, room, 44100.0));
}

// Unlike the benchmark above, soxr_oneshot sets up and frees its resampler on each call, so that
// cost is inside the timing.
void soxrResampler (benchmark::State& state)
{
    const auto from = static_cast<double> (state.range (0)), to = static_cast<double> (state.range (1));
    const auto input = noise (static_cast<size_t> (state.range (0)) * 10);
    // The expected output length plus 16 samples of headroom, as the cast drops any fraction:
    // 441,000 samples from 44,100 to 48,000 Hz give 480,000 + 16.
    std::vector<float> output (static_cast<size_t> (static_cast<double> (input.size()) * to / from) + 16);
    const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const auto quality = soxr_quality_spec (static_cast<unsigned long> (state.range (2)), 0);
    // One thread, so the figure is single-threaded work.
    const auto runtime = soxr_runtime_spec (1);
    for (auto _ : state)
    {
        size_t done = 0;
        const auto error = soxr_oneshot (from, to, 1, input.data(), input.size(), nullptr, output.data(), output.size(), &done, &io, &quality, &runtime);
        // soxr returns null on success; an error string marks the run as failed instead of
        // reporting its time.
        if (error != nullptr)
            state.SkipWithError (error);
        benchmark::DoNotOptimize (output.data());
    }
    state.SetItemsProcessed (state.iterations() * static_cast<int64_t> (input.size()));
}
} // namespace

BENCHMARK (corvaneResampler)->Args ({ 44100, 48000 })->Args ({ 48000, 44100 })->Args ({ 96000, 44100 })->Unit (benchmark::kMillisecond);
BENCHMARK (soxrResampler)
    ->Args ({ 44100, 48000, SOXR_LQ })
    ->Args ({ 44100, 48000, SOXR_MQ })
    ->Args ({ 48000, 44100, SOXR_LQ })
    ->Args ({ 48000, 44100, SOXR_MQ })
    ->Args ({ 96000, 44100, SOXR_LQ })
    ->Args ({ 96000, 44100, SOXR_MQ })
    ->Unit (benchmark::kMillisecond);
BENCHMARK (roomMeasurementOfAThreeMinuteStereoPart)->Unit (benchmark::kMillisecond)->MinTime (3.0);
