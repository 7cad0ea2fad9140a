#include "bench/ViewBenchSupport.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"
#include "ui/editor/window/CorvaneEditor.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/shell/testing/PlayingSong.h"
#include "ui/shell/testing/StubProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <malloc.h>
#include <time.h>

// The whole editor window over a FakeModel showing a processed six-part song in the standalone
// workflow, with the default room pack installed (the one the build makes for the browser's tests)
// and the process's room library held, as the processor holds it: opening it (construction to the
// first paint of the whole window at 1240 x 818), the message thread's cost of an open, idle editor
// on the desktop with every timer running, its cost while the song plays, and the memory an open
// editor takes.
namespace
{
using namespace rev;

std::unique_ptr<ui::FakeModel> songModel()
{
    auto model = std::make_unique<ui::FakeModel> (ui::FakeModel::Backing::sceneAndHistory);
    model->values.source.state = ui::SourceState::State::processed;
    model->values.source.result = ui::testing::sixPartSong (180.0);
    model->values.usesProcessPanel = true;
    model->values.hasTransport = true;
    return model;
}

std::unique_ptr<CorvaneEditor> openEditor (juce::AudioProcessor& processor)
{
    EditorServices services;
    services.pageAddress = {};
    return std::make_unique<CorvaneEditor> (processor, songModel(), EditorHost{}, std::move (services));
}

/** What the processor holds for the editor's whole life: the room library. */
struct Held
{
    bool installed = (bench::installRoomPack (CORVANE_BENCH_ROOM_PACK), true);
    SharedServiceHandle<RoomLibrary> library;
};

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + static_cast<double> (t.tv_nsec) * 1e-9;
}

void openToFirstPaint (benchmark::State& state)
{
    Held held;
    ui::testing::StubProcessor processor;
    juce::Image image (juce::Image::ARGB, CorvaneEditor::contentWidth, CorvaneEditor::contentHeight, true);
    for (auto _ : state)
    {
        auto editor = openEditor (processor);
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        }
        state.PauseTiming();
        editor.reset();
        state.ResumeTiming();
    }
}
BENCHMARK (openToFirstPaint)->Unit (benchmark::kMillisecond);

/** One iteration is one second of the message loop, as JUCE's dispatch loop runs it (it sleeps
    1 ms whenever the queue is empty): with no editor (argument 0, the loop's own cost, to subtract),
    with an open editor off the desktop (1: the editor's 200 ms timer, the timeline's and the parts
    list's 33 ms timers), and on the desktop (2: also whatever they repaint). Reports the message
    thread's CPU time as a share of one core. */
void idleSecond (benchmark::State& state)
{
    Held held;
    ui::testing::StubProcessor processor;
    const auto shape = state.range (0);
    std::unique_ptr<CorvaneEditor> editor;
    if (shape > 0)
        editor = openEditor (processor);
    if (shape > 1)
    {
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500); // settles after the first paint
    double cpu = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        cpu += threadCpuSeconds() - start;
    }
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / static_cast<double> (state.iterations());
    if (shape > 1)
        editor->removeFromDesktop();
}
BENCHMARK (idleSecond)->Arg (0)->Arg (1)->Arg (2)->Iterations (5)->Unit (benchmark::kMillisecond);

/** The audio side while the song plays, run on the message thread because the FakeModel is
    message-thread only: every 10 ms it moves the playhead, the meters and the scope on by the time
    that passed. It keeps its own CPU time, so the benchmark can tell the editor's share from it
    (on the real audio side this is one atomic exchange per value and costs the message thread
    nothing). */
class Player : private juce::Timer
{
public:
    explicit Player (ui::FakeModel& model)
        : song (model)
    {
        startTimer (10);
    }
    ~Player() override { stopTimer(); }

    double cpuSeconds = 0.0;

private:
    void timerCallback() override
    {
        const double start = threadCpuSeconds();
        const double now = juce::Time::getMillisecondCounterHiRes();
        song.advance ((now - lastMs) / 1000.0);
        lastMs = now;
        cpuSeconds += threadCpuSeconds() - start;
    }

    ui::testing::PlayingSong song;
    double lastMs = juce::Time::getMillisecondCounterHiRes();
};

