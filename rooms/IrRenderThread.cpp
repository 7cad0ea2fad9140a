#include "rooms/IrRenderThread.h"

#include "rooms/PartitionedConvolver.h"

#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"
#include "rooms/StemMixer.h"
#include "rooms/library/RoomLibrary.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
std::atomic<RoomLibrary*> libraryInUse{ nullptr };

/** value with `decimals` decimals, rounded half away from zero. */
juce::String fixedText (double value, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    const auto scaled = static_cast<long long> (std::llround (std::abs (value) * scale));
    const auto unit = static_cast<long long> (scale);
    juce::String text = (value < 0.0 && scaled != 0) ? "-" : "";
    text << juce::String (scaled / unit) << "." << juce::String (scaled % unit).paddedLeft ('0', decimals);
    return text;
}

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

} // namespace

int historyBlocksForRoom (int samples) noexcept
{
    const int n = (std::max (samples, 0) + IrPartitions::partitionSize - 1) / IrPartitions::partitionSize;
    return std::max (n + n / 4 + 8, 1);
}

RoomShape roomShapeOf (const Scene& scene, int part) noexcept
{
    RoomShape shape;
    shape.size = scene.param (part, StemRow::size);
    shape.decay = scene.param (part, StemRow::decay);
    shape.length = scene.param (part, StemRow::length);
    shape.attack = scene.param (part, StemRow::attack);
    shape.earlylate = scene.param (part, StemRow::earlylate);
    shape.damping = scene.param (part, StemRow::damping);
    shape.lowdecay = scene.param (part, StemRow::lowdecay);
    shape.reverse = scene.param (part, StemRow::reverse) > 0.5f;
    return shape;
}

std::unique_ptr<IrRenderThread> IrRenderThread::createShared()
{
    std::unique_ptr<IrRenderThread> made (new IrRenderThread());
    made->startThread (juce::Thread::Priority::normal);
    return made;
}

bool IrRenderThread::exists()
{
    return SharedService<IrRenderThread>::exists();
}

IrRenderThread::IrRenderThread()
    : juce::Thread ("Corvane rooms")
{
}

IrRenderThread::~IrRenderThread()
{
    stopThread (4000);
    cache.clear();
    clients.clear();
}

void IrRenderThread::addMixer (StemMixer* mixer)
{
    {
        const std::lock_guard<std::mutex> hold (clientsMutex);
        clients.push_back (mixer);
    }
    notify();
}

void IrRenderThread::removeMixer (StemMixer* mixer)
{
    const std::lock_guard<std::mutex> pass (passMutex);
    const std::lock_guard<std::mutex> hold (clientsMutex);
    clients.erase (std::remove (clients.begin(), clients.end(), mixer), clients.end());
}

void IrRenderThread::useLibrary (RoomLibrary* library) noexcept
{
    libraryInUse.store (library, std::memory_order_release);
}

RoomLibrary& IrRenderThread::library()
{
    if (auto* chosen = libraryInUse.load (std::memory_order_acquire))
        return *chosen;
    if (!processLibrary.has_value())
        processLibrary.emplace();
    // Made after the process's settings (which the library is made over), so at exit it is
    // destroyed first: a thread that a static holder keeps is stopped before they go.
    static const StopAtExit stop;
    return **processLibrary;
}

IrRenderThread::StopAtExit::~StopAtExit()
{
    // A holder that outlives static objects keeps the object; its thread stops here.
    SharedService<IrRenderThread>::ifExists ([] (IrRenderThread& thread)
                                             { thread.stopThread (4000); });
}

juce::String IrRenderThread::cacheKey (const juce::String& roomId, const RoomShape& shape, double rate)
{
    juce::String key (roomId);
    for (const double value : { static_cast<double> (shape.size), static_cast<double> (shape.decay), static_cast<double> (shape.length),
                                static_cast<double> (shape.attack), static_cast<double> (shape.earlylate), static_cast<double> (shape.damping),
                                static_cast<double> (shape.lowdecay), shape.reverse ? 1.0 : 0.0 })
        key << "|" << fixedText (value, 3);
    key << "@" << fixedText (rate, 1);
    return key;
}

void IrRenderThread::run()
{
    std::vector<StemMixer*> copy;
    while (!threadShouldExit())
    {
        bool did = false;
        {
            const std::lock_guard<std::mutex> pass (passMutex);
            {
                const std::lock_guard<std::mutex> hold (clientsMutex);
                copy = clients;
            }
            auto& rooms = library();
            // Spectra asked for come first, and again after each mixer's renders: a lane's tail
            // needs them within a third of a second of its input sounding.
            const auto serveAll = [&copy, this]
            {
                for (auto* mixer : copy)
                    serveHistoryRequests (*mixer);
            };
            serveAll();
            for (auto* mixer : copy)
            {
                if (threadShouldExit())
                    break;
                if (renderMixer (*mixer, rooms))
                {
                    did = true;
                    serveAll();
                }
            }
        }
        if (!did)
            wait (idleWaitMs);
    }
}

void IrRenderThread::serveHistoryRequests (StemMixer& mixer)
{
    const double rate = mixer.sampleRate.load (std::memory_order_acquire);
    for (auto& lane : mixer.lanes)
    {
        auto& convolver = lane.convolver;
        if (!convolver.historyRequested())
        {
            // An offer the lane does not take: it went silent or was reset first, or it was
            // offered ahead of a playing that did not come.
            if (convolver.hasOffer() && convolver.offerAgeMs() >= offerKeepMs)
                delete convolver.withdrawOffer();
            continue;
        }
        if (rate <= 0.0 || convolver.hasOffer())
            continue;
        convolver.offerWantedHistory (rate);
        if (!convolver.historyRequested())
            delete convolver.withdrawOffer();
    }
}

