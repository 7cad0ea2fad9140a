#include "rooms/EqDesign.h"
#include "rooms/EqProcessor.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
rev::EqBand band (int type, float freq, float gain, float q, int slope)
{
    rev::EqBands bands;
    rev::defaultEqBands (bands);
    auto b = bands[0];
    b.used = true;
    b.type = static_cast<rev::EqType> (type);
    b.freq = freq;
    b.gain = gain;
    b.q = q;
    b.slope = slope;
    return b;
}

// Stereo cost of one band of the given type over 512-sample blocks at 48 kHz, per sample;
// with gliding the band's frequency moves every block, so its sections are redesigned.
void eqProcessorOneBand (benchmark::State& state)
{
    const int type = static_cast<int> (state.range (0));
    const int slope = static_cast<int> (state.range (1));
    const bool gliding = state.range (2) != 0;
    constexpr int block = 512;

    rev::EqBands bands;
    rev::defaultEqBands (bands);
    bands[0] = band (type, 1000.0f, -6.0f, 1.0f, slope);

    rev::EqProcessor eq;
    eq.setSampleRate (48000.0);

    std::mt19937 rng (4102);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> l (block), r (block);
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = dist (rng);
        r[i] = dist (rng);
    }

    bool up = false;
    for (auto _ : state)
    {
        if (gliding)
        {
            bands[0].freq = up ? 4000.0f : 250.0f;
            up = !up;
        }
        eq.process (bands.data(), l.data(), r.data(), block);
        benchmark::DoNotOptimize (l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (eqProcessorOneBand)
    ->ArgNames ({ "type", "slope", "glide" })
    ->Args ({ rev::eqdetail::bell, 24, 0 })
    ->Args ({ rev::eqdetail::bell, 24, 1 })
    ->Args ({ rev::eqdetail::lowShelf, 24, 0 })
    ->Args ({ rev::eqdetail::lowCut, 12, 0 })
    ->Args ({ rev::eqdetail::lowCut, 48, 0 })
    ->Args ({ rev::eqdetail::bandCut, 24, 0 })
    ->Args ({ rev::eqdetail::bandCut, 24, 1 });

// All eight bands as bells: the whole EQ of a lane.
void eqProcessorEightBells (benchmark::State& state)
{
    constexpr int block = 512;
    rev::EqBands bands;
    for (int i = 0; i < 8; ++i)
        bands[static_cast<size_t> (i)] = band (rev::eqdetail::bell, 100.0f * static_cast<float> (i + 1), 3.0f, 1.0f, 24);

    rev::EqProcessor eq;
    eq.setSampleRate (48000.0);
    std::mt19937 rng (4104);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> sourceL (block), sourceR (block), l, r;
    for (size_t i = 0; i < sourceL.size(); ++i)
    {
        sourceL[i] = dist (rng);
        sourceR[i] = dist (rng);
    }
    // Each block starts from the same input: filtered in place again and again, the boosts
    // would grow the signal until it is no longer finite (the copy is part of the figure, and
    // small).
    for (auto _ : state)
    {
        l = sourceL;
        r = sourceR;
        eq.process (bands.data(), l.data(), r.data(), block);
        benchmark::DoNotOptimize (l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * block);
}
BENCHMARK (eqProcessorEightBells);
} // namespace
