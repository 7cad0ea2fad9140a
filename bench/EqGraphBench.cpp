#include "core/scene/Scene.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/views/eq/EqView.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

// What one EQ graph costs the message thread every 33 ms while it shows a playing part: the timer
// tick that measures a fresh tap into the analyser's columns, and the paint of the grid, the
// analyser, five band curves, the whole EQ and the handles (all of it, or only where the spectrum
// moved, as the window asks), at the editor's scale, for a graph as wide as the editor's content.
namespace
{
constexpr int graphWidth = 1240, graphHeight = 240;

struct Graph
{
    explicit Graph (int which)
        : view (model, which)
    {
        auto bands = rev::flatEqBands();
        bands[0] = rev::usedEqBand (rev::EqType::lowCut, 70.0f, 0.0f, 0.7071f, 24);
        bands[1] = rev::usedEqBand (rev::EqType::bell, 350.0f, -4.5f, 1.4f, 24);
        bands[2] = rev::usedEqBand (rev::EqType::bell, 2500.0f, 3.5f, 1.0f, 24);
        bands[3] = rev::usedEqBand (rev::EqType::highShelf, 9000.0f, -6.0f, 0.7071f, 24);
        bands[4] = rev::usedEqBand (rev::EqType::bandCut, 5500.0f, -40.0f, 2.0f, 24);
        model.scene()->setEqBands (0, bands, which == 0 ? rev::EqSet::room : rev::EqSet::part);

        // Taps that differ as music does from one tick to the next, so the spectrum keeps moving.
        juce::Random noise (3);
        for (size_t t = 0; t < taps.size(); ++t)
        {
            auto& samples = taps[t];
            samples.resize (4096);
            const double swell = 1.0 + 0.3 * std::sin (static_cast<double> (t));
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<float> (0.3 * swell * std::sin (0.0144 * static_cast<double> (i)) + 0.1 * std::sin (0.41 * static_cast<double> (i)))
                             + 0.01f * (noise.nextFloat() - 0.5f);
        }
        model.values.scopeSamples = taps[0];

        view.setSize (graphWidth, graphHeight);
        view.setStem (0);
        view.setSelectedBand (2);
        view.tick();
    }

    void freshTick()
    {
        ++model.values.scopeGeneration;
        model.values.scopeSamples.swap (taps[static_cast<size_t> (model.values.scopeGeneration) % taps.size()]);
        view.tick();
    }

    std::array<std::vector<float>, 8> taps;

    rev::ui::FakeModel model{ rev::ui::FakeModel::Backing::sceneAndHistory };
    rev::ui::EqView view;
};

float scaleOf (const benchmark::State& state)
{
    return static_cast<float> (state.range (0)) / 10.0f;
}

void tickAndPaint (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = scaleOf (state);
    Graph graph (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (graphWidth * scale), juce::roundToInt (graphHeight * scale), true);
    for (auto _ : state)
    {
        graph.freshTick();
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        graph.view.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ((juce::String ("scale ") + juce::String (scale, 1)).toStdString());
}

// As the editor's window paints after a tick: only the part of the plot the spectrum moved in.
void tickAndPaintChange (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = scaleOf (state);
    Graph graph (0);
    juce::Image image (juce::Image::ARGB, juce::roundToInt (graphWidth * scale), juce::roundToInt (graphHeight * scale), true);
    for (auto _ : state)
    {
        graph.freshTick();
        juce::RectangleList<int> changes;
        for (const auto& change : graph.view.spectrumChanges())
            changes.add (change.getSmallestIntegerContainer());
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        g.reduceClipRegion (changes);
        graph.view.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ((juce::String ("scale ") + juce::String (scale, 1)).toStdString());
}

void tickOnly (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Graph graph (1);
    for (auto _ : state)
        graph.freshTick();
}

void paintOnly (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = scaleOf (state);
    Graph graph (1);
    for (int i = 0; i < 10; ++i)
        graph.freshTick();
    juce::Image image (juce::Image::ARGB, juce::roundToInt (graphWidth * scale), juce::roundToInt (graphHeight * scale), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale (scale));
        graph.view.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel ((juce::String ("scale ") + juce::String (scale, 1)).toStdString());
}
} // namespace

BENCHMARK (tickAndPaint)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickAndPaintChange)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickOnly)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintOnly)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
