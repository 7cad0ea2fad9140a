/*
 * Keeps a render core's mixers in step with the playback regions and scenes it should play, for a
 * track core or a preview core. A rebuild works out what is wanted, builds the missing mixers
 * before it takes the write lock, then holds the lock just to move kept mixers across and swap the
 * maps. Replaced mixers leave in the local map and are destroyed after that lock scope. When
 * nothing has changed, a rebuild merely refreshes the head and tail times, which are atomics.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/RenderCore.h"
#include "core/logging/Logger.h"
#include "rooms/StemMixer.h"

#include <algorithm>
#include <cmath>
#include <set>

// The message thread's side of the render core: one mixer per region, swapped in under the lock.
namespace rev
{
namespace
{
constexpr std::uint32_t idleMs = 500;
constexpr int roomWaitBudgetMs = 600;

/** Every playback region the document holds now, so that stale keys are never dereferenced. */
std::set<const ara::PlaybackRegion*> liveRegions (const ara::Document& document)
{
    std::set<const ara::PlaybackRegion*> live;
    for (auto* source : document.getAudioSources())
        for (auto* modification : source->getAudioModifications())
            for (auto* region : modification->getPlaybackRegions())
                live.insert (region);
    return live;
}

// Infinity, NaN and negative times become 0, so -0.5 gives 0 while 1.5 stays 1.5. The finiteness
// test must come first, because std::max (NaN, 0.0) returns NaN.
double finiteOrZero (double seconds)
{
    return std::isfinite (seconds) ? std::max (seconds, 0.0) : 0.0;
}

} // namespace

// The mixer is prepared and its times are filled in before the entry is returned, so the swap
// brings in finished entries. The entry points at the scene, which must outlive it.
std::unique_ptr<RenderCore::RegionMixer> RenderCore::makeMixer (ara::PlaybackRegion* region, Scene& scene)
{
    auto entry = std::make_unique<RegionMixer>();
    entry->mixer = std::make_unique<StemMixer> (scene);
    entry->mixer->prepare (sampleRate, maxBlock);
    entry->scene = &scene;
    storeHeadAndTail (region, *entry);
    return entry;
}

// Dereferences the region to reach its controller, so the region must still be alive. The two
// stores are separate and relaxed: a reader may briefly see a new head beside an old tail.
void RenderCore::storeHeadAndTail (ara::PlaybackRegion* region, RegionMixer& entry)
{
    double head = 0.0, tail = 0.0;
    auto& owner = region->getAudioModification().getAudioSource().getDocument().getDocumentController();
    owner.getPlaybackRegionHeadAndTailTime (region, head, tail);
    entry.headSeconds.store (finiteOrZero (head), std::memory_order_relaxed);
    entry.tailSeconds.store (finiteOrZero (tail), std::memory_order_relaxed);
}

void RenderCore::refreshHeadsAndTails()
{
    if (mixers.empty())
        return;
    // A mixer can outlast its region until the next rebuild, so keys are first looked up by
    // address. An entry whose region has gone keeps its last times.
    const auto live = liveRegions (controller.getDocument());
    for (auto& [region, entry] : mixers)
        if (live.count (region) != 0)
            storeHeadAndTail (region, *entry);
}

