/*
 * Builds and tears down the model tree: a document owns contexts, sequences and sources, a source
 * owns modifications, and a modification owns regions. Children keep plain references to their
 * parents, so a parent has to outlive them. Content notifications climb those references to the
 * document controller and go to its host interface.
 */
#include "platform/ara/AraModel.h"

#include "platform/ara/DocumentControllerSpecialisation.h"
#include "platform/ara/detail/SampleAccess.h"

namespace rev::ara
{
MusicalContext::MusicalContext (Document& owner, const MusicalContextProperties& initial)
    : document (owner)
    , properties (initial)
{
}

RegionSequence::RegionSequence (Document& owner, const RegionSequenceProperties& initial)
    : document (owner)
    , properties (initial)
{
}

AudioSource::AudioSource (Document& owner, const AudioSourceProperties& initial, HostAudioAccess* hostAudio)
    : document (owner)
    , properties (initial)
    , access (std::make_shared<detail::SampleAccess>())
{
    access->host = hostAudio;
}

AudioSource::~AudioSource()
{
    // Regions and modifications go first, while the source they refer to is whole.
    modifications.clear();
    // The access block is shared and can outlive this source. Changing both fields under its lock
    // means that a holder taking the same lock never sees a live source with its host pointer
    // already cleared.
    const std::lock_guard<std::mutex> guard (access->lock);
    access->isAlive = false;
    access->host = nullptr;
}

bool AudioSource::isSampleAccessEnabled() const noexcept
{
    // The answer is a snapshot: access may change as soon as the lock is released.
    const std::lock_guard<std::mutex> guard (access->lock);
    return access->isEnabled;
}

std::vector<AudioModification*> AudioSource::getAudioModifications() const
{
    return pointersOf (modifications);
}

void AudioSource::notifyContentChanged (ContentUpdate scopes, bool notifyHost)
{
    // Without a host interface, or with notifyHost false, the call has no effect; the source's own
    // listeners are not called here in either case.
    if (auto* host = document.getDocumentController().getHostNotifications(); host != nullptr && notifyHost)
        host->audioSourceContentChanged (this, scopes);
}

AudioModification::AudioModification (AudioSource& source, const AudioModificationProperties& initial)
    : audioSource (source)
    , properties (initial)
{
}

AudioModification::~AudioModification()
{
    regions.clear();
}

std::vector<PlaybackRegion*> AudioModification::getPlaybackRegions() const
{
    return pointersOf (regions);
}

void AudioModification::notifyContentChanged (ContentUpdate scopes, bool notifyHost)
{
    if (auto* host = audioSource.getDocument().getDocumentController().getHostNotifications(); host != nullptr && notifyHost)
        host->audioModificationContentChanged (this, scopes);
}

// Construction only stores the properties. The region sequence named in them is not told, so its
// region list has to be filled elsewhere.
PlaybackRegion::PlaybackRegion (AudioModification& modification, const PlaybackRegionProperties& initial)
    : audioModification (modification)
    , properties (initial)
{
}

void PlaybackRegion::notifyContentChanged (ContentUpdate scopes, bool notifyHost)
{
    auto& controller = audioModification.getAudioSource().getDocument().getDocumentController();
    if (auto* host = controller.getHostNotifications(); host != nullptr && notifyHost)
        host->playbackRegionContentChanged (this, scopes);
}

Document::Document (DocumentControllerSpecialisation& controller)
    : documentController (controller)
{
}

Document::~Document()
{
    // Regions go with their sources and point to sequences, which in turn point to contexts, so
    // the objects pointed to go last. A sequence's destructor must not follow its region list,
    // because the regions are gone by then.
    sources.clear();
    sequences.clear();
    contexts.clear();
}

std::vector<MusicalContext*> Document::getMusicalContexts() const
{
    return pointersOf (contexts);
}

std::vector<RegionSequence*> Document::getRegionSequences() const
{
    return pointersOf (sequences);
}

std::vector<AudioSource*> Document::getAudioSources() const
{
    return pointersOf (sources);
}
} // namespace rev::ara
