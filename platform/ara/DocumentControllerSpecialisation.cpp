/*
 * Applies the host's edits to the document graph and tells listeners about them. New objects come
 * from the doCreate… hooks, are hooked up to this controller where it listens to their type, and
 * move into a list of their parent, so callers get non-owning pointers. An update notifies
 * listeners while the old properties still stand, assigns the new ones and notifies again; a
 * destroy notifies while the object is whole, then erases it from its owner. Regions are also
 * listed, without ownership, by their sequence. editingDepth counts nested cycles so that
 * listeners hear of the outermost.
 */
#include "platform/ara/DocumentControllerSpecialisation.h"

#include "platform/ara/detail/SampleAccess.h"

#include <algorithm>

namespace rev::ara
{
namespace
{
// Removes the object from its owner's list and thereby deletes it, so the pointer is dangling
// afterwards; an object that isn't in the list is left alone. The others keep their order. With A,
// B and C in the list, erasing B moves C into B's slot, which deletes B at that moment, and the
// emptied last slot is then cut off.
template <typename T>
void eraseOwned (std::vector<std::unique_ptr<T>>& owned, T* object)
{
    owned.erase (std::remove_if (owned.begin(), owned.end(), [object] (const auto& p)
                                 { return p.get() == object; }),
                 owned.end());
}

// Drops the pointer from a non-owning list without deleting what it points to. Every occurrence
// goes, and a pointer that isn't there changes nothing.
template <typename T>
void erasePointer (std::vector<T*>& list, T* object)
{
    list.erase (std::remove (list.begin(), list.end(), object), list.end());
}
} // namespace

// The graph is built before a derived specialisation exists, so a hook called during this step
// would reach the base version and not the override.
DocumentControllerSpecialisation::DocumentControllerSpecialisation (HostNotifications* hostNotifications)
    : notificationsToHost (hostNotifications)
    , graph (std::make_unique<Document> (*this))
{
}

// Dropping the graph doesn't pass through the destroy… methods above the model, so their
// notifications aren't sent from here. By now the derived part is already gone.
DocumentControllerSpecialisation::~DocumentControllerSpecialisation() = default;

// Registers this controller with a new object when the derived class also implements that object
// type's Listener; otherwise the cast gives null and nothing is registered. The cast looks at the
// full runtime type, so it finds an interface that this base class knows nothing about. It runs
// before the object joins its parent, so the controller already hears the notifications that
// follow.
template <typename Object>
void DocumentControllerSpecialisation::listenToNew (Object& object)
{
    if (auto* listener = dynamic_cast<typename Object::Listener*> (this))
        object.addListener (listener);
}

// Calls may nest. Going from 0 to 1 notifies the document's listeners, while going from 1 to 2
// just raises the count.
void DocumentControllerSpecialisation::beginEditing()
{
    // The count rises before the listeners are called, so isHostEditingDocument() is already true
    // inside willBeginEditing.
    if (editingDepth++ == 0)
        graph->listeners.notifyListeners ([this] (Document::Listener& l)
                                          { l.willBeginEditing (graph.get()); });
}

// Closes one level. Two begins need two ends, and the second of them, taking the count from 1 to
// 0, sends didEndEditing.
void DocumentControllerSpecialisation::endEditing()
{
    // An end without a begin is ignored; a negative count would keep the next beginEditing from
    // notifying anyone.
    if (editingDepth == 0)
        return;
    // The count drops first, so isHostEditingDocument() is already false inside didEndEditing.
    if (--editingDepth == 0)
        graph->listeners.notifyListeners ([this] (Document::Listener& l)
                                          { l.didEndEditing (graph.get()); });
}

void DocumentControllerSpecialisation::updateDocumentProperties (const DocumentProperties& properties)
{
    graph->listeners.notifyListeners ([&] (Document::Listener& l)
                                      { l.willUpdateDocumentProperties (graph.get(), properties); });
    // Between the two notifications, so that the first can compare old and new while the second
    // finds the new values in the document.
    graph->properties = properties;
    graph->listeners.notifyListeners ([this] (Document::Listener& l)
                                      { l.didUpdateDocumentProperties (graph.get()); });
}

// The returned pointer stays valid until destroyMusicalContext or the end of the document.
MusicalContext* DocumentControllerSpecialisation::createMusicalContext (const MusicalContextProperties& properties)
{
    // The hook has to return an object, because the result is dereferenced straight away.
    auto context = doCreateMusicalContext (*graph, properties);
    // Taken before the move below, which leaves the unique_ptr empty.
    auto* raw = context.get();
    listenToNew (*raw);
    graph->contexts.push_back (std::move (context));
    return raw;
}

void DocumentControllerSpecialisation::updateMusicalContextProperties (MusicalContext* context, const MusicalContextProperties& properties)
{
    context->listeners.notifyListeners ([&] (MusicalContext::Listener& l)
                                        { l.willUpdateMusicalContextProperties (context, properties); });
    context->properties = properties;
    context->listeners.notifyListeners ([&] (MusicalContext::Listener& l)
                                        { l.didUpdateMusicalContextProperties (context); });
}

// The context must belong to this document and may not be used after the call.
void DocumentControllerSpecialisation::destroyMusicalContext (MusicalContext* context)
{
    context->listeners.notifyListeners ([&] (MusicalContext::Listener& l)
                                        { l.willDestroyMusicalContext (context); });
    eraseOwned (graph->contexts, context);
}

// Follows the same steps as createMusicalContext. The sequence starts with no regions from here;
// they join it through createPlaybackRegion or updatePlaybackRegionProperties.
RegionSequence* DocumentControllerSpecialisation::createRegionSequence (const RegionSequenceProperties& properties)
{
    auto sequence = doCreateRegionSequence (*graph, properties);
    auto* raw = sequence.get();
    listenToNew (*raw);
    graph->sequences.push_back (std::move (sequence));
    return raw;
}

void DocumentControllerSpecialisation::updateRegionSequenceProperties (RegionSequence* sequence, const RegionSequenceProperties& properties)
{
    sequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                         { l.willUpdateRegionSequenceProperties (sequence, properties); });
    sequence->properties = properties;
    sequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                         { l.didUpdateRegionSequenceProperties (sequence); });
}

