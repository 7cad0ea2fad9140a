#include "bench/ViewBenchSupport.h"
#include "ui/views/timeline/Timeline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

// The timeline on the message thread while a processed three-minute six-part song is shown: its
// 33 ms tick when nothing moved and while the standalone transport plays (the playhead moves, a
// zoomed window follows it; the slowest tick beside the mean), the tick after a seek far away in
// a zoomed window and after a part's room changed (the waveform is rendered again), and its paint,
// at 1240 x 200 and the editor's scale.
namespace
{
using namespace rev;

constexpr double songSeconds = 180.0;

struct Shown
{
    explicit Shown (float scale)
        : holder (timeline, scale)
    {
        timeline.clock = [this]
        { return now; };
        timeline.setBounds (0, 0, 1240, 200);
        timeline.tick();
    }

    void tick()
    {
        now += 33;
        timeline.tick();
    }

    bench::EditorLook look;
    bench::ShownSong song{ songSeconds };
    ui::Timeline timeline{ song.model };
    bench::ScaledHolder holder;
    juce::uint32 now = 100000;
};

void tickWithoutChange (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown (1.0f);
    for (auto _ : state)
        shown.tick();
}

void tickWhilePlaying (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const bool zoomed = state.range (0) > 0;
    const float scale = static_cast<float> (state.range (1)) / 10.0f;
    Shown shown (scale);
    auto& values = shown.song.model.values;
    values.hasTransport = true;
    values.isPlaying = true;
    if (zoomed)
    {
        // From the window's right edge on, every tick moves the window.
        shown.timeline.setView (0.0, 20.0);
        values.playheadSeconds = 20.0;
    }
    shown.tick();
    double slowest = 0.0;
    for (auto _ : state)
    {
        values.playheadSeconds = std::fmod (values.playheadSeconds + 0.033, songSeconds);
        const auto start = std::chrono::steady_clock::now();
        shown.tick();
        slowest = std::max (slowest, std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["slowestUs"] = slowest;
    state.SetLabel ((zoomed ? "zoomed to 20 s, " : "whole song, ") + bench::scaleLabel (scale));
}

void tickAfterSeek (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    Shown shown (scale);
    auto& values = shown.song.model.values;
    values.hasTransport = true;
    values.isPlaying = true;
    shown.timeline.setView (0.0, 20.0);
    shown.tick();
    bool early = false;
    for (auto _ : state)
    {
        values.playheadSeconds = early ? 30.0 : 150.0;
        early = !early;
        shown.tick();
    }
    state.SetLabel ("zoomed to 20 s, " + bench::scaleLabel (scale));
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
        shown.tick();
        benchmark::DoNotOptimize (shown.timeline.waveImage().getWidth());
    }
    state.counters["imageWidth"] = static_cast<double> (shown.timeline.waveImage().getWidth());
    state.SetLabel (bench::scaleLabel (scale));
}

void paintTimeline (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    Shown shown (scale);
    auto image = bench::imageFor (shown.timeline, scale);
    for (auto _ : state)
    {
        bench::paintAt (shown.timeline, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel (bench::scaleLabel (scale));
}
} // namespace

BENCHMARK (tickWithoutChange)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickWhilePlaying)->Args ({ 0, 10 })->Args ({ 1, 10 })->Args ({ 1, 20 })->Unit (benchmark::kMicrosecond);
BENCHMARK (tickAfterSeek)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickAfterRoomChange)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
BENCHMARK (paintTimeline)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
