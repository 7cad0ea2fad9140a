#include "bench/ViewBenchSupport.h"
#include "ui/views/timeline/Timeline.h"

#include <benchmark/benchmark.h>

#include <cmath>

// The timeline on the message thread while a processed three-minute six-part song is shown: its
// 33 ms tick when nothing moved and while the standalone transport plays (the playhead moves, a
// zoomed window follows it), the tick after a part's room changed (the waveform with its new
// room is rendered again), and its paint, at 1240 x 200 and the editor's scale.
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
    Shown shown (1.0f);
    auto& values = shown.song.model.values;
    values.hasTransport = true;
    values.isPlaying = true;
    if (state.range (0) > 0)
        shown.timeline.setView (0.0, 20.0);
    for (auto _ : state)
    {
        values.playheadSeconds = std::fmod (values.playheadSeconds + 0.033, songSeconds);
        shown.tick();
    }
    state.SetLabel (state.range (0) > 0 ? "zoomed to 20 s" : "whole song");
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
BENCHMARK (tickWhilePlaying)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickAfterRoomChange)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
BENCHMARK (paintTimeline)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
