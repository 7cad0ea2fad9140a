#include "bench/BenchSupport.h"
#include "bench/ZitaPeer.h"
#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/settings/SettingsFile.h"
#include "core/words/PartControls.h"
#include "jobs/StemSource.h"
#include "rooms/IrPartitionShare.h"
#include "rooms/IrRenderThread.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"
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
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The stem mixer as the audio thread runs it: six parts, each with its room, eight room-EQ and
// eight part-EQ bands, the transient shaper and ducking on. Figures are CPU time of the calling
// (audio) thread; "core%" is that time as a share of the audio played, "mean%", "p99%" and
// "worst%" a single call's time as a share of its block's real-time budget. The render thread's
// figures are wall time on its own thread's work (shaping a room and cutting it into partitions).

namespace
{
using namespace rev;

constexpr double sourceSeconds = 4.0;

using bench::BenchRooms;

/** Six parts of seeded noise with their original rooms and a rest, at one rate. */
std::shared_ptr<const StemSource> sixPartSource (double rate)
{
    static std::map<int, std::shared_ptr<const StemSource>> made;
    auto& source = made[static_cast<int> (rate)];
    if (source != nullptr)
        return source;
    source = bench::writeSixPartResult (BenchRooms::get().folder.getChildFile ("source " + juce::String (static_cast<int> (rate))), rate,
                                        sourceSeconds);
    return source;
}

/** Every part with the room, eight bands on both EQs, the shaper and ducking. */
void busyScene (Scene& scene, double roomSeconds)
{
    scene.resetAll (false);
    EqBands bands;
    for (int b = 0; b < kEqBandCount; ++b)
        bands[static_cast<size_t> (b)] = usedEqBand (EqType::bell, 100.0f * static_cast<float> (b + 1) * 1.9f, b % 2 == 0 ? 3.0f : -3.0f, 1.0f, 24);
    for (int p = 0; p < Scene::kParts; ++p)
    {
        scene.setRoomName (p, BenchRooms::id (roomSeconds));
        scene.setParam (p, StemRow::mix, 50.0f);
        scene.setParam (p, StemRow::duck, 50.0f);
        scene.setParam (p, StemRow::tattack, 40.0f);
        scene.setParam (p, StemRow::tsustain, -30.0f);
        scene.setParam (p, StemRow::predelay, 12.0f);
        scene.setEqBands (p, bands, EqSet::room);
        scene.setEqBands (p, bands, EqSet::part);
    }
}

/** Prepares the mixer and waits for its rooms; false, with the case skipped, when they never came. */
bool prepareWithRooms (StemMixer& mixer, double rate, int block, int timeoutMs, benchmark::State& state)
{
    mixer.prepare (rate, block);
    if (mixer.waitForRooms (timeoutMs))
        return true;
    state.SkipWithError ("no rooms");
    return false;
}

// Args: rate, host block, room seconds x 10.
void BM_StemMixerProcess (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    const double roomSeconds = static_cast<double> (state.range (2)) / 10.0;
    BenchRooms::get();
    Scene scene;
    busyScene (scene, roomSeconds);
    StemMixer mixer (scene);
    if (!prepareWithRooms (mixer, rate, block, 60000, state))
        return;
    const auto source = sixPartSource (rate);
    StemMixer::RenderContext rq;
    rq.source = source.get();
    juce::AudioBuffer<float> out (2, block);
    const int secondBlocks = static_cast<int> (rate) / block;
    const std::int64_t loop = source->lengthInSamples() - 2 * block;
    std::int64_t position = 0;
    std::vector<double> calls;
    calls.reserve (static_cast<size_t> (secondBlocks) * 64);
    double cpu = 0.0, audio = 0.0;
    for (auto _ : state)
    {
        for (int k = 0; k < secondBlocks; ++k)
        {
            rq.position = static_cast<double> (position);
            const double before = bench::threadCpuSeconds();
            mixer.process (rq, out, 0, block, nullptr);
            const double spent = bench::threadCpuSeconds() - before;
            calls.push_back (spent);
            cpu += spent;
            position = (position + block) % loop;
        }
        audio += secondBlocks * block / rate;
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    std::sort (calls.begin(), calls.end());
    const double budget = block / rate;
    state.counters["core%"] = 100.0 * cpu / audio;
    state.counters["mean%"] = 100.0 * (cpu / static_cast<double> (calls.size())) / budget;
    state.counters["p99%"] = 100.0 * calls[static_cast<size_t> (0.99 * static_cast<double> (calls.size() - 1))] / budget;
    state.counters["worst%"] = 100.0 * calls.back() / budget;
}
BENCHMARK (BM_StemMixerProcess)
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { 32, 128, 512 }, { 20, 50 } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3);

/** The measured calls of one contender: whole-process CPU per call (so that zita's worker
    threads and our render thread count) as counters with a prefix. Returns core%. */
double reportCalls (benchmark::State& state, std::vector<double>& calls, int block, double rate, const std::string& prefix)
{
    double total = 0.0;
    for (double t : calls)
        total += t;
    const double budget = block / rate;
    std::sort (calls.begin(), calls.end());
    const double mean = total / static_cast<double> (calls.size());
    state.counters[prefix + "core%"] = 100.0 * mean / budget;
    state.counters[prefix + "p99%"] = 100.0 * calls[static_cast<size_t> (0.99 * static_cast<double> (calls.size() - 1))] / budget;
    state.counters[prefix + "worst%"] = 100.0 * calls.back() / budget;
    return 100.0 * mean / budget;
}

// The whole stem mixer (six parts in six 4 s rooms, both EQs, shaper and ducking) beside the
// chain a user could assemble for the same six parts: per part an 8-band biquad EQ and a
// zita-convolver at partition 64 in the same shaped room, summed with the EQ'd part. One run,
// ours first, then the peers; "ours/peers" is the ratio of their whole-process CPU, "load" the
// machine's load average at the end. Args: rate, host block.
void BM_MixerAgainstEqAndZita (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const int block = static_cast<int> (state.range (1));
    constexpr double roomSeconds = 4.0, measuredSeconds = 6.0;
    BenchRooms::get();
    Scene scene;
    busyScene (scene, roomSeconds);
    for (int p = 0; p < Scene::kParts; ++p)
        scene.setParam (p, StemRow::size, 100.0f + static_cast<float> (p));
    StemMixer mixer (scene);
    if (!prepareWithRooms (mixer, rate, block, 120000, state))
        return;
    const auto source = sixPartSource (rate);
    const int warmBlocks = static_cast<int> ((roomSeconds + 0.5) * rate) / block;
    const int measuredBlocks = static_cast<int> (measuredSeconds * rate) / block;
    const std::int64_t loop = source->lengthInSamples() - 2 * block;

    std::vector<bench::BiquadEq::Band> bands;
    for (int b = 0; b < kEqBandCount; ++b)
        bands.push_back ({ 100.0 * (b + 1) * 1.9, b % 2 == 0 ? 3.0 : -3.0, 1.0 });
    struct PeerPart
    {
        std::unique_ptr<bench::BiquadEq> eq;
        std::unique_ptr<bench::ZitaStereo> room;
        juce::AudioBuffer<float> input;
    };
    std::vector<PeerPart> peers (static_cast<size_t> (Scene::kParts));
    const auto inputLength = static_cast<int> (sourceSeconds * rate);
    for (int p = 0; p < Scene::kParts; ++p)
    {
        const auto shaped = mixer.shapedIr (p);
        auto& peer = peers[static_cast<size_t> (p)];
        peer.eq = std::make_unique<bench::BiquadEq> (bands, rate);
        peer.room = std::make_unique<bench::ZitaStereo> (shaped->ir.getArrayOfReadPointers(), shaped->ir.getNumSamples(), block);
        peer.input = bench::decayingNoise (rate, sourceSeconds, static_cast<std::uint32_t> (p + 20));
    }

    std::vector<double> ours (static_cast<size_t> (measuredBlocks)), oursOnThread (ours.size()), theirs (ours.size());
    for (auto _ : state)
    {
        StemMixer::RenderContext rq;
        rq.source = source.get();
        juce::AudioBuffer<float> out (2, block);
        std::int64_t position = 0;
        for (int k = 0; k < warmBlocks + measuredBlocks; ++k)
        {
            rq.position = static_cast<double> (position);
            const double before = bench::processCpuSeconds(), threadBefore = bench::threadCpuSeconds();
            mixer.process (rq, out, 0, block, nullptr);
            if (k >= warmBlocks)
            {
                ours[static_cast<size_t> (k - warmBlocks)] = bench::processCpuSeconds() - before;
                oursOnThread[static_cast<size_t> (k - warmBlocks)] = bench::threadCpuSeconds() - threadBefore;
            }
            position = (position + block) % loop;
        }
        benchmark::DoNotOptimize (out.getReadPointer (0));

        juce::AudioBuffer<float> bus (2, block), part (2, block), send (2, block);
        int at = 0;
        for (int k = 0; k < warmBlocks + measuredBlocks; ++k)
        {
            const double before = bench::processCpuSeconds();
            bus.clear();
            for (auto& peer : peers)
            {
                for (int c = 0; c < 2; ++c)
                    part.copyFrom (c, 0, peer.input, std::min (c, peer.input.getNumChannels() - 1), at, block);
                peer.eq->process (part.getWritePointer (0), part.getWritePointer (1), block);
                send.makeCopyOf (part, true);
                peer.room->process (send.getWritePointer (0), send.getWritePointer (1), block);
                for (int c = 0; c < 2; ++c)
                {
                    bus.addFrom (c, 0, part, c, 0, block);
                    bus.addFrom (c, 0, send, c, 0, block);
                }
            }
            if (k >= warmBlocks)
                theirs[static_cast<size_t> (k - warmBlocks)] = bench::processCpuSeconds() - before;
            at = at + 2 * block > inputLength ? 0 : at + block;
        }
        benchmark::DoNotOptimize (bus.getReadPointer (0));
    }
    const double oursCore = reportCalls (state, ours, block, rate, "ours ");
    // All of a call's work is on the audio thread: its own time is the call's cost, without the
    // process's other threads (the render thread's passes) that run beside it on other cores.
    std::sort (oursOnThread.begin(), oursOnThread.end());
    state.counters["ours thread worst%"] = 100.0 * oursOnThread.back() / (block / rate);
    const double peersCore = reportCalls (state, theirs, block, rate, "peers ");
    state.counters["ours/peers"] = oursCore / peersCore;
    state.counters["load"] = bench::loadAverage();
}
BENCHMARK (BM_MixerAgainstEqAndZita)
    ->ArgsProduct ({ { 48000 }, { 64, 128, 512 } })
    ->Args ({ 44100, 128 })
    ->Args ({ 96000, 32 })
    ->ArgNames ({ "rate", "hostBlock" })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);

