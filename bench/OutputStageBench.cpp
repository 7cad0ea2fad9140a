/*
 * Times the output stage on the same noise block over and over, with its limiter on and off,
 * restoring the input before each in-place pass.
 */
#include "core/output/OutputStage.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
// One 512-sample stereo block of loud noise at 48 kHz per iteration; items are stereo samples.
void outputStage (benchmark::State& state, bool limiterOn)
{
    constexpr int blockSize = 512;
    rev::OutputStage stage;
    stage.prepare (48000.0, 2, 2);

    juce::AudioBuffer<float> source (2, blockSize), block (2, blockSize);
    std::mt19937 random (1);
    // Reaches twice full scale, so the input goes well over ±1.
    std::uniform_real_distribution<float> value (-2.0f, 2.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, value (random));

    for (auto _ : state)
    {
        // The true lets the copy reuse the block's memory, so the loop doesn't allocate here.
        block.makeCopyOf (source, true);
        stage.process (block, limiterOn);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
} // namespace

BENCHMARK_CAPTURE (outputStage, limiterOn, true);
BENCHMARK_CAPTURE (outputStage, limiterOff, false);
