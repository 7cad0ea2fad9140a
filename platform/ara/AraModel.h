#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rev::ara
{
class Document;
class MusicalContext;
class RegionSequence;
class AudioSource;
class AudioModification;
class PlaybackRegion;
class DocumentControllerSpecialisation;

namespace detail
{
struct SampleAccess;
}

/** The content of an object that a notification says changed: each bit set says that scope
    stayed as it was. samplesOnly (30) means "the audio samples changed, nothing else". */
enum class ContentUpdate : std::uint32_t
{
    everything = 0,
    samplesOnly = 30
};

/** What the host reads for a source's samples. The host's own code: any thread; reads of one
    source never overlap (the reader serialises them). */
class HostAudioAccess
{
public:
    virtual ~HostAudioAccess() = default;

    /** Fills channelCount channels of count samples from sample start; false when the host's read
        failed (the contents are then undefined). */
    virtual bool readAudioSamples (std::int64_t start, int count, float* const* channels, int channelCount) = 0;
};

/** Keeps the listeners of one model object and calls them; a listener removed during a call is
    not called again. Message thread (the thread that edits the document). */
template <typename ListenerType>
class Listened
{
public:
    void addListener (ListenerType* listener) { listeners.add (listener); }
    void removeListener (ListenerType* listener) { listeners.remove (listener); }

    template <typename Callback>
    void notifyListeners (Callback&& callback)
    {
        listeners.call (std::forward<Callback> (callback));
    }

private:
    juce::ListenerList<ListenerType> listeners;
};

struct DocumentProperties
{
    std::optional<juce::String> name;
};

struct MusicalContextProperties
{
    std::optional<juce::String> name;
    int orderIndex = 0;
};

struct RegionSequenceProperties
{
    std::optional<juce::String> name;
    int orderIndex = 0;
    MusicalContext* musicalContext = nullptr;
};

struct AudioSourceProperties
{
    std::optional<juce::String> name;
    juce::String persistentId;
    std::int64_t sampleCount = 0;
    double sampleRate = 44100.0;
    int channelCount = 1;
};

struct AudioModificationProperties
{
    std::optional<juce::String> name;
    juce::String persistentId;
};

struct PlaybackRegionProperties
{
    std::optional<juce::String> name;
    RegionSequence* regionSequence = nullptr;
    double startInModificationTime = 0.0;
    double durationInModificationTime = 0.0;
    double startInPlaybackTime = 0.0;
    double durationInPlaybackTime = 0.0;
};

/** One host musical context (tempo and bars of a song); region sequences name it. Created,
    edited and destroyed by the host through the document controller, message thread. */
class MusicalContext
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void willUpdateMusicalContextProperties (MusicalContext*, const MusicalContextProperties&) {}
        virtual void didUpdateMusicalContextProperties (MusicalContext*) {}
        virtual void willDestroyMusicalContext (MusicalContext*) {}
    };

    MusicalContext (Document& owner, const MusicalContextProperties& initial);
    virtual ~MusicalContext() = default;

    Document& getDocument() const noexcept { return document; }
    const MusicalContextProperties& getProperties() const noexcept { return properties; }

    void addListener (Listener* l) { listeners.addListener (l); }
    void removeListener (Listener* l) { listeners.removeListener (l); }

private:
    friend class DocumentControllerSpecialisation;
    Document& document;
    MusicalContextProperties properties;
    Listened<Listener> listeners;
};

/** One host track: an ordered set of playback regions. Message thread. */
class RegionSequence
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void willUpdateRegionSequenceProperties (RegionSequence*, const RegionSequenceProperties&) {}
        virtual void didUpdateRegionSequenceProperties (RegionSequence*) {}
        virtual void didAddPlaybackRegionToRegionSequence (RegionSequence*, PlaybackRegion*) {}
        virtual void willRemovePlaybackRegionFromRegionSequence (RegionSequence*, PlaybackRegion*) {}
        virtual void willDestroyRegionSequence (RegionSequence*) {}
    };

    RegionSequence (Document& owner, const RegionSequenceProperties& initial);
    virtual ~RegionSequence() = default;

    Document& getDocument() const noexcept { return document; }
    const RegionSequenceProperties& getProperties() const noexcept { return properties; }
    std::optional<juce::String> getName() const { return properties.name; }
    int getOrderIndex() const noexcept { return properties.orderIndex; }
    const std::vector<PlaybackRegion*>& getPlaybackRegions() const noexcept { return regions; }

    void addListener (Listener* l) { listeners.addListener (l); }
    void removeListener (Listener* l) { listeners.removeListener (l); }

private:
    friend class DocumentControllerSpecialisation;
    Document& document;
    RegionSequenceProperties properties;
    std::vector<PlaybackRegion*> regions;
    Listened<Listener> listeners;
};

/** One host audio source (a recorded or imported file in the host's project) with its audio
    modifications. The host reaches it through the document controller on the message thread;
    its samples are read through ARAAudioSourceReader, on any thread, while the host allows it. */
