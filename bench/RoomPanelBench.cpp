#include "bench/ViewBenchSupport.h"
#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/words/PartControls.h"
#include "rooms/IrRenderThread.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/panels/room/SpacePanel.h"

#include <benchmark/benchmark.h>

// The room panel on the message thread, at 888 x 580 (its size in a 1240 x 818 editor beside the
// parts list) over the default room pack that the build makes for the browser's tests: a paint of
// the whole panel on the Reverb and the EQ sections, and one tick of its 50 ms timer with nothing
// new, with the model's revision moved, and with a value automated.
namespace
{
using namespace rev;

/** The processed song with part 0 in a plate of the pack, shaped as the render thread would, with
    some pre-delay, a part EQ of three bands, shaped transients and a preset name, as the user
    leaves a part after working on it. The library and the preset store are held as the processor
    holds them. */
struct Shown
{
    Shown()
    {
        auto& scene = *song.model.scene();
        scene.setRoomName (0, "Plates/Vocal Plate");
        scene.setParam (0, StemRow::predelay, 40.0f);
        scene.setParam (0, StemRow::decay, 140.0f);
        scene.setParam (0, StemRow::tattack, 30.0f);
        EqBands bands;
        defaultEqBands (bands);
        for (size_t i = 0; i < 3; ++i)
        {
            bands[i].used = true;
            bands[i].freq = 200.0f * static_cast<float> (i * 4 + 1);
            bands[i].gain = 3.0f;
        }
        scene.setEqBands (0, bands, EqSet::part);
        scene.setPresetName (0, "Vocal Plate (User)");
        double rate = 48000.0;
        if (const auto ir = library->roomIr ("Plates/Vocal Plate", rate))
            song.model.values.roomIrs[0] = std::make_shared<const ShapedIr> (shapeRoomIr (*ir, rate, 48000.0, roomShapeOf (scene, 0)));

        panel.setSize (888, 580);
        panel.setStem (0);
        panel.timerCallback();
        panel.getTailCanvas().timerCallback();
    }

    bool installed = (bench::installRoomPack (CORVANE_BENCH_ROOM_PACK), true);
    bench::EditorLook look;
    bench::ShownSong song{ 180.0 };
    const SharedServiceHandle<RoomLibrary> library;
    const SharedServiceHandle<RoomPresetStore> presets;
    ui::SpacePanel panel{ song.model };
};

void paintPanel (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const float scale = bench::scaleOf (state);
    Shown shown;
    shown.panel.showSection (static_cast<int> (state.range (1)));
    auto image = bench::imageFor (shown.panel, scale);
    for (auto _ : state)
    {
        bench::paintAt (shown.panel, image, scale);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.SetLabel (bench::scaleLabel (scale) + (state.range (1) == 0 ? ", EQ" : ", Reverb"));
}

/** Arg 0: nothing new; 1: the revision moves every tick; 2: a reverb value is automated every tick. */
void tickPanel (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Shown shown;
    auto& scene = *shown.song.model.scene();
    float size = 100.0f;
    for (auto _ : state)
    {
        if (state.range (0) == 1)
            shown.song.model.bumpRevision();
        else if (state.range (0) == 2)
        {
            size = size >= 200.0f ? 50.0f : size + 1.0f;
            scene.setParam (0, StemRow::size, size);
        }
        shown.panel.timerCallback();
    }
    state.SetLabel (state.range (0) == 0 ? "nothing new" : state.range (0) == 1 ? "revision moved"
                                                                                : "value automated");
}
} // namespace

BENCHMARK (paintPanel)->Args ({ 10, 2 })->Args ({ 20, 2 })->Args ({ 10, 0 })->Args ({ 20, 0 })->Unit (benchmark::kMicrosecond);
BENCHMARK (tickPanel)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMicrosecond);