void RenderCore::rebuildTrackMixers (const std::vector<ara::PlaybackRegion*>& regions)
{
    if (kind() != Kind::track || !prepared.load())
        return;
    std::map<ara::PlaybackRegion*, TrackScene*> tracks;
    std::map<ara::PlaybackRegion*, Scene*> desired;
    for (auto* region : regions)
    {
        auto* track = controller.trackScene (region->getRegionSequence());
        tracks[region] = track;
        // A region without a track is kept with a null scene. It gets no mixer, but the comparison
        // below then sees no change until a scene turns up.
        desired[region] = track != nullptr ? &track->scene : nullptr;
    }
    ReaderMap newReaders;
    if (!isHostFed())
        for (auto* region : regions)
        {
            auto& source = region->getAudioModification().getAudioSource();
            if (readers.count (&source) == 0 && newReaders.count (&source) == 0)
                newReaders.emplace (&source, makeReader (source));
        }
    if (desired == regionScenes && newReaders.empty())
    {
        refreshHeadsAndTails();
        return;
    }

    const auto last = lastBlockMs.load (std::memory_order_relaxed);
    // No block so far, or none for more than 500 ms, counts as idle. The unsigned subtraction
    // stays right when the millisecond counter wraps.
    const bool idle = last == 0 || juce::Time::getMillisecondCounter() - last > idleMs;
    int budgetMs = roomWaitBudgetMs;
    MixerMap fresh;
    std::vector<ara::PlaybackRegion*> reused;
    for (auto& [region, scene] : desired)
    {
        if (scene == nullptr)
            continue;
        const auto before = regionScenes.find (region);
        if (before != regionScenes.end() && before->second == scene && mixers.count (region) != 0)
        {
            reused.push_back (region);
            continue;
        }
        auto entry = makeMixer (region, *scene);
        // Waits happen only while idle and share one 600 ms budget: if the first takes 450 ms, the
        // next may use 150. Once it is spent, further mixers are added without waiting.
        if (idle && budgetMs > 0 && tracks[region]->inherited)
        {
            const auto started = juce::Time::getMillisecondCounter();
            entry->mixer->waitForRooms (budgetMs);
            budgetMs -= static_cast<int> (juce::Time::getMillisecondCounter() - started);
        }
        fresh.emplace (region, std::move (entry));
    }
    const auto created = fresh.size();
    const auto previous = regionScenes.size();
    {
        const RenderLock::ScopedWrite write (controller.renderLock());
        // Extracting moves the map node, so a kept mixer is neither copied nor prepared again.
        for (auto* region : reused)
            fresh.insert (mixers.extract (region));
        std::swap (fresh, mixers);
        readers.merge (newReaders);
    }
    regionScenes = desired;
    for (auto* region : reused)
        storeHeadAndTail (region, *mixers[region]);

    LogFields fields;
    fields.add (stats->number).add (static_cast<std::int64_t> (desired.size())).add (static_cast<std::int64_t> (created));
    fields.add (static_cast<std::int64_t> (reused.size())).add (static_cast<std::int64_t> (previous) - static_cast<std::int64_t> (reused.size()));
    fields.add (roomWaitBudgetMs - budgetMs);
    logEvent (LogCode::trackMixersRebuilt, fields);
    // fresh now holds the mixers of vanished regions and moved tracks: they die here, unlocked.
}

void RenderCore::rebuildSceneMixers (const std::vector<ara::PlaybackRegion*>& regions, Scene* scene)
{
    if (kind() != Kind::preview || !prepared.load())
        return;
    const bool sameScene = scene == mixerScene;
    const bool allThere = std::all_of (regions.begin(), regions.end(), [this] (auto* r)
                                       { return mixers.count (r) != 0; });
    if (sameScene && regions.size() == mixers.size() && allThere)
    {
        refreshHeadsAndTails();
        return;
    }
    MixerMap fresh;
    // A changed scene needs a new mixer for every region, while the same scene needs just the
    // missing ones. A change to null leaves fresh empty, so the swap clears the map.
    if (scene != nullptr)
        for (auto* region : regions)
            if ((!sameScene || mixers.count (region) == 0) && fresh.count (region) == 0)
                fresh.emplace (region, makeMixer (region, *scene));
    {
        const RenderLock::ScopedWrite write (controller.renderLock());
        if (sameScene)
            for (auto* region : regions)
                if (mixers.count (region) != 0 && fresh.count (region) == 0)
                    fresh.insert (mixers.extract (region));
        std::swap (fresh, mixers);
        mixerScene = scene;
    }
    if (sameScene)
        for (auto& [region, entry] : mixers)
            storeHeadAndTail (region, *entry);
}
} // namespace rev