void DocumentControllerSpecialisation::destroyRegionSequence (RegionSequence* sequence)
{
    // A host destroys a track's regions first; any it left behind lose their track.
    for (auto* region : std::vector<PlaybackRegion*> (sequence->regions))
        region->properties.regionSequence = nullptr;
    // The regions' own links are already cleared at this point, though sequence->regions still
    // lists them. With a null link, a later destroyPlaybackRegion or property update passes over
    // this sequence instead of reaching into freed memory.
    sequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                         { l.willDestroyRegionSequence (sequence); });
    eraseOwned (graph->sequences, sequence);
}

// hostAudio is handed to the hook as it is, so an override has to pass it on to the source it
// makes. Sample access is switched separately, through enableAudioSourceSamplesAccess.
AudioSource* DocumentControllerSpecialisation::createAudioSource (const AudioSourceProperties& properties, HostAudioAccess* hostAudio)
{
    auto source = doCreateAudioSource (*graph, properties, hostAudio);
    auto* raw = source.get();
    listenToNew (*raw);
    graph->sources.push_back (std::move (source));
    return raw;
}

// Changes properties that reader threads may depend on, so the assignment happens under the lock
// shared with them. Listeners are called outside it: std::mutex isn't recursive, and a listener
// that took the same lock would otherwise deadlock.
void DocumentControllerSpecialisation::updateAudioSourceProperties (AudioSource* source, const AudioSourceProperties& properties)
{
    source->listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                       { l.willUpdateAudioSourceProperties (source, properties); });
    // A reference and not a copy, so the comparison has to come before the assignment below
    // overwrites it.
    const auto& old = source->properties;
    // Only the shape of the audio counts. Renaming the source leaves the generation alone, while
    // going from 96000 to 48000 samples raises it by one, even if the rate changes in the same
    // call.
    const bool contentChanged = old.sampleCount != properties.sampleCount || old.sampleRate != properties.sampleRate
                                || old.channelCount != properties.channelCount;
    {
        // Generation and properties change under one lock, so a reader holding it can't see the
        // new generation beside the old length, rate or channel count.
        const std::lock_guard<std::mutex> guard (source->access->lock);
        if (contentChanged)
            ++source->access->contentGeneration;
        source->properties = properties;
    }
    source->listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                       { l.didUpdateAudioSourceProperties (source); });
}

// Needs no editing cycle. Both notifications go out even when the state is already the requested
// one, and they surround the change, so a listener can stop its readers before access goes away or
// start them once it is there.
void DocumentControllerSpecialisation::enableAudioSourceSamplesAccess (AudioSource* source, bool enable)
{
    source->listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                       { l.willEnableAudioSourceSamplesAccess (source, enable); });
    {
        // A reader that holds the lock finishes before the flag changes, and one that takes it
        // later sees the new value.
        const std::lock_guard<std::mutex> guard (source->access->lock);
        source->access->isEnabled = enable;
    }
    source->listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                       { l.didEnableAudioSourceSamplesAccess (source, enable); });
}

void DocumentControllerSpecialisation::destroyAudioSource (AudioSource* source)
{
    // Children go first, while the source they refer to still exists. Each call shrinks
    // source->modifications, so the list walked here has to be separate from it.
    for (auto* modification : source->getAudioModifications())
        destroyAudioModification (modification);
    // The modifications are gone by now, so listeners see a source without children.
    source->listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                       { l.willDestroyAudioSource (source); });
    eraseOwned (graph->sources, source);
}

