/*
 * Calls timerCallback directly, so ticks are timed without a running message loop. Each benchmark
 * builds its own Shown, whose view reads stem 0 from a fake model. Settings are written to the
 * model's scene, and the view finds them there at its next tick. The two tick benchmarks also
 * report the view's render count, which tells whether their ticks rendered.
 */
#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/views/transient/TransientView.h"

#include <benchmark/benchmark.h>

// The transient view on the message thread: the tick that finds an amount changed and renders the
// example through the shaper again, the tick that finds nothing new, and a paint of the view.
namespace
{
struct Shown
{
    Shown()
    {
        view.setSize (560, 200);
        view.setStem (0);
    }

    // Declared before the view, which is built on it, so the model also outlives the view.
    rev::ui::FakeModel model{ rev::ui::FakeModel::Backing::sceneAndHistory };
    rev::ui::TransientView view{ model };
};

void renderAtSettingsChange (benchmark::State& state)
{
    // Must precede Shown: JUCE has to be up before the component is built and until it is
    // destroyed.
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown;
    auto& scene = *shown.model.scene();
    float attack = 0.0f;
    for (auto _ : state)
    {
        // Steps 1, 2 up to 100, then wraps to -100, so every tick finds a different amount.
        attack = attack >= 100.0f ? -100.0f : attack + 1.0f;
        scene.setParam (0, rev::StemRow::tattack, attack);
        shown.view.timerCallback();
        benchmark::DoNotOptimize (shown.view.shapedLevels().data());
    }
    state.counters["renders"] = static_cast<double> (shown.view.renderCount());
}

void tickWithoutChange (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown;
    for (auto _ : state)
        shown.view.timerCallback();
    state.counters["renders"] = static_cast<double> (shown.view.renderCount());
}

void paintView (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = static_cast<float> (state.range (0)) / 10.0f;
    Shown shown;
    shown.model.scene()->setParam (0, rev::StemRow::tattack, 60.0f);
    shown.view.refresh();
    juce::Image image (juce::Image::ARGB, juce::roundToInt (560 * scale), juce::roundToInt (200 * scale), true);
    for (auto _ : state)
    {
        // A fresh context per pass keeps the scale from accumulating.
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        shown.view.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ((juce::String ("scale ") + juce::String (scale, 1)).toStdString());
}
} // namespace

BENCHMARK (renderAtSettingsChange)->Unit (benchmark::kMillisecond);
BENCHMARK (tickWithoutChange)->Unit (benchmark::kNanosecond);
BENCHMARK (paintView)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