// From a room control's change to the block that adopted the new room, the render thread
// shaping the room afresh (a cache miss), while the audio thread plays 128-sample blocks.
void BM_ControlChangeToAdoptedRoom (benchmark::State& state)
{
    const double roomSeconds = static_cast<double> (state.range (0)) / 10.0;
    BenchRooms::get();
    Scene scene;
    busyScene (scene, roomSeconds);
    StemMixer mixer (scene);
    mixer.prepare (48000.0, 128);
    mixer.waitForRooms (60000);
    juce::AudioBuffer<float> out (2, 128);
    StemMixer::RenderContext rq;
    float decay = 100.0f;
    for (auto _ : state)
    {
        decay = decay >= 300.0f ? 60.0f : decay + 7.0f;
        const auto start = std::chrono::steady_clock::now();
        scene.setParam (0, StemRow::decay, decay);
        const auto wanted = scene.roomCounter (0);
        while (mixer.adoptedRoomCounter (0) != wanted)
        {
            mixer.process (rq, out, 0, 128, nullptr);
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        std::this_thread::sleep_for (std::chrono::milliseconds (30)); // past the render throttle
    }
}
BENCHMARK (BM_ControlChangeToAdoptedRoom)->Arg (5)->Arg (20)->Arg (50)->Arg (100)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);

