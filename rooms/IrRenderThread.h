#pragma once

#include "core/realtime/SharedService.h"
#include "rooms/IrPartitionShare.h"
#include "rooms/RoomShape.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rev
{
class RoomLibrary;
class Scene;
class StemMixer;
struct ShapedIr;

/** The one process-wide thread "Corvane rooms" that watches every registered stem mixer, renders
    a part's room again when its room or room values, the mixer's rate or the room library change
    (or the mixer asks after a prepare), keeps the 24 most recently used shaped rooms, and hands
    each delivery to the part's lane by one atomic exchange. The deliveries of one shaped room share
    its partition sets (IrPartitionShare), so that mixers following one scene hold one copy. It
    also frees what the audio threads have retired, and offers zeroed tail spectra to the lanes
    that ask for them (at every pass's start and after each mixer it renders for, so within
    idleWaitMs and one room's rendering).

    It lives while someone holds it (SharedServiceHandle<IrRenderThread>): every stem mixer for its
    whole life, and the shared services between mixers; the last holder stops and deletes it. It
    holds what its passes use: the partition share, and the process's room library from the first
    pass that reads it.

    Threads: holding, addMixer, removeMixer and wake from any thread but the audio thread. A pass
    holds passMutex over all mixers and clientsMutex only to copy the list (order: pass, then
    clients). */
class IrRenderThread : private juce::Thread
{
public:
    static constexpr int cacheLimit = 24;
    static constexpr double renderIntervalMs = 25.0;
    static constexpr double sizeIntervalMs = 250.0;
    static constexpr int idleWaitMs = 12;
    /** How long zeroed tail spectra offered and not asked for stay offered. */
    static constexpr uint32_t offerKeepMs = 2000;

    /** The thread, started: what the first holder makes (SharedService calls it). */
    static std::unique_ptr<IrRenderThread> createShared();

    /** Whether the thread exists now (for the shared services and tests). */
    static bool exists();

    void addMixer (StemMixer* mixer);
    /** Returns once no pass works on the mixer. */
    void removeMixer (StemMixer* mixer);
    void wake() { notify(); }

    /** The library rooms are read from, for every render thread of the process; null (the default)
        is the process's library, which the thread then holds. Tests and tools. */
    static void useLibrary (RoomLibrary* library) noexcept;

    /** id + "|value" for each room value with 3 decimals + "@rate" with 1 decimal. */
    static juce::String cacheKey (const juce::String& roomId, const RoomShape& shape, double rate);

    /** Counters since the thread was made: rooms shaped, cache hits, deliveries made. */
    int shapedCount() const noexcept { return shaped.load(); }
    int cacheHitCount() const noexcept { return cacheHits.load(); }
    int deliveryCount() const noexcept { return deliveries.load(); }

    ~IrRenderThread() override;

private:
    struct StopAtExit
    {
        ~StopAtExit();
    };

    struct CacheEntry
    {
        juce::String key;
        std::shared_ptr<const ShapedIr> ir;
    };

    IrRenderThread();
    void run() override;
    /** Offers zeroed tail spectra to each lane that asks for them, and takes back offers no
        longer wanted. */
    void serveHistoryRequests (StemMixer& mixer);
    bool renderMixer (StemMixer& mixer, RoomLibrary& library);
    bool renderPart (StemMixer& mixer, int part, double rate, std::uint32_t preparation, RoomLibrary& library);
    std::shared_ptr<const ShapedIr> shapedRoom (const juce::String& roomId, const RoomShape& shape, double rate, RoomLibrary& library);
    void deliver (StemMixer& mixer, int part, std::shared_ptr<const ShapedIr> ir, double rate, std::int32_t counter, std::uint32_t preparation);
    RoomLibrary& library();

    SharedServiceHandle<IrPartitionShare> partitionShare;
    std::optional<SharedServiceHandle<RoomLibrary>> processLibrary; // this thread only, until destruction
    std::mutex clientsMutex;
    std::vector<StemMixer*> clients; // under clientsMutex
    std::mutex passMutex;
    std::vector<CacheEntry> cache; // this thread only
    std::atomic<int> shaped{ 0 }, cacheHits{ 0 }, deliveries{ 0 };
};

/** The input-history blocks a room of this many samples is given: its partitions, a quarter
    more and 8 blocks to spare. */
int historyBlocksForRoom (int samples) noexcept;

/** The room values of a part's row of the scene. Any thread (single word reads). */
RoomShape roomShapeOf (const Scene& scene, int part) noexcept;
} // namespace rev