bool IrRenderThread::renderMixer (StemMixer& mixer, RoomLibrary& rooms)
{
    mixer.collectRetired();
    auto& book = mixer.book;
    // The request is taken before the rate and preparation are read, so a prepare that comes
    // after this point raises it again for the next pass.
    bool renderAll = mixer.renderAllRequested.exchange (false, std::memory_order_acq_rel);
    const double rate = mixer.sampleRate.load (std::memory_order_acquire);
    const auto preparation = mixer.preparation.load (std::memory_order_acquire);
    if (rate <= 0.0)
    {
        if (renderAll)
            mixer.renderAllRequested.store (true, std::memory_order_release);
        return false;
    }
    if (std::abs (rate - book.lastRate) > 0.5)
    {
        book.lastRate = rate;
        renderAll = true;
    }
    if (const auto generation = rooms.generation(); generation != book.lastLibraryGeneration)
    {
        book.lastLibraryGeneration = generation;
        renderAll = true;
    }
    if (renderAll)
        book.lastRoomCounter.fill (-1);

    bool did = false;
    for (int part = 0; part < StemMixer::partCount; ++part)
        did = renderPart (mixer, part, rate, preparation, rooms) || did;
    return did;
}

bool IrRenderThread::renderPart (StemMixer& mixer, int part, double rate, std::uint32_t preparation, RoomLibrary& rooms)
{
    auto& book = mixer.book;
    const auto p = static_cast<size_t> (part);
    const auto counter = mixer.scene.roomCounter (p);
    if (counter == book.lastRoomCounter[p])
        return false;
    const double now = nowMs();
    if (now - book.lastRenderMs[p] < renderIntervalMs)
        return false;
    const float size = mixer.scene.param (part, StemRow::size);
    const bool sizeMoved = size != book.lastSize[p];
    if (sizeMoved && book.lastSize[p] != 0.0f && now - book.lastSizeChangeMs[p] < sizeIntervalMs)
        return false;

    if (sizeMoved)
    {
        book.lastSize[p] = size;
        book.lastSizeChangeMs[p] = now;
    }
    book.lastRenderMs[p] = now;
    book.lastRoomCounter[p] = counter;

    const auto roomId = mixer.scene.roomName (part);
    const auto shape = roomShapeOf (mixer.scene, part);
    auto ir = roomId.isEmpty() ? nullptr : shapedRoom (roomId, shape, rate, rooms);
    deliver (mixer, part, std::move (ir), rate, counter, preparation);
    return true;
}

std::shared_ptr<const ShapedIr> IrRenderThread::shapedRoom (const juce::String& roomId, const RoomShape& shape, double rate, RoomLibrary& rooms)
{
    const auto key = cacheKey (roomId, shape, rate);
    const auto hit = std::find_if (cache.begin(), cache.end(), [&key] (const CacheEntry& e)
                                   { return e.key == key; });
    if (hit != cache.end())
    {
        std::rotate (cache.begin(), hit, hit + 1);
        ++cacheHits;
        return cache.front().ir;
    }

    double roomRate = 0.0;
    const auto room = rooms.roomIr (roomId, roomRate);
    if (room == nullptr || roomRate <= 0.0)
        return nullptr;
    auto ir = std::make_shared<const ShapedIr> (shapeRoomIr (*room, roomRate, rate, shape));
    ++shaped;
    cache.insert (cache.begin(), { key, ir });
    if (cache.size() > static_cast<size_t> (cacheLimit))
        cache.resize (static_cast<size_t> (cacheLimit));
    return ir;
}

void IrRenderThread::deliver (StemMixer& mixer, int part, std::shared_ptr<const ShapedIr> ir, double rate, std::int32_t counter,
                              std::uint32_t preparation)
{
    auto& lane = mixer.lanes[static_cast<size_t> (part)];
    auto state = std::make_unique<RoomState>();
    state->sampleRate = rate;
    state->roomCounter = counter;
    state->preparation = preparation;
    state->empty = ir == nullptr;
    if (ir != nullptr)
    {
        partitionShare->fill (ir, rate, *state, &lane.convolver);
        state->irLength = ir->ir.getNumSamples();
        const int needed = (state->irLength + IrPartitions::partitionSize - 1) / IrPartitions::partitionSize;
        if (lane.convolver.wantedHistoryCapacity() < needed)
            lane.convolver.wantHistoryCapacity (historyBlocksForRoom (state->irLength));
        // A lane that holds tail spectra gets larger ones with a longer room; one that holds none
        // asks when its input sounds.
        const int held = lane.convolver.historyCapacity();
        if (held > 0 && held < needed)
            state->history = std::make_unique<SpectrumHistory> (historyBlocksForRoom (state->irLength), tailPartitionBlocks (rate));
    }
    // The shaped room is published before the delivery, so that a lane that adopted a room finds
    // it (or a later one) there.
    {
        const SpinLock::ScopedLock hold (mixer.shapedIrLock);
        std::swap (mixer.shapedIrs[static_cast<size_t> (part)], ir);
    }
    // ir now holds the previous room, released here outside the lock.

    // A state the audio thread had not taken yet is freed here, with all it owns.
    std::unique_ptr<RoomState> superseded (lane.pendingRoom.exchange (state.release(), std::memory_order_acq_rel));
    ++deliveries;
}
} // namespace rev
