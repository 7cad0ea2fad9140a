#include "bench/ViewBenchSupport.h"
#include "core/settings/SettingsFile.h"
#include "rooms/library/RoomPack.h"
#include "ui/views/browser/RoomBrowser.h"

#include <benchmark/benchmark.h>

// The room browser on the message thread over the whole default room pack (the one the build makes
// for the browser's tests): a search as the user types one more letter into the query, over the pack
// alone and over the pack with 1000 imported rooms, its timer tick, and a paint of the open browser,
// at 1240 x 818.
namespace
{
using namespace rev;

/** 1000 short impulse responses of decaying noise in the private home, listed as imported (their
    first search analyses them once; later ones read the library's cache). */
void listThousandImportedRooms()
{
    static const bool listed = []
    {
        const auto folder = juce::File (juce::String (bench::privateHome().path())).getChildFile ("Imported rooms");
        folder.createDirectory();
        const char* const words[] = { "plate", "hall", "drum room", "chamber", "spring", "cave", "booth", "church" };
        juce::StringArray ids;
        for (int i = 0; i < 1000; ++i)
        {
            const auto file = folder.getChildFile ("Take " + juce::String (i).paddedLeft ('0', 4) + " " + words[i % 8] + ".wav");
            bench::writeAudio (file, bench::decayingNoise (48000.0, 0.05 + 0.001 * (i % 50), static_cast<std::uint32_t> (i + 1)),
                               48000.0, juce::WavAudioFormat(), 16);
            ids.add ("file:" + file.getFullPathName());
        }
        SettingsFile::instance().setValue ("importedIrs", ids.joinIntoString ("\n"));
        return true;
    }();
    juce::ignoreUnused (listed);
}

struct Shown
{
    Shown()
    {
        browser.setSize (1240, 818);
        browser.open (0);
    }
    ~Shown() { browser.close (false); }

    bool installed = (bench::installRoomPack (CORVANE_BENCH_ROOM_PACK), true);
    bench::EditorLook look;
    ui::FakeModel model{ ui::FakeModel::Backing::sceneAndHistory };
    ui::RoomBrowser browser{ model };
};

void searchAsTyped (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (state.range (0) > 0)
        listThousandImportedRooms();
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
    state.SetLabel (state.range (0) > 0 ? "pack and 1000 imported" : "pack");
}

/** The open browser's timer tick, with nothing moved, and with the model's revision moving at every
    tick (as while the song plays and the host automates a part), which repaints the rows. */
void tickOpen (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown;
    const bool moving = state.range (0) > 0;
    for (auto _ : state)
    {
        if (moving)
            shown.model.bumpRevision();
        shown.browser.timerCallback();
    }
    state.SetLabel (moving ? "revision moving" : "idle");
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

// The pack alone first: the imported rooms stay listed once they are.
BENCHMARK (searchAsTyped)->Arg (0)->Arg (1000)->Unit (benchmark::kMicrosecond);
BENCHMARK (tickOpen)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (paintBrowser)->Arg (10)->Arg (20)->Unit (benchmark::kMicrosecond);
