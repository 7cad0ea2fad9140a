/*
 * Puts each panel into a fixed state over a fake model and times its painting into an image, or
 * its tick. ShownProcess and ShownExport build the panel, and their constructor's flag picks the
 * variant. paintPanel does the measuring for both, and the small functions after it only choose a
 * type, a flag and a label.
 */
#include "bench/ViewBenchSupport.h"
#include "ui/panels/export/ExportPanel.h"
#include "ui/panels/process/ProcessPanel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <benchmark/benchmark.h>

// The process and export panels on the message thread: a paint of the whole panel at the size it
// has in the editor (the content's 1240 x 818, scrim included) at scale 1 and 2, in its usual
// states, and the export panel's 66 ms tick.
namespace
{
constexpr int contentWidth = 1240;
constexpr int contentHeight = 818;

// The model is declared before the panel, which is constructed with it, so it also outlives the
// panel. The callbacks return fixed values, so no real estimate or work enters the figures.
struct ShownProcess
{
    explicit ShownProcess (bool isSingle)
    {
        rev::bench::privateHome();
        model.values.source.name = "Late Night Take";
        model.values.durationSeconds = 187.6;
        model.values.analysisOptions = { isSingle, 1, 63, 2 };
        panel.setBounds (0, 0, contentWidth, contentHeight);
        panel.open (false);
    }

    rev::bench::EditorLook look;
    rev::ui::FakeModel model;
    rev::ui::ProcessPanel panel{ model, { [] (double, double, const rev::AnalysisOptions&)
                                          { return 130.0; },
                                          []
                                          { return false; },
                                          [] {} } };
};

// Shows the export panel after a click on its parts choice, either part way through an export or
// finished. No export runs: the progress and the result are handed to the panel directly.
struct ShownExport
{
    explicit ShownExport (bool isRunning)
    {
        rev::bench::privateHome();
        panel.setBounds (0, 0, contentWidth, contentHeight);
        panel.open();
        // The bounds are set and the panel opened first, because the click goes to the centre of
        // the area the panel reports for this choice.
        rev::ui::testing::SyntheticMouse (panel).click (panel.kind (rev::ui::ExportPanel::parts).area.getCentre().toFloat());
        if (isRunning)
            panel.previewExporting (0.42f);
        else
            panel.exportFinished (true, "7 files saved to Corvane Exports", { juce::File ("/tmp/Corvane Exports/Song Corvane mix.wav") });
    }

    rev::bench::EditorLook look;
    rev::ui::FakeModel model;
    rev::ui::ExportPanel panel{ model, { [] (const juce::File&) {}, [] (const juce::File&, std::function<void (const juce::File&)>) {} } };
};

// Works with a type that has a constructor taking one bool and a member named panel. Construction
// and the image's creation stay outside the loop, so only painting and one pixel read are timed.
template <typename Shown>
void paintPanel (benchmark::State& state, bool variant, const char* name)
{
    // Declared first so that it is destroyed last: the panel and the image must be gone before
    // JUCE shuts down.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto scale = rev::bench::scaleOf (state);
    Shown shown (variant);
    auto image = rev::bench::imageFor (shown.panel, scale);
    for (auto _ : state)
    {
        rev::bench::paintAt (shown.panel, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel (std::string (name) + ", " + rev::bench::scaleLabel (scale));
}

void paintProcessFullMix (benchmark::State& state)
{
    paintPanel<ShownProcess> (state, false, "Full Mix");
}

void paintProcessSingleTrack (benchmark::State& state)
{
    paintPanel<ShownProcess> (state, true, "Single Track");
}

void paintExportDone (benchmark::State& state)
{
    paintPanel<ShownExport> (state, false, "done, Show in Finder");
}

void paintExportRunning (benchmark::State& state)
{
    paintPanel<ShownExport> (state, true, "running at 42 %");
}

// Nothing in the loop moves the progress on from 0.42, so each tick after the first finds the same
// value it had before.
void exportTickWhileRunning (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ShownExport shown (true);
    for (auto _ : state)
        shown.panel.tick();
}
} // namespace

BENCHMARK (paintProcessFullMix)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintProcessSingleTrack)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintExportDone)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintExportRunning)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
BENCHMARK (exportTickWhileRunning)->Unit (benchmark::kMicrosecond);
