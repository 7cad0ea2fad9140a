/*
 * Finishes a source once its request has ended. sourceSettled logs the change and, for a fresh
 * result, chooses one room for each part that is present. The same choices then go to the bound
 * processors that cover the source's regions, to the track scenes when whole tracks are rendered,
 * and to the clip scenes. Content notifications come last, after the scenes hold their new values.
 */
#include "ara/CorvaneDocumentController.h"

#include "core/logging/Logger.h"

#include <set>

namespace rev
{
namespace
{
// These values are written to the log as numbers, so renumbering them changes what a logged line
// means.
enum class RoomTarget
{
    processor = 0,
    track = 1,
    clip = 2
};

void logRoomApplied (const CorvaneAudioSource& source, RoomTarget where, int part, const RoomChoice& choice)
{
    LogFields fields (source.serial(), static_cast<int> (where), part, roomToken (choice.room));
    fields.addFloat (choice.mix);
    logEvent (LogCode::roomApplied, fields);
}

/** Every playback region of the source, modification by modification, in order. */
std::vector<ara::PlaybackRegion*> regionsOf (const CorvaneAudioSource& source)
{
    std::vector<ara::PlaybackRegion*> regions;
    for (auto* modification : source.getAudioModifications())
        for (auto* region : modification->getPlaybackRegions())
            regions.push_back (region);
    return regions;
}
} // namespace

// Gives the log a number in place of the room's name: 0 for none, 1 for a room from a file, whose
// path is thus not logged, and otherwise a 32-bit FNV-1a hash. The name "a" gives 3826002220.
std::uint32_t roomToken (const juce::String& room) noexcept
{
    if (room.isEmpty())
        return 0;
    if (room.startsWith ("file:"))
        return 1;
    std::uint32_t hash = 2166136261u;
    for (const auto* p = room.toRawUTF8(); *p != 0; ++p)
    {
        // The cast keeps a byte above 127 from being sign-extended into the upper bits of the
        // hash.
        hash ^= static_cast<std::uint8_t> (*p);
        hash *= 16777619u;
    }
    // 0 and 1 are taken by the cases above, so a hash that lands on them becomes 2.
    return hash <= 1 ? 2 : hash;
}

void CorvaneDocumentController::applyChoice (Scene& scene, int part, const RoomChoice& choice)
{
    // Each setter stores and counts only an effective change, the name under the scene's lock.
    scene.setRoomName (part, choice.room);
    // The mix is held to 0 to 100, so a choice of 130 is stored as 100.
    scene.setParam (part, StemRow::mix, juce::jlimit (0.0f, 100.0f, choice.mix));
    scene.setParam (part, StemRow::origroom, 0.0f);
}

void CorvaneDocumentController::sourceSettled (CorvaneAudioSource& source, bool fresh)
{
    noteChange();
    logEvent (LogCode::sourceChanged, LogFields (source.serial(), fresh ? 1 : 0));
    if (!fresh)
        return;

    if (const auto result = source.result())
    {
        // Chosen once, so processors, tracks and clips agree. A part that is not present keeps an
        // empty slot and is skipped by each of them.
        std::array<std::optional<RoomChoice>, Scene::kParts> choices;
        for (int part = 0; part < Scene::kParts; ++part)
            if (result->isPresent (part))
                choices[static_cast<size_t> (part)] = chooseRoomForStem (result->measuredRoom (part), part, rooms);

        // A processor that covers several regions of the source is set and logged once.
        std::set<AraOwner*> servedProcessors;
        for (auto* region : regionsOf (source))
        {
            for (auto* processor : boundProcessors)
            {
                const auto covered = processor->editorRegions();
                if (std::find (covered.begin(), covered.end(), region) == covered.end())
                    continue;
                if (servedProcessors.insert (processor).second)
                    for (int part = 0; part < Scene::kParts; ++part)
                        if (const auto& choice = choices[static_cast<size_t> (part)])
                        {
                            processor->applyRoom (part, choice->room, choice->mix);
                            logRoomApplied (source, RoomTarget::processor, part, *choice);
                        }
                // The first bound processor that covers a region takes it. If A and B both cover
                // it, B is served only through another region that A does not cover.
                break;
            }
        }

        auto applyAll = [&] (Scene& scene, RoomTarget where)
        {
            for (int part = 0; part < Scene::kParts; ++part)
                if (const auto& choice = choices[static_cast<size_t> (part)])
                {
                    applyChoice (scene, part, *choice);
                    logRoomApplied (source, where, part, *choice);
                }
        };
        if (rendersWholeTracks())
        {
            // Two regions on one track share a scene, which is therefore set once; a region
            // without a sequence is passed over.
            std::set<ara::RegionSequence*> servedTracks;
            for (auto* region : regionsOf (source))
                if (auto* sequence = region->getRegionSequence(); sequence != nullptr && servedTracks.insert (sequence).second)
                    applyAll (trackScene (sequence)->scene, RoomTarget::track);
        }
        for (auto* modification : source.getAudioModifications())
            if (auto* clip = dynamic_cast<CorvaneAudioModification*> (modification))
                applyAll (clip->scene, RoomTarget::clip);
    }

    // This runs for a fresh source even when it has no result.
    for (auto* modification : source.getAudioModifications())
    {
        modification->notifyContentChanged (ara::ContentUpdate::samplesOnly, true);
        for (auto* region : modification->getPlaybackRegions())
            region->notifyContentChanged (ara::ContentUpdate::samplesOnly, true);
    }
}
} // namespace rev