// The clone is passed to the hook and not used otherwise; it may be null.
AudioModification* DocumentControllerSpecialisation::createAudioModification (AudioSource* source, const AudioModificationProperties& properties,
                                                                              const AudioModification* clone)
{
    auto modification = doCreateAudioModification (*source, properties, clone);
    auto* raw = modification.get();
    listenToNew (*raw);
    // The modification joins the source before the source's listeners hear of it, so they can
    // already find it there.
    source->modifications.push_back (std::move (modification));
    source->listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                       { l.didAddAudioModificationToAudioSource (source, raw); });
    return raw;
}

void DocumentControllerSpecialisation::updateAudioModificationProperties (AudioModification* modification,
                                                                          const AudioModificationProperties& properties)
{
    modification->listeners.notifyListeners ([&] (AudioModification::Listener& l)
                                             { l.willUpdateAudioModificationProperties (modification, properties); });
    modification->properties = properties;
    modification->listeners.notifyListeners ([&] (AudioModification::Listener& l)
                                             { l.didUpdateAudioModificationProperties (modification); });
}

// Works from the leaves up: regions, then the notice to the source, then the modification's own,
// then deletion. destroyAudioSource relies on this for its children.
void DocumentControllerSpecialisation::destroyAudioModification (AudioModification* modification)
{
    for (auto* region : modification->getPlaybackRegions())
        destroyPlaybackRegion (region);
    // Fetched while the modification is alive, because the final erase needs the source's list.
    auto& source = modification->getAudioSource();
    source.listeners.notifyListeners ([&] (AudioSource::Listener& l)
                                      { l.willRemoveAudioModificationFromAudioSource (&source, modification); });
    modification->listeners.notifyListeners ([&] (AudioModification::Listener& l)
                                             { l.willDestroyAudioModification (modification); });
    eraseOwned (source.modifications, modification);
}

// A region has two parents: the modification owns it, and a sequence may list it as well. The
// modification's listeners are told first, before the region appears in the sequence.
PlaybackRegion* DocumentControllerSpecialisation::createPlaybackRegion (AudioModification* modification, const PlaybackRegionProperties& properties)
{
    auto region = doCreatePlaybackRegion (*modification, properties);
    auto* raw = region.get();
    listenToNew (*raw);
    modification->regions.push_back (std::move (region));
    modification->listeners.notifyListeners ([&] (AudioModification::Listener& l)
                                             { l.didAddPlaybackRegionToAudioModification (modification, raw); });
    // A region without a sequence is allowed and is then held by its modification alone.
    if (auto* sequence = properties.regionSequence)
    {
        sequence->regions.push_back (raw);
        sequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                             { l.didAddPlaybackRegionToRegionSequence (sequence, raw); });
    }
    return raw;
}

// Also moves the region between sequences. Going from sequence A to B, the order is: the region's
// will notice, A's removal notice, the new properties, B's addition notice, the region's did
// notice. Going from A to none skips B's step, and going from none to B skips A's.
void DocumentControllerSpecialisation::updatePlaybackRegionProperties (PlaybackRegion* region, const PlaybackRegionProperties& properties)
{
    region->listeners.notifyListeners ([&] (PlaybackRegion::Listener& l)
                                       { l.willUpdatePlaybackRegionProperties (region, properties); });
    // Saved now because the assignment below overwrites it.
    auto* oldSequence = region->properties.regionSequence;
    auto* newSequence = properties.regionSequence;
    // With an unchanged sequence neither branch runs, so the region keeps its place in the list
    // and the sequence's listeners hear nothing.
    if (oldSequence != newSequence && oldSequence != nullptr)
    {
        oldSequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                                { l.willRemovePlaybackRegionFromRegionSequence (oldSequence, region); });
        erasePointer (oldSequence->regions, region);
    }
    // Placed between leaving and joining: the old sequence's listeners still see the region as it
    // was there, and the new one's see it with its new times and link.
    region->properties = properties;
    if (oldSequence != newSequence && newSequence != nullptr)
    {
        newSequence->regions.push_back (region);
        newSequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                                { l.didAddPlaybackRegionToRegionSequence (newSequence, region); });
    }
    region->listeners.notifyListeners ([&] (PlaybackRegion::Listener& l)
                                       { l.didUpdatePlaybackRegionProperties (region); });
}

