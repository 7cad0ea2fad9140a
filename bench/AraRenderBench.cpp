#include "ara/CorvaneDocumentController.h"
#include "ara/CorvaneFactory.h"
#include "ara/RenderCore.h"
#include "ara/tests/RenderCoreTestAccess.h"
#include "bench/BenchSupport.h"
#include "core/scene/Scene.h"
#include "core/settings/SettingsFile.h"
#include "jobs/StemSource.h"
#include "platform/ara/testing/FakeAraHost.h"
#include "rooms/IrRenderThread.h"
#include "rooms/SharedServices.h"
#include "rooms/StemMixer.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <random>
#include <thread>
#include <vector>

// The ARA render core as a host's audio thread runs it: N regions of one processed six-part source
// playing at once, each through its own stem mixer with six 4 s rooms, in the Track shape (each
// region on a track of its own, originals from the result) and the Preview shape (every region on
// one scene, mixed over the host's block). Figures are CPU time of the calling thread: "core%" as a
// share of the audio played, "us/block" per host block. BM_MemoryPerRegion is the heap one more
// region holds once its mixer has its rooms.

namespace
{
using namespace rev;

constexpr double rate = 48000.0;
constexpr double sourceSeconds = 4.0;
constexpr double roomSeconds = 4.0;
const juce::String roomId = bench::BenchRooms::id (roomSeconds);

/** The 4 s room of the benchmarks' pack and a processed six-part source of decaying noise. */
struct BenchWorld
{
    bench::BenchRooms& rooms = bench::BenchRooms::get();
    juce::AudioBuffer<float> original = bench::decayingNoise (rate, sourceSeconds, 99);
    std::shared_ptr<const StemSource> result = bench::writeSixPartResult (rooms.folder.getChildFile ("analysis"), rate, sourceSeconds);

    static BenchWorld& get()
    {
        static BenchWorld world;
        return world;
    }
};

void roomScene (Scene& scene)
{
    scene.resetAll (false);
    for (int p = 0; p < Scene::kParts; ++p)
    {
        scene.setRoomName (p, roomId);
        scene.setParam (p, StemRow::mix, 50.0f);
    }
}

/** A document of N regions of the processed source, each on a track of its own, all playing
    from the host's time 0 (the result and a mask over the whole source published). */
struct BenchDocument
{
    explicit BenchDocument (int regionCount)
        : world (BenchWorld::get())
        , host (*createARAFactory())
    {
        source = dynamic_cast<CorvaneAudioSource*> (host.addAudioSource ("src", world.original, rate));
        auto* clip = host.addAudioModification (source, "clip");
        for (int r = 0; r < regionCount; ++r)
        {
            auto* track = host.addRegionSequence (juce::String ("Track ") + juce::String (r), r);
            roomScene (controller().trackScene (track)->scene);
            regions.push_back (host.addPlaybackRegion (clip, track, 0.0, sourceSeconds, 0.0));
        }
        roomScene (previewScene);
        source->publishResult (world.result);
        auto mask = std::make_shared<ScopeMask>();
        mask->normalise ({ { 0.0, sourceSeconds } });
        source->publishMask (mask);
    }

    CorvaneDocumentController& controller() { return host.controllerAs<CorvaneDocumentController>(); }

    /** A prepared core of the kind with its mixers and their rooms; null when the rooms never came. */
    std::unique_ptr<RenderCore> makeCore (RenderCore::Kind kind, int block)
    {
        auto core = std::make_unique<RenderCore> (controller(), kind);
        core->prepare (regions, rate, block, true);
        if (kind == RenderCore::Kind::track)
            core->rebuildTrackMixers (regions);
        else
            core->rebuildSceneMixers (regions, &previewScene);
        return RenderCoreTestAccess::waitForRooms (*core, 120000) ? std::move (core) : nullptr;
    }

    BenchWorld& world;
    ara::testing::FakeAraHost host;
    CorvaneAudioSource* source = nullptr;
    std::vector<ara::PlaybackRegion*> regions;
    Scene previewScene;
};

// Args: kind (1 preview, 2 track), regions, host block. One iteration plays one second.
void BM_RenderCoreBlock (benchmark::State& state)
{
    const auto kind = static_cast<RenderCore::Kind> (state.range (0));
    const int regionCount = static_cast<int> (state.range (1));
    const int block = static_cast<int> (state.range (2));
    BenchDocument document (regionCount);
    auto core = document.makeCore (kind, block);
    if (core == nullptr)
    {
        state.SkipWithError ("no rooms");
        return;
    }
    juce::AudioBuffer<float> buffer (2, block);
    const int secondBlocks = static_cast<int> (rate) / block;
    const auto loop = static_cast<std::int64_t> ((sourceSeconds - 0.5) * rate);
    std::int64_t position = 0;
    double cpu = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < secondBlocks; ++k)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, document.world.original, c, static_cast<int> (position), block);
            ara::PlayHeadPosition head;
            head.timeInSamples = position;
            head.isPlaying = true;
            const double before = bench::threadCpuSeconds();
            core->processBlock (document.regions, buffer, false, head);
            cpu += bench::threadCpuSeconds() - before;
            position = (position + block) % loop;
            ++blocks;
        }
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    const double audio = static_cast<double> (blocks) * block / rate;
    state.counters["core%"] = 100.0 * cpu / audio;
    state.counters["us/block"] = 1.0e6 * cpu / static_cast<double> (blocks);
    state.counters["us/region/block"] = 1.0e6 * cpu / static_cast<double> (blocks) / regionCount;
    core.reset();
}
BENCHMARK (BM_RenderCoreBlock)
    ->ArgsProduct ({ { 2, 1 }, { 1, 8, 32 }, { 512 } })
    ->Args ({ 2, 8, 128 })
    ->Args ({ 1, 8, 128 })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (2);

// Args: kind, regions. The heap a core's mixers hold with their rooms in place and not playing
// (once the tail spectra offered ahead of playing are taken back), per region (the document and
// the core's own buffers are made before the first figure).
void BM_MemoryPerRegion (benchmark::State& state)
{
    const auto kind = static_cast<RenderCore::Kind> (state.range (0));
    const int regionCount = static_cast<int> (state.range (1));
    double perRegion = 0.0;
    for (auto _ : state)
    {
        BenchDocument document (regionCount);
        auto core = std::make_unique<RenderCore> (document.controller(), kind);
        core->prepare (document.regions, rate, 512, true);
        const auto before = bench::heapInUse();
        if (kind == RenderCore::Kind::track)
            core->rebuildTrackMixers (document.regions);
        else
            core->rebuildSceneMixers (document.regions, &document.previewScene);
        RenderCoreTestAccess::waitForRooms (*core, 120000);
        const auto waitedSince = std::chrono::steady_clock::now();
        for (auto* region : document.regions)
            if (auto* mixer = RenderCoreTestAccess::mixer (*core, region))
                while (mixer->lanesWithTailSpectraOffered() > 0 && std::chrono::steady_clock::now() - waitedSince < std::chrono::seconds (20))
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
        perRegion = static_cast<double> (bench::heapInUse() - before) / regionCount / (1024.0 * 1024.0);
    }
    state.counters["MiB/region"] = perRegion;
    state.counters["MiB for 50"] = 50.0 * perRegion;
}
BENCHMARK (BM_MemoryPerRegion)->ArgsProduct ({ { 2, 1 }, { 1, 8 } })->Unit (benchmark::kMillisecond)->Iterations (1);
} // namespace
