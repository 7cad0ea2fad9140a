#include "bench/ViewBenchSupport.h"
#include "core/words/PartControls.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/header/ModeSwitch.h"

#include <benchmark/benchmark.h>

// The header bar on the message thread at the content's 1240 x 62: its paint at scale 1 and 2 (a
// plug-in's comparing with its trim, and the standalone application's with Export), and one tick
// of its 50 ms timer, idle and with the model moving (revision, limiter gain, compare and output
// level changing at every tick), beside one tick of the Studio/Live switch while a badge fades.
namespace
{
using namespace rev;

struct Shown
{
    explicit Shown (bool standalone)
    {
        bench::privateHome();
        model.values.hasTransport = standalone;
        model.values.isComparing = !standalone;
        model.values.originalTrimDb = -2.5f;
        model.values.outputGainDb = 1.5f;
        model.values.source.result = ui::testing::sixPartSong (10.0);
        model.editParam (0, StemRow::size, 120.0f);
        header.setSize (1240, 62);
        header.tick();
    }

    bench::EditorLook look;
    ui::FakeModel model{ ui::FakeModel::Backing::sceneAndHistory };
    ui::Header header{ model };
};

void paintHeader (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    const bool standalone = state.range (1) > 0;
    Shown shown (standalone);
    auto image = bench::imageFor (shown.header, scale);
    for (auto _ : state)
    {
        bench::paintAt (shown.header, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel (bench::scaleLabel (scale) + (standalone ? ", standalone" : ", plug-in comparing"));
}

void tickHeader (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown (false);
    const bool moving = state.range (0) > 0;
    int n = 0;
    for (auto _ : state)
    {
        if (moving)
        {
            ++n;
            shown.model.bumpRevision();
            shown.model.values.limiterGain = 0.5f + 0.001f * static_cast<float> (n % 400);
            shown.model.values.outputGainDb = 0.1f * static_cast<float> (n % 50);
            shown.model.values.originalTrimDb = -0.1f * static_cast<float> (n % 50);
        }
        shown.header.tick();
    }
    state.SetLabel (moving ? "model moving" : "idle");
}

void tickModeSwitchFading (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    bench::privateHome();
    ui::FakeModel model;
    model.values.liveAvailable = true;
    ui::ModeSwitch modeSwitch (model);
    double now = 0.0;
    modeSwitch.clock = [&now]
    { return now; };
    modeSwitch.setSize (189, 76);
    bool over = false;
    for (auto _ : state)
    {
        // The pointer crosses between the items every 100 ms, so that a badge is always fading.
        now += 16.0;
        if (static_cast<long> (now) % 100 < 16)
        {
            over = !over;
            modeSwitch.choiceControl().onHover (over ? ui::ModeSwitch::studioItem : -1);
        }
        modeSwitch.tick();
    }
}
} // namespace

BENCHMARK (paintHeader)->Args ({ 10, 0 })->Args ({ 20, 0 })->Args ({ 10, 1 })->Args ({ 20, 1 })->Unit (benchmark::kMicrosecond);
BENCHMARK (tickHeader)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickModeSwitchFading)->Unit (benchmark::kMicrosecond);
