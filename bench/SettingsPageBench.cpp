#include "bench/ViewBenchSupport.h"
#include "jobs/CacheCleaner.h"
#include "ui/panels/settings/SettingsPage.h"

#include <benchmark/benchmark.h>

// The settings page on the message thread: a paint of the whole page at the content's 1240 x 818
// (scale 1 and 2), and the cache worker's measurement of a cache of 200 analysis folders.
namespace
{
void paintPage (benchmark::State& state)
{
    rev::bench::privateHome();
    const juce::ScopedJuceInitialiser_GUI juce;
    rev::ui::LookAndFeel laf;
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    {
        const float scale = static_cast<float> (state.range (0)) / 10.0f;
        rev::ui::FakeModel model;
        model.values.hasTrack = true;
        rev::ui::SettingsPage page (model);
        page.setBounds (0, 0, 1240, 818);
        page.refresh();
        page.cacheMeasured ({ 3435973837, 412090368, 14, 3, false });
        juce::Image image (juce::Image::ARGB, juce::roundToInt (1240 * scale), juce::roundToInt (818 * scale), true);
        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            page.paintEntireComponent (g, false);
            benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        }
        state.SetLabel ((juce::String ("scale ") + juce::String (scale, 1)).toStdString());
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

/** 200 analysis folders as the engine leaves them (source.wav, meta.json, six parts' files, logs),
    with small files: the walk, not the disk's reading speed, is what is measured. */
void measureCache (benchmark::State& state)
{
    const auto cache = juce::File (juce::String (rev::bench::privateHome().path())).getChildFile ("bench-cache");
    for (int i = 0; i < 200; ++i)
    {
        const auto folder = cache.getChildFile ("Song " + juce::String::toHexString (0x10000000 + i));
        folder.createDirectory();
        for (const auto* name : { "source.wav", "meta.json", "log.txt", "rest.wav" })
            folder.getChildFile (name).replaceWithText ("0123456789");
        for (int p = 0; p < 6; ++p)
        {
            folder.getChildFile ("part" + juce::String (p) + "_dry.wav").replaceWithText ("0123456789");
            folder.getChildFile ("part" + juce::String (p) + "_room.wav").replaceWithText ("0123456789");
        }
    }
    const rev::CacheCleaner cleaner (cache);
    const std::atomic<bool> running{ false };
    rev::CacheCleaner::Measurement figures;
    for (auto _ : state)
    {
        figures = cleaner.measure ({}, running);
        benchmark::DoNotOptimize (figures.all.bytes);
    }
    state.counters["folders"] = figures.all.count;
    cache.deleteRecursively();
}
} // namespace

BENCHMARK (paintPage)->Arg (10)->Arg (20)->Unit (benchmark::kMillisecond);
BENCHMARK (measureCache)->Unit (benchmark::kMillisecond);
