// The audio thread's share of Live mode: RealtimeDereverb::process for one block with the hop
// thread serving the rings (an identity model of the default framing), beside copying the same
// samples into the four outputs, which is what it should cost.
#include "bench/MachineLoad.h"
#include "live/RealtimeDereverb.h"
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"
#include "native/src/tools/LiveModelMaker.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace
{
/** An identity rt.cvm in a private machine-wide data folder of this run. */
void installIdentityModel()
{
    static const bool installed = []
    {
        char folder[] = "/tmp/corvane-live-bench-XXXXXX";
        if (::mkdtemp (folder) == nullptr)
            return false;
        ::setenv ("XDG_DATA_DIRS", folder, 1);
        std::filesystem::create_directories (rvb::modelsFolder());
        rvb::LiveModelShape shape;
        shape.layers = 1;
        rvb::writeModelFile (rvb::liveModelPath(), rvb::makeLiveIdentityModel (shape));
        return true;
    }();
    (void) installed;
}

void liveBlock (benchmark::State& state)
{
    installIdentityModel();
    const int block = static_cast<int> (state.range (0));
    rev::RealtimeDereverb dereverb;
    if (!dereverb.loadModel().wasOk())
        return state.SkipWithError ("the identity model did not load");
    dereverb.prepare (48000.0, block);
    std::vector<float> in (static_cast<size_t> (block), 0.1f), out[4];
    for (auto& o : out)
        o.resize (static_cast<size_t> (block));
    for (auto _ : state)
    {
        dereverb.process (in.data(), in.data(), block, out[0].data(), out[1].data(), out[2].data(), out[3].data(), false);
        benchmark::DoNotOptimize (out[2].data());
        // Real time would leave the hop thread the rest of the block's duration: let it catch up
        // now and then, so that the rings stay in their normal state.
        if (dereverb.queuedInputSamples() > 16384)
        {
            state.PauseTiming();
            while (dereverb.queuedInputSamples() > 0)
                std::this_thread::yield();
            state.ResumeTiming();
        }
    }
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel ("process, 48 kHz");
}

void copyBlock (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    std::vector<float> in (static_cast<size_t> (block), 0.1f), out[4];
    for (auto& o : out)
        o.resize (static_cast<size_t> (block));
    for (auto _ : state)
    {
        for (auto& o : out)
            std::copy (in.begin(), in.end(), o.begin());
        benchmark::DoNotOptimize (out[3].data());
        benchmark::ClobberMemory();
    }
    state.counters["load"] = rev::bench::loadAverage();
    state.SetLabel ("four copies of the block");
}
} // namespace

BENCHMARK (liveBlock)->Arg (64)->Arg (512)->Arg (4096)->Iterations (3000);
BENCHMARK (copyBlock)->Arg (64)->Arg (512)->Arg (4096);
