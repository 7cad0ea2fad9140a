// The time to make the whole default room pack (synthesis, decay check, FLAC files, catalogue),
// and one long room on its own.
#include "rooms/tools/RoomPackMaker.h"
#include "rooms/tools/RoomSynthesis.h"

#include <benchmark/benchmark.h>

namespace
{
void makeTheDefaultPack (benchmark::State& state)
{
    const auto folder = juce::File::createTempFile ("corvane-room-pack");
    for (auto _ : state)
    {
        const auto made = rev::makeRoomPack (folder, {});
        if (!made)
            state.SkipWithError (made.error().toRawUTF8());
        state.counters["MB"] = static_cast<double> (made ? made.value().bytes : 0) / 1.0e6;
    }
    folder.deleteRecursively();
}
BENCHMARK (makeTheDefaultPack)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

void synthesiseTheLongestRoom (benchmark::State& state)
{
    const rev::RoomDesign* longest = nullptr;
    for (const auto& design : rev::defaultPackRooms())
        if (longest == nullptr || design.referenceDecaySeconds > longest->referenceDecaySeconds)
            longest = &design;
    for (auto _ : state)
        benchmark::DoNotOptimize (rev::synthesiseRoom (*longest, 1));
}
BENCHMARK (synthesiseTheLongestRoom)->Unit (benchmark::kMillisecond);
} // namespace
