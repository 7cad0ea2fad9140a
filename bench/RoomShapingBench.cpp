#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

// The render thread's cost of one room: shaping a stereo room of the given length recorded at
// 44.1 kHz for a 48 kHz mixer, and cutting it into the convolver's partitions.
namespace
{
juce::AudioBuffer<float> makeRoom (double seconds, double rate)
{
    const int n = static_cast<int> (seconds * rate);
    juce::AudioBuffer<float> ir (2, n);
    std::mt19937 rng (3);
    std::normal_distribution<float> gauss (0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ir.setSample (c, i, gauss (rng) * static_cast<float> (std::exp (-6.9 * i / n)));
    return ir;
}

void shapeRoom (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    const auto room = makeRoom (seconds, 44100.0);
    rev::RoomShape shape;
    switch (state.range (1))
    {
        case 1:
            shape.decay = 50.0f;
            break;
        case 2:
            shape.decay = 200.0f;
            shape.damping = 40.0f;
            break;
        default:
            break;
    }
    for (auto _ : state)
    {
        const auto shaped = rev::shapeRoomIr (room, 44100.0, 48000.0, shape);
        rev::RoomState roomState;
        shaped.makePartitions (48000.0, roomState);
        benchmark::DoNotOptimize (roomState.tail.get());
    }
}
} // namespace

BENCHMARK (shapeRoom)
    ->ArgsProduct ({ { 5, 20, 80 }, { 0, 1, 2 } })
    ->ArgNames ({ "roomTenthsOfSecond", "decay50_decay200" })
    ->Unit (benchmark::kMillisecond);
