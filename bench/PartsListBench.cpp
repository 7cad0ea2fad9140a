#include "bench/ViewBenchSupport.h"
#include "ui/views/parts/StemList.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The parts list on the message thread while a processed three-minute six-part song is shown: its
// 33 ms tick when nothing moved and while the song plays (every part's meters move), the tick after a part's room changed with the paint that follows
// it (the six rows' waveforms are rendered again there), and its paint, at 290 x 560.
namespace
{
using namespace rev;

constexpr double songSeconds = 180.0;

struct Shown
{
    explicit Shown (float scale)
        : holder (list, scale)
    {
        list.setBounds (0, 0, 290, 560);
        list.tick();
        image = bench::imageFor (list, scale);
        bench::paintAt (list, image, scale);
    }

    bench::EditorLook look;
    bench::ShownSong song{ songSeconds };
    ui::StemList list{ song.model };
    bench::ScaledHolder holder;
    juce::Image image;
};

void tickWithoutChange (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown (1.0f);
    for (auto _ : state)
        shown.list.tick();
}

void tickWhilePlaying (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown (1.0f);
    auto& values = shown.song.model.values;
    values.hasTransport = true;
    values.isPlaying = true;
    float level = 0.1f;
    for (auto _ : state)
    {
        level = level > 0.8f ? 0.1f : level + 0.05f;
        for (auto& meters : values.stemMeters)
            meters.fill (level);
        values.playheadSeconds = std::fmod (values.playheadSeconds + 0.033, songSeconds);
        shown.list.tick();
    }
}

void tickAfterRoomChange (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    Shown shown (scale);
    int part = 0;
    for (auto _ : state)
    {
        shown.song.replaceRoom (part);
        part = (part + 1) % kPartCount;
        shown.list.tick();
        bench::paintAt (shown.list, shown.image, scale);
        benchmark::DoNotOptimize (shown.image.getPixelAt (10, 10));
    }
    state.SetLabel (bench::scaleLabel (scale));
}

void paintList (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    Shown shown (scale);
    for (auto _ : state)
    {
        bench::paintAt (shown.list, shown.image, scale);
        benchmark::DoNotOptimize (shown.image.getPixelAt (10, 10));
    }
    state.SetLabel (bench::scaleLabel (scale));
}
} // namespace

BENCHMARK (tickWithoutChange)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickWhilePlaying)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickAfterRoomChange)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
BENCHMARK (paintList)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