// The render thread's work for one room at 48 kHz: shaping (with a decay change, so the decay is
// reshaped) and cutting it into partitions.
void BM_RenderThreadTimePerRoom (benchmark::State& state)
{
    const double seconds = static_cast<double> (state.range (0)) / 10.0;
    double rate = 0.0;
    const auto room = BenchRooms::get().library->roomIr (BenchRooms::id (seconds), rate);
    RoomShape shape;
    shape.decay = 120.0f;
    for (auto _ : state)
    {
        const ShapedIr shaped = shapeRoomIr (*room, rate, 48000.0, shape);
        RoomState delivery;
        shaped.makePartitions (48000.0, delivery);
        benchmark::DoNotOptimize (delivery.head.get());
    }
}
BENCHMARK (BM_RenderThreadTimePerRoom)->Arg (5)->Arg (20)->Arg (50)->Arg (100)->Unit (benchmark::kMillisecond)->Iterations (3);

// Heap held by one prepared mixer with six parts in one room (its lanes, histories and the
// delivered partitions, and the shaped rooms in the render thread's cache), at 48 and 96 kHz.
void BM_MemoryPerMixer (benchmark::State& state)
{
    const double roomSeconds = static_cast<double> (state.range (0)) / 10.0;
    const double rate = static_cast<double> (state.range (1));
    BenchRooms::get();
    double megabytes = 0.0;
    for (auto _ : state)
    {
        Scene scene;
        busyScene (scene, roomSeconds);
        const auto before = bench::heapInUse();
        auto mixer = std::make_unique<StemMixer> (scene);
        mixer->prepare (rate, 512);
        mixer->waitForRooms (60000);
        megabytes = static_cast<double> (bench::heapInUse() - before) / (1024.0 * 1024.0);
        mixer.reset();
    }
    state.counters["MiB"] = megabytes;
}
BENCHMARK (BM_MemoryPerMixer)->ArgsProduct ({ { 5, 20, 50, 100 }, { 48000, 96000 } })->Unit (benchmark::kMillisecond)->Iterations (1);