class AudioSource
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void willUpdateAudioSourceProperties (AudioSource*, const AudioSourceProperties&) {}
        virtual void didUpdateAudioSourceProperties (AudioSource*) {}
        virtual void willEnableAudioSourceSamplesAccess (AudioSource*, bool /*enable*/) {}
        virtual void didEnableAudioSourceSamplesAccess (AudioSource*, bool /*enable*/) {}
        virtual void didAddAudioModificationToAudioSource (AudioSource*, AudioModification*) {}
        virtual void willRemoveAudioModificationFromAudioSource (AudioSource*, AudioModification*) {}
        virtual void willDestroyAudioSource (AudioSource*) {}
    };

    AudioSource (Document& owner, const AudioSourceProperties& initial, HostAudioAccess* hostAudio);
    virtual ~AudioSource();

    Document& getDocument() const noexcept { return document; }
    const AudioSourceProperties& getProperties() const noexcept { return properties; }
    std::optional<juce::String> getName() const { return properties.name; }
    const juce::String& getPersistentID() const noexcept { return properties.persistentId; }
    std::int64_t getSampleCount() const noexcept { return properties.sampleCount; }
    double getSampleRate() const noexcept { return properties.sampleRate; }
    int getChannelCount() const noexcept { return properties.channelCount; }
    bool isSampleAccessEnabled() const noexcept;

    std::vector<AudioModification*> getAudioModifications() const;

    /** Content change sent to the host (when asked to) and to the controller's host interface. */
    void notifyContentChanged (ContentUpdate scopes, bool notifyHost);

    void addListener (Listener* l) { listeners.addListener (l); }
    void removeListener (Listener* l) { listeners.removeListener (l); }

private:
    friend class DocumentControllerSpecialisation;
    friend class ARAAudioSourceReader;
    Document& document;
    AudioSourceProperties properties;
    std::vector<std::unique_ptr<AudioModification>> modifications;
    std::shared_ptr<detail::SampleAccess> access;
    Listened<Listener> listeners;
};

/** One clip's edit of an audio source; owns the playback regions that play it. Message thread. */
class AudioModification
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void willUpdateAudioModificationProperties (AudioModification*, const AudioModificationProperties&) {}
        virtual void didUpdateAudioModificationProperties (AudioModification*) {}
        virtual void didAddPlaybackRegionToAudioModification (AudioModification*, PlaybackRegion*) {}
        virtual void willRemovePlaybackRegionFromAudioModification (AudioModification*, PlaybackRegion*) {}
        virtual void willDestroyAudioModification (AudioModification*) {}
    };

    AudioModification (AudioSource& source, const AudioModificationProperties& initial);
    virtual ~AudioModification();

    AudioSource& getAudioSource() const noexcept { return audioSource; }
    const AudioModificationProperties& getProperties() const noexcept { return properties; }
    const juce::String& getPersistentID() const noexcept { return properties.persistentId; }
    std::vector<PlaybackRegion*> getPlaybackRegions() const;

    void notifyContentChanged (ContentUpdate scopes, bool notifyHost);

    void addListener (Listener* l) { listeners.addListener (l); }
    void removeListener (Listener* l) { listeners.removeListener (l); }

private:
    friend class DocumentControllerSpecialisation;
    AudioSource& audioSource;
    AudioModificationProperties properties;
    std::vector<std::unique_ptr<PlaybackRegion>> regions;
    Listened<Listener> listeners;
};

/** One clip on a track: a stretch of an audio modification placed at a playback time. Message
    thread; renderers read its properties on the audio thread only while the document is not
    being edited (the controller's edit lock, held by the message thread across each edit). */
class PlaybackRegion
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void willUpdatePlaybackRegionProperties (PlaybackRegion*, const PlaybackRegionProperties&) {}
        virtual void didUpdatePlaybackRegionProperties (PlaybackRegion*) {}
        virtual void willDestroyPlaybackRegion (PlaybackRegion*) {}
    };

    PlaybackRegion (AudioModification& modification, const PlaybackRegionProperties& initial);
    virtual ~PlaybackRegion() = default;

    AudioModification& getAudioModification() const noexcept { return audioModification; }
    RegionSequence* getRegionSequence() const noexcept { return properties.regionSequence; }
    const PlaybackRegionProperties& getProperties() const noexcept { return properties; }
    double getStartInPlaybackTime() const noexcept { return properties.startInPlaybackTime; }
    double getEndInPlaybackTime() const noexcept { return properties.startInPlaybackTime + properties.durationInPlaybackTime; }

    void notifyContentChanged (ContentUpdate scopes, bool notifyHost);

    void addListener (Listener* l) { listeners.addListener (l); }
    void removeListener (Listener* l) { listeners.removeListener (l); }

private:
    friend class DocumentControllerSpecialisation;
    AudioModification& audioModification;
    PlaybackRegionProperties properties;
    Listened<Listener> listeners;
};

/** The host's document: owns its musical contexts, region sequences and audio sources (which own
    modifications and regions). Message thread. */
class Document
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void willBeginEditing (Document*) {}
        virtual void didEndEditing (Document*) {}
        virtual void willUpdateDocumentProperties (Document*, const DocumentProperties&) {}
        virtual void didUpdateDocumentProperties (Document*) {}
    };

    explicit Document (DocumentControllerSpecialisation& controller);
    ~Document();

    DocumentControllerSpecialisation& getDocumentController() const noexcept { return documentController; }
    const DocumentProperties& getProperties() const noexcept { return properties; }
    std::vector<MusicalContext*> getMusicalContexts() const;
    std::vector<RegionSequence*> getRegionSequences() const;
    std::vector<AudioSource*> getAudioSources() const;

    void addListener (Listener* l) { listeners.addListener (l); }
    void removeListener (Listener* l) { listeners.removeListener (l); }

private:
    friend class DocumentControllerSpecialisation;
    DocumentControllerSpecialisation& documentController;
    DocumentProperties properties;
    std::vector<std::unique_ptr<MusicalContext>> contexts;
    std::vector<std::unique_ptr<RegionSequence>> sequences;
    std::vector<std::unique_ptr<AudioSource>> sources;
    Listened<Listener> listeners;
};

/** The raw pointers of a vector of owned objects, in order. */
template <typename T>
std::vector<T*> pointersOf (const std::vector<std::unique_ptr<T>>& owned)
{
    std::vector<T*> result;
    result.reserve (owned.size());
    for (const auto& object : owned)
        result.push_back (object.get());
    return result;
}
} // namespace rev::ara