// Unlinks the region from its sequence first, so no list keeps a pointer to it once the
// modification deletes it.
void DocumentControllerSpecialisation::destroyPlaybackRegion (PlaybackRegion* region)
{
    if (auto* sequence = region->properties.regionSequence)
    {
        sequence->listeners.notifyListeners ([&] (RegionSequence::Listener& l)
                                             { l.willRemovePlaybackRegionFromRegionSequence (sequence, region); });
        erasePointer (sequence->regions, region);
    }
    // Taken before the region is deleted, since the owning list is reached through it.
    auto& modification = region->getAudioModification();
    modification.listeners.notifyListeners ([&] (AudioModification::Listener& l)
                                            { l.willRemovePlaybackRegionFromAudioModification (&modification, region); });
    region->listeners.notifyListeners ([&] (PlaybackRegion::Listener& l)
                                       { l.willDestroyPlaybackRegion (region); });
    eraseOwned (modification.regions, region);
}

// Success needs both the hook's consent and a stream that didn't fail, so a hook that ignores
// write errors can't turn a short archive into a success.
bool DocumentControllerSpecialisation::storeObjectsToArchive (ArchiveWriter& writer, const StoreObjectsFilter* filter)
{
    ARAOutputStream stream (writer);
    // The stream is asked after the hook has run, since a failure can arise in its last write.
    if (filter != nullptr)
        return doStoreObjectsToStream (stream, filter) && !stream.failed();
    // Built on the stack and lent to the hook for this call. Hooks called from here therefore
    // never get a null filter.
    const auto everything = StoreObjectsFilter::everything (*graph);
    return doStoreObjectsToStream (stream, &everything) && !stream.failed();
}

// Restoring changes the model, so it has to happen inside an editing cycle. If the host has one
// open, it is used; otherwise one is opened here and closed again whether the hook succeeds or
// not.
bool DocumentControllerSpecialisation::restoreObjectsFromArchive (ArchiveReader& reader, const RestoreObjectsFilter* filter)
{
    // Remembered before beginEditing, which would make the same question answer differently at the
    // end.
    const bool ownCycle = !isHostEditingDocument();
    if (ownCycle)
        beginEditing();
    ARAInputStream stream (reader);
    // Stands in when the host gives no filter, so the hook gets a filter in both cases.
    const RestoreObjectsFilter identity (*graph);
    const bool ok = doRestoreObjectsFromStream (stream, filter != nullptr ? filter : &identity);
    if (ownCycle)
        endEditing();
    return ok;
}

void DocumentControllerSpecialisation::getPlaybackRegionHeadAndTailTime (const PlaybackRegion* region, double& headSeconds, double& tailSeconds)
{
    // Set before the hook, so one that writes just one of the values, or none, still leaves a
    // defined result.
    headSeconds = 0.0;
    tailSeconds = 0.0;
    doGetPlaybackRegionHeadAndTailTime (region, &headSeconds, &tailSeconds);
}

std::unique_ptr<MusicalContext> DocumentControllerSpecialisation::doCreateMusicalContext (Document& doc, const MusicalContextProperties& properties)
{
    return std::make_unique<MusicalContext> (doc, properties);
}

std::unique_ptr<RegionSequence> DocumentControllerSpecialisation::doCreateRegionSequence (Document& doc, const RegionSequenceProperties& properties)
{
    return std::make_unique<RegionSequence> (doc, properties);
}

std::unique_ptr<AudioSource> DocumentControllerSpecialisation::doCreateAudioSource (Document& doc, const AudioSourceProperties& properties,
                                                                                    HostAudioAccess* hostAudio)
{
    return std::make_unique<AudioSource> (doc, properties, hostAudio);
}

// The base version makes the same object with or without a clone; state of a plug-in's own has to
// be copied by an override.
std::unique_ptr<AudioModification> DocumentControllerSpecialisation::doCreateAudioModification (AudioSource& source,
                                                                                                const AudioModificationProperties& properties,
                                                                                                const AudioModification*)
{
    return std::make_unique<AudioModification> (source, properties);
}

std::unique_ptr<PlaybackRegion> DocumentControllerSpecialisation::doCreatePlaybackRegion (AudioModification& modification,
                                                                                          const PlaybackRegionProperties& properties)
{
    return std::make_unique<PlaybackRegion> (modification, properties);
}

// Ownership passes to the caller; the controller keeps no pointer to the renderer here.
std::unique_ptr<PlaybackRenderer> DocumentControllerSpecialisation::doCreatePlaybackRenderer()
{
    return std::make_unique<PlaybackRenderer>();
}

std::unique_ptr<EditorRenderer> DocumentControllerSpecialisation::doCreateEditorRenderer()
{
    return std::make_unique<EditorRenderer>();
}

// Writes nothing, so the zeros set by getPlaybackRegionHeadAndTailTime stand: no head and no tail.
void DocumentControllerSpecialisation::doGetPlaybackRegionHeadAndTailTime (const PlaybackRegion*, double*, double*)
{
}
} // namespace rev::ara