/** Six 4 s rooms on one scene, each part at its own Size, so that the six parts hear six
    different shaped rooms. */
void sixRoomScene (Scene& scene)
{
    busyScene (scene, 4.0);
    for (int p = 0; p < Scene::kParts; ++p)
        scene.setParam (p, StemRow::size, 100.0f + static_cast<float> (p));
}

/** Prepares the mixers at 48 kHz, waits for their rooms, and then until the tail spectra offered
    ahead of playing have been taken back, as they are from a region that does not play; false
    when the rooms never came. */
bool prepareIdleMixers (Scene& scene, size_t count, std::vector<std::unique_ptr<StemMixer>>& mixers)
{
    for (size_t i = 0; i < count; ++i)
    {
        mixers.push_back (std::make_unique<StemMixer> (scene));
        mixers.back()->prepare (48000.0, 512);
    }
    for (auto& mixer : mixers)
        if (!mixer->waitForRooms (120000))
            return false;
    const auto waitedSince = std::chrono::steady_clock::now();
    for (auto& mixer : mixers)
        while (mixer->lanesWithTailSpectraOffered() > 0 && std::chrono::steady_clock::now() - waitedSince < std::chrono::seconds (20))
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
    return true;
}

// Args: mixers, sounding mixers. Heap held by N prepared mixers following one scene at 48 kHz
// (the preview mixers of one editor, or one mixer per playback region), each part in the 4 s room
// at its own Size, that do not play; then some of them are fed their song until every lane holds
// its tail's input spectra, as the regions that play at a time do. "idleMiB/mixer" is a mixer
// that does not play (with its share of the partitions and the render thread's rooms),
// "soundingMiB/mixer" one that plays.
void BM_MemoryOfMixersOnOneScene (benchmark::State& state)
{
    const auto mixerCount = static_cast<size_t> (state.range (0));
    const auto soundingCount = static_cast<size_t> (state.range (1));
    BenchRooms::get();
    const auto source = sixPartSource (48000.0);
    double idleMegabytes = 0.0, megabytes = 0.0, partitionMegabytes = 0.0;
    for (auto _ : state)
    {
        Scene scene;
        sixRoomScene (scene);
        const auto before = bench::heapInUse();
        std::vector<std::unique_ptr<StemMixer>> mixers;
        if (!prepareIdleMixers (scene, mixerCount, mixers))
        {
            state.SkipWithError ("no rooms");
            return;
        }
        idleMegabytes = static_cast<double> (bench::heapInUse() - before) / (1024.0 * 1024.0);
        SharedService<IrPartitionShare>::ifExists ([&partitionMegabytes] (const IrPartitionShare& share)
                                                   { partitionMegabytes = static_cast<double> (share.sharedBytes()) / (1024.0 * 1024.0); });
        StemMixer::RenderContext rq;
        rq.source = source.get();
        juce::AudioBuffer<float> out (2, 512);
        for (size_t i = 0; i < soundingCount; ++i)
        {
            auto& mixer = *mixers[i];
            const auto start = std::chrono::steady_clock::now();
            for (std::int64_t position = 0; mixer.lanesHoldingTailSpectra() < StemMixer::partCount; position += 512)
            {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds (20))
                {
                    state.SkipWithError ("the tail spectra never came");
                    return;
                }
                rq.position = static_cast<double> (position % (source->lengthInSamples() - 1024));
                mixer.process (rq, out, 0, 512, nullptr);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        }
        megabytes = static_cast<double> (bench::heapInUse() - before) / (1024.0 * 1024.0);
        mixers.clear();
    }
    state.counters["MiB"] = megabytes;
    state.counters["idleMiB/mixer"] = idleMegabytes / static_cast<double> (mixerCount);
    if (soundingCount > 0)
        state.counters["soundingMiB/mixer"] = (megabytes - idleMegabytes) / static_cast<double> (soundingCount)
                                              + idleMegabytes / static_cast<double> (mixerCount);
    state.counters["sharedPartitionMiB"] = partitionMegabytes;
}
BENCHMARK (BM_MemoryOfMixersOnOneScene)
    ->Args ({ 1, 0 })
    ->Args ({ 8, 0 })
    ->Args ({ 50, 0 })
    ->Args ({ 8, 1 })
    ->Args ({ 50, 4 })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (1);
} // namespace
