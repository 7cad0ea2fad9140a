#include "bench/ViewBenchSupport.h"
#include "rooms/library/RoomPack.h"
#include "ui/views/browser/RoomBrowser.h"

#include <benchmark/benchmark.h>

// The room browser on the message thread over the whole default room pack (the one the build makes
// for the browser's tests): a search as the user types one more letter into the query, and a paint
// of the open browser, at 1240 x 818.
namespace
{
using namespace rev;

/** The default pack linked into the private home's machine-wide data folder, where the process's
    room library opens it. */
void installPack()
{
    bench::privateHome();
    const auto folder = RoomPack::defaultFolder();
    if (!folder.exists())
    {
        folder.getParentDirectory().createDirectory();
        juce::File (CORVANE_BENCH_ROOM_PACK).createSymbolicLink (folder, false);
    }
}

struct Shown
{
    Shown()
    {
        browser.setSize (1240, 818);
        browser.open (0);
    }
    ~Shown() { browser.close (false); }

    bool installed = (installPack(), true);
    bench::EditorLook look;
    ui::FakeModel model{ ui::FakeModel::Backing::sceneAndHistory };
    ui::RoomBrowser browser{ model };
};

void searchAsTyped (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown;
    state.counters["rooms"] = static_cast<double> (shown.browser.rows().size());
    const juce::String query ("short bright drum room");
    int typed = 0;
    for (auto _ : state)
    {
        typed = typed % query.length() + 1;
        // What the field's change message runs, without waiting for the message loop.
        shown.browser.searchField().setText (query.substring (0, typed), false);
        shown.browser.refresh (false);
        benchmark::DoNotOptimize (shown.browser.rows().size());
    }
}

void paintBrowser (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    Shown shown;
    auto image = bench::imageFor (shown.browser, scale);
    for (auto _ : state)
    {
        bench::paintAt (shown.browser, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.counters["rows"] = static_cast<double> (shown.browser.rows().size());
    state.SetLabel (bench::scaleLabel (scale));
}
} // namespace

BENCHMARK (searchAsTyped)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintBrowser)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
