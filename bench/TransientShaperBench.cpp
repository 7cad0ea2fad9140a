#include "rooms/TransientShaper.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
// Cost per sample of shaping a stereo block; argument 0 is the block size, 1 the attack.
void transientShaperPerSample (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const float attack = static_cast<float> (state.range (1));

    rev::TransientShaper shaper;
    shaper.prepare (48000.0, block);

    std::mt19937 rng (4103);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> sourceL (static_cast<size_t> (block)), sourceR (static_cast<size_t> (block)), l, r;
    for (size_t i = 0; i < sourceL.size(); ++i)
    {
        sourceL[i] = dist (rng) * (i % 97 < 10 ? 1.0f : 0.1f);
        sourceR[i] = dist (rng);
    }

    // Each block starts from the same input (the copy is part of the figure, and small).
    for (auto _ : state)
    {
        l = sourceL;
        r = sourceR;
        shaper.process (attack, 40.0f, l.data(), r.data(), block);
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (transientShaperPerSample)->Args ({ 512, 0 })->Args ({ 512, 60 })->Args ({ 512, -60 })->Args ({ 64, 60 });
} // namespace