/** One iteration is one second of the message loop with the editor on the desktop at 1240 x 818
    (scale 1.0) while the six-part song plays: the playhead, the parts' meters and the scope move,
    and the room panel shows the vocals' EQ, whose analyser measures the scope's signal (argument 1),
    or, to tell the analyser's share, its Reverb section (0). Reports the message thread's CPU time
    against the wall time as a share of one core: all of it, the player's part (the stand-in for
    the audio side) and the editor's (the rest). */
void playingSecond (benchmark::State& state)
{
    Held held;
    ui::testing::StubProcessor processor;
    auto editor = openEditor (processor);
    auto& model = dynamic_cast<ui::FakeModel&> (editor->model());
    auto& panel = dynamic_cast<ui::SpacePanel&> (editor->content().roomPanel());
    panel.showSection (state.range (0) == 1 ? ui::SpacePanel::eqSection : ui::SpacePanel::reverbSection);
    editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
    editor->setVisible (true);
    Player player (model);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500); // settles after the first paint
    double cpu = 0.0, wall = 0.0;
    const double playerBefore = player.cpuSeconds;
    const double playheadBefore = model.values.playheadSeconds;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1000);
        wall += std::chrono::duration<double> (std::chrono::steady_clock::now() - wallStart).count();
        cpu += threadCpuSeconds() - start;
    }
    const double playerCpu = player.cpuSeconds - playerBefore;
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["player_percent_of_core"] = 100.0 * playerCpu / wall;
    state.counters["editor_percent_of_core"] = 100.0 * (cpu - playerCpu) / wall;
    // That the song played and the analyser measured it, not only that the loop ran.
    state.counters["playhead_moved_s"] = model.values.playheadSeconds - playheadBefore;
    state.counters["analyser_top_db"] = panel.getEqView (1).analyser().highestDisplay();
    editor->removeFromDesktop();
}
BENCHMARK (playingSecond)->Arg (1)->Arg (0)->Iterations (5)->Unit (benchmark::kMillisecond);

/** One timer callback of an open editor's own timers, called directly: the editor's (argument 0),
    the timeline's (1) and the parts list's (2). */
void timerTick (benchmark::State& state)
{
    Held held;
    ui::testing::StubProcessor processor;
    auto editor = openEditor (processor);
    const auto which = state.range (0);
    for (auto _ : state)
    {
        if (which == 0)
            editor->tick();
        else if (which == 1)
            editor->content().timeline().tick();
        else
            editor->content().partsList().tick();
    }
}
BENCHMARK (timerTick)->Arg (0)->Arg (1)->Arg (2);

/** The heap and resident memory that opening one editor (built and painted once) adds, in MiB;
    the first editor of the process, which also decodes the brand images and loads the fonts. */
void openEditorMemory (benchmark::State& state)
{
    Held held;
    ui::testing::StubProcessor processor;
    const auto residentBytes = []
    {
        juce::FileInputStream statm (juce::File ("/proc/self/statm"));
        const auto fields = juce::StringArray::fromTokens (statm.readEntireStreamAsString(), " ", "");
        return fields[1].getLargeIntValue() * static_cast<juce::int64> (sysconf (_SC_PAGESIZE));
    };
    double heapMiB = 0.0, residentMiB = 0.0;
    for (auto _ : state)
    {
        const auto heapBefore = mallinfo2().uordblks;
        const auto residentBefore = residentBytes();
        auto editor = openEditor (processor);
        juce::Image image (juce::Image::ARGB, CorvaneEditor::contentWidth, CorvaneEditor::contentHeight, true);
        {
            juce::Graphics g (image);
            editor->paintEntireComponent (g, false);
        }
        image = {};
        heapMiB = static_cast<double> (mallinfo2().uordblks - heapBefore) / (1024.0 * 1024.0);
        residentMiB = static_cast<double> (residentBytes() - residentBefore) / (1024.0 * 1024.0);
        editor.reset();
    }
    state.counters["heap_MiB"] = heapMiB;
    state.counters["resident_MiB"] = residentMiB;
}
BENCHMARK (openEditorMemory)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace
