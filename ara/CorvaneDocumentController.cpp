/*
 * Builds the model objects of one ARA document and holds the state shared by the host, the editor
 * and the renderers. The listening setters store their value first and raise the change counter
 * second, so a reader that sees the new count also sees the value. Cancelling a source or clearing
 * its failure leads to settleState, which derives the state from the audio copy and result at
 * hand. Track scenes are made on first request, from a legacy entry or a track that shares a clip,
 * while tail queries only look them up.
 */
#include "ara/CorvaneDocumentController.h"

#include "core/logging/Logger.h"
#include "rooms/library/LibraryRoomChoices.h"

#include <set>

namespace rev
{
namespace
{
constexpr std::uint32_t freshPositionMs = 500;
constexpr double maximumTailSeconds = 20.0;
// Serves twice: as the decay of a room whose own is unknown, and as the whole tail of a track that
// has no scene yet.
constexpr double unknownRoomRt60 = 4.0;
constexpr double trackTailExtraSeconds = 0.25;
} // namespace

bool isSameRequest (const AnalysisOptions& a, const AnalysisOptions& b) noexcept
{
    if (a.single != b.single || a.strength != b.strength)
        return false;
    // A single request compares its one stem; otherwise only the low six bits of the mask count,
    // so masks 65 and 1 are the same request (65 & 63 = 1).
    return a.single ? a.stem == b.stem : (a.stems & 63u) == (b.stems & 63u);
}

// The emplace runs while `rooms` is being initialised, so processRoomChoices must stay declared
// before `rooms`; the other way round, the optional would be used before its construction.
CorvaneDocumentController::CorvaneDocumentController (ara::HostNotifications* host, RoomChoiceLibrary* roomLibrary)
    : ara::DocumentControllerSpecialisation (host)
    , rooms (roomLibrary != nullptr ? *roomLibrary : *processRoomChoices.emplace())
{
    getDocument().addListener (this);
}

CorvaneDocumentController::~CorvaneDocumentController()
{
    // The flag is shared storage, so a holder of the pointer can still read it once the controller
    // is gone.
    alive->store (false);
    stopTimer();
    getDocument().removeListener (this);
    // A controller destroyed in the middle of a host edit cycle still holds the write lock and
    // must give it back.
    if (editingHoldsRenderLock)
        renderingLock.exitWrite();
    // From here weak references yield null, so a read posted by didEnableAudioSourceSamplesAccess
    // does nothing.
    masterReference.clear();
}

void CorvaneDocumentController::setDefaultOptions (const AnalysisOptions& options)
{
    {
        // The inner scope frees the spin lock before the change is counted, keeping it held for
        // the copy alone.
        const SpinLock::ScopedLock sl (optionsLock);
        defaults = options;
    }
    noteChange();
}

AnalysisOptions CorvaneDocumentController::defaultOptions() const
{
    const SpinLock::ScopedLock sl (optionsLock);
    return defaults;
}

std::optional<HostPosition> CorvaneDocumentController::freshHostPosition() const
{
    const auto now = juce::Time::getMillisecondCounter();
    for (const auto& slot : hostPositions)
    {
        const auto position = slot.read();
        // A zero stamp counts as no report. The unsigned difference survives the counter's wrap:
        // now 100 and stamp 4294967196 give an age of 200 ms, which is fresh.
        if (position.has_value() && position->stampMs != 0 && static_cast<std::uint32_t> (now - position->stampMs) < freshPositionMs)
            return position;
    }
    return std::nullopt;
}

void CorvaneDocumentController::noteHostPosition (PositionReporter reporter, double seconds, bool playing) noexcept
{
    const auto slot = reporter == PositionReporter::editorRenderer ? 0u : 1u;
    hostPositions[slot].write (seconds, playing, juce::Time::getMillisecondCounter());
}

void CorvaneDocumentController::setComparing (bool compare) noexcept
{
    comparing.store (compare, std::memory_order_relaxed);
    noteChange();
}

void CorvaneDocumentController::setOutputGainDb (float gainDb) noexcept
{
    outputGain.store (gainDb, std::memory_order_relaxed);
    noteChange();
}

void CorvaneDocumentController::setOriginalTrimDb (float trimDb) noexcept
{
    originalTrim.store (trimDb, std::memory_order_relaxed);
    noteChange();
}

void CorvaneDocumentController::setLimiterOn (bool on) noexcept
{
    limiterOn.store (on, std::memory_order_relaxed);
    noteChange();
}

void CorvaneDocumentController::lowerLimiterGain (float gain) noexcept
{
    auto stored = limiterGain.load (std::memory_order_relaxed);
    // A failed exchange reloads `stored`, so the test repeats against the newest value and stops
    // once another thread has gone lower. With the meter at 2, racing gains of 0.8 and 0.5 leave
    // 0.5 in either order.
    while (stored > gain && !limiterGain.compare_exchange_weak (stored, gain, std::memory_order_relaxed))
    {
    }
}

std::unique_ptr<ara::AudioSource> CorvaneDocumentController::doCreateAudioSource (ara::Document& doc, const ara::AudioSourceProperties& properties,
                                                                                  ara::HostAudioAccess* hostAudio)
{
    return std::make_unique<CorvaneAudioSource> (doc, properties, hostAudio);
}

std::unique_ptr<ara::AudioModification> CorvaneDocumentController::doCreateAudioModification (ara::AudioSource& source,
                                                                                              const ara::AudioModificationProperties& properties,
                                                                                              const ara::AudioModification* clone)
{
    auto modification = std::make_unique<CorvaneAudioModification> (source, properties);
    // A clone starts with its original's settings; a new clip, for which the cast gives null,
    // starts from a reset scene.
    if (const auto* original = dynamic_cast<const CorvaneAudioModification*> (clone))
        modification->scene.copyFrom (original->scene);
    else
        modification->scene.resetAll (true);
    return modification;
}

void CorvaneDocumentController::settleState (CorvaneAudioSource& source)
{
    // Both are needed: a copy without a result, or a result without its copy, settles as empty.
    const bool ready = source.hasSourceWav() && source.result() != nullptr;
    source.exchangeState (ready ? CorvaneAudioSource::State::ready : CorvaneAudioSource::State::empty);
}

void CorvaneDocumentController::cancelSource (CorvaneAudioSource* source)
{
    if (source == nullptr)
        return;
    source->stopWork();
    source->setJobFolder ({});
    source->dropStretches();
    // Only interrupted work is settled again. A failed source stays failed with its error, which
    // clearFailure or resetSource removes.
    const auto state = source->state();
    if (state == CorvaneAudioSource::State::reading || state == CorvaneAudioSource::State::processing)
        settleState (*source);
    source->endRead();
    noteChange();
}

void CorvaneDocumentController::clearFailure (CorvaneAudioSource* source)
{
    if (source == nullptr || source->state() != CorvaneAudioSource::State::failed)
        return;
    source->clearError();
    settleState (*source);
    noteChange();
}

void CorvaneDocumentController::resetSource (CorvaneAudioSource* source)
{
    if (source == nullptr)
        return;
    // Work stops first, before the pieces, options and result that belong to it are replaced.
    cancelSource (source);
    source->setPieces ({});
    // These are the built-in defaults, not the document's own from defaultOptions.
    source->setOptions (AnalysisOptions{});
    source->clearError();
    source->publishMask (std::make_shared<ScopeMask>());
    const bool hasWav = source->hasSourceWav();
    std::shared_ptr<const StemSource> original;
    if (hasWav)
        if (auto opened = StemSource::openOriginal (source->sourceWav()))
            original = opened.value();
    // The unprocessed copy becomes the result again; without a copy on disk, null is published.
    source->publishResult (std::move (original));
    source->exchangeState (hasWav ? CorvaneAudioSource::State::ready : CorvaneAudioSource::State::empty);
    noteChange();
    for (auto* modification : source->getAudioModifications())
    {
        modification->notifyContentChanged (ara::ContentUpdate::samplesOnly, true);
        for (auto* region : modification->getPlaybackRegions())
            region->notifyContentChanged (ara::ContentUpdate::samplesOnly, true);
    }
}

// Takes the maximum over the parts, not the sum, and gives 0 when no part qualifies. With a 2 s
// room, low decay 150, decay 120, size 50, length 100 and predelay 20, the stretch is 1.5 * 1.2 =
// 1.8 and the tail 1.8 * 1 + 0.02 = 1.82 s.
double CorvaneDocumentController::longestRoomTail (const Scene& scene)
{
    double longest = 0.0;
    for (int part = 0; part < Scene::kParts; ++part)
    {
        const auto room = scene.roomName (part);
        if (room.isEmpty() || scene.param (part, StemRow::mute) > 0.5f)
            continue;
        const auto known = rooms.roomRt60 (room);
        const double rt60 = known.has_value() && *known > 0.0f ? static_cast<double> (*known) : unknownRoomRt60;
        const double lowDecay = scene.param (part, StemRow::lowdecay);
        const double decay = scene.param (part, StemRow::decay);
        // Both floors at 1 keep the estimate from shrinking: low decay 100 with decay 50 gives
        // 0.5, which is raised to 1.
        const double stretch = std::max (1.0, std::max (1.0, lowDecay / 100.0) * decay / 100.0);
        const double tail = stretch * (scene.param (part, StemRow::size) / 100.0 * rt60) * scene.param (part, StemRow::length) / 100.0
                            + scene.param (part, StemRow::predelay) / 1000.0;
        longest = std::max (longest, tail);
    }
    return std::min (longest, maximumTailSeconds);
}

void CorvaneDocumentController::doGetPlaybackRegionHeadAndTailTime (const ara::PlaybackRegion* region, double* headSeconds, double* tailSeconds)
{
    *headSeconds = 0.0;
    // Bound processors take precedence over the track mode: one shared tail then answers for
    // whichever region is asked about.
    if (boundCount.load() >= 1)
    {
        *tailSeconds = sharedTailSeconds.load();
        return;
    }
    if (rendersWholeTracks())
    {
        // The lookup must not create: trackScene would make a scene and could use up a legacy
        // entry just because the host asked for a tail.
        auto* track = trackSceneIfAny (region->getRegionSequence());
        *tailSeconds = track != nullptr ? longestRoomTail (track->scene) + trackTailExtraSeconds : unknownRoomRt60;
        return;
    }
    const auto* clip = dynamic_cast<const CorvaneAudioModification*> (&region->getAudioModification());
    *tailSeconds = clip != nullptr ? longestRoomTail (clip->scene) : 0.0;
}

TrackScene* CorvaneDocumentController::trackScene (ara::RegionSequence* sequence)
{
    if (sequence == nullptr)
        return nullptr;
    const juce::ScopedLock sl (trackLock);
    // Indexing inserts a null entry for a new sequence, which the next step fills under the same
    // lock.
    auto& entry = trackScenes[sequence];
    if (entry == nullptr)
    {
        entry = std::make_unique<TrackScene>();
        entry->scene.resetAll (true);
        // The legacy entry has priority over a sharing track. When neither applies, the reset
        // scene stands.
        if (!takeLegacyTrackScene (sequence, *entry))
            copySharingTrackScene (sequence, *entry);
    }
    return entry.get();
}

TrackScene* CorvaneDocumentController::trackSceneIfAny (ara::RegionSequence* sequence)
{
    const juce::ScopedLock sl (trackLock);
    const auto found = trackScenes.find (sequence);
    return found != trackScenes.end() ? found->second.get() : nullptr;
}

void CorvaneDocumentController::addLegacyTrack (LegacyTrackScene legacy)
{
    const juce::ScopedLock sl (trackLock);
    legacyTracks.push_back (std::move (legacy));
}

namespace
{
/** The legacy entry that a track claims: most shared clip IDs, else its one namesake, else its
    order index; -1 when none. */
int legacyMatch (const std::vector<LegacyTrackScene>& legacy, const ara::RegionSequence& sequence, int& idCount)
{
    // One ID is added per region, so a clip placed twice on the track counts twice towards its
    // legacy entry.
    juce::StringArray ids;
    for (auto* region : sequence.getPlaybackRegions())
        ids.add (region->getAudioModification().getPersistentID());
    int best = -1;
    idCount = 0;
    for (size_t i = 0; i < legacy.size(); ++i)
    {
        int count = 0;
        for (const auto& id : ids)
            count += legacy[i].clipIds.contains (id) ? 1 : 0;
        // The strict comparison rules out entries that share nothing and lets the earlier one win
        // a tie: counts 1, 3, 3 choose index 1.
        if (count > idCount)
        {
            idCount = count;
            best = static_cast<int> (i);
        }
    }
    if (best >= 0)
        return best;
    if (const auto name = sequence.getName(); name.has_value() && name->isNotEmpty())
    {
        int named = -1, matches = 0;
        for (size_t i = 0; i < legacy.size(); ++i)
            if (legacy[i].name == *name && ++matches == 1)
                named = static_cast<int> (i);
        // A name shared by several entries is ambiguous and decides nothing; the order index is
        // tried instead.
        if (matches == 1)
            return named;
    }
    for (size_t i = 0; i < legacy.size(); ++i)
        if (legacy[i].order == sequence.getOrderIndex())
            return static_cast<int> (i);
    return -1;
}
} // namespace

// The caller holds trackLock, as legacyTracks is searched and changed here without locking.
bool CorvaneDocumentController::takeLegacyTrackScene (ara::RegionSequence* sequence, TrackScene& track)
{
    if (sequence == nullptr || legacyTracks.empty())
        return false;
    int idCount = 0;
    const int winner = legacyMatch (legacyTracks, *sequence, idCount);
    if (winner < 0)
        return false;
    // An entry whose stored scene is invalid is still claimed and removed; the track then keeps
    // its reset scene and no sharing track is tried.
    if (const auto& stored = legacyTracks[static_cast<size_t> (winner)].scene; stored.isValid())
        track.scene.readTree (stored);
    logEvent (LogCode::trackSceneAdopted, LogFields (idCount));
    // Erasing keeps a second track from claiming the same entry. It also shifts later indices, so
    // a winner must not be kept across calls.
    legacyTracks.erase (legacyTracks.begin() + winner);
    return true;
}

// Call with trackLock held. The first other track in the document's order that has a scene and
// plays one of this track's clips is copied.
bool CorvaneDocumentController::copySharingTrackScene (ara::RegionSequence* sequence, TrackScene& track)
{
    if (sequence == nullptr)
        return false;
    std::set<const ara::AudioModification*> clips;
    for (auto* region : sequence->getPlaybackRegions())
        clips.insert (&region->getAudioModification());
    if (clips.empty())
        return false;
    for (auto* other : getDocument().getRegionSequences())
    {
        const auto found = trackScenes.find (other);
        // trackScene has already put this sequence in the map, so the track must be kept from
        // matching itself.
        if (other == sequence || found == trackScenes.end() || found->second == nullptr || found->second.get() == &track)
            continue;
        for (auto* region : other->getPlaybackRegions())
        {
            if (clips.count (&region->getAudioModification()) == 0)
                continue;
            track.scene.readTree (found->second->scene.writeTree());
            track.inherited = true;
            // The -1 tells a copied scene from a claimed legacy one, which logs its count of
            // shared clip IDs, 0 or more.
            logEvent (LogCode::trackSceneAdopted, LogFields (-1));
            return true;
        }
    }
    return false;
}

void CorvaneDocumentController::willDestroyRegionSequence (ara::RegionSequence* sequence)
{
    const juce::ScopedLock sl (trackLock);
    const auto found = trackScenes.find (sequence);
    if (found == trackScenes.end())
        return;
    // Moving the pointer keeps the scene at its address, so pointers handed out by trackScene
    // outlive the erased entry.
    if (found->second != nullptr)
        retiredTrackScenes.push_back (std::move (found->second));
    trackScenes.erase (found);
}

void CorvaneDocumentController::didEnableAudioSourceSamplesAccess (ara::AudioSource*, bool enable)
{
    if (!enable)
        return;
    // The message runs after this callback has returned, by when the controller may be gone; hence
    // the weak reference.
    juce::WeakReference<CorvaneDocumentController> weak (this);
    juce::MessageManager::callAsync ([weak]
                                     {
                                         if (auto* controller = weak.get())
                                             controller->ensureRead (false); });
}

} // namespace rev
