#pragma once

#include "platform/ara/AraArchive.h"
#include "platform/ara/AraModel.h"
#include "platform/ara/AraRenderers.h"

#include <memory>

namespace rev::ara
{
/** The host's transport, when the host lets a plug-in drive it: requests that the host carries
    out in its own time. Called on the message thread. */
class HostPlaybackController
{
public:
    virtual ~HostPlaybackController() = default;
    virtual void requestStartPlayback() = 0;
    virtual void requestStopPlayback() = 0;
    virtual void requestSetPlaybackPosition (double timeSeconds) = 0;
};

/** What a document controller tells the host: that an object's content changed, and the host's
    transport when it offers one. Called on the message thread. The fake host of the tests records
    these. */
class HostNotifications
{
public:
    virtual ~HostNotifications() = default;
    virtual void audioSourceContentChanged (AudioSource*, ContentUpdate) {}
    virtual void audioModificationContentChanged (AudioModification*, ContentUpdate) {}
    virtual void playbackRegionContentChanged (PlaybackRegion*, ContentUpdate) {}
    /** The host's transport, or null when the host offers none. */
    virtual HostPlaybackController* playbackController() { return nullptr; }
};

/** One ARA document controller: owns the host's document graph, takes the host's calls and hands
    the plug-in's side its hooks.

    Host calls (public, message thread): the editing cycle (beginEditing … endEditing) and every
    create/update/destroy of a model object inside it, enabling sample access, creating
    renderers, getPlaybackRegionHeadAndTailTime, and storing and restoring archives (on the thread
    the host chooses; a restore outside an editing cycle gets one of its own). Each change reaches
    every listener of the object with its will/did pair; a specialisation that derives from an
    object's Listener interface is registered with every such object it creates.

    A specialisation overrides the do… hooks to make its own model objects, renderers, archive
    and tail times. Objects the document owns are destroyed children first (regions,
    modifications, sources, sequences, contexts) before the specialisation's destructor ends. */
class DocumentControllerSpecialisation
{
public:
    explicit DocumentControllerSpecialisation (HostNotifications* hostNotifications = nullptr);
    virtual ~DocumentControllerSpecialisation();

    DocumentControllerSpecialisation (const DocumentControllerSpecialisation&) = delete;
    DocumentControllerSpecialisation& operator= (const DocumentControllerSpecialisation&) = delete;

    Document& getDocument() noexcept { return *graph; }
    const Document& getDocument() const noexcept { return *graph; }
    bool isHostEditingDocument() const noexcept { return editingDepth > 0; }
    HostNotifications* getHostNotifications() const noexcept { return notificationsToHost; }
    /** The host's transport, or null when the host offers none. */
    HostPlaybackController* getHostPlaybackController() const
    {
        return notificationsToHost != nullptr ? notificationsToHost->playbackController() : nullptr;
    }

    void beginEditing();
    void endEditing();
    void updateDocumentProperties (const DocumentProperties& properties);

    MusicalContext* createMusicalContext (const MusicalContextProperties& properties);
    void updateMusicalContextProperties (MusicalContext* context, const MusicalContextProperties& properties);
    void destroyMusicalContext (MusicalContext* context);

    RegionSequence* createRegionSequence (const RegionSequenceProperties& properties);
    void updateRegionSequenceProperties (RegionSequence* sequence, const RegionSequenceProperties& properties);
    void destroyRegionSequence (RegionSequence* sequence);

    AudioSource* createAudioSource (const AudioSourceProperties& properties, HostAudioAccess* hostAudio);
    void updateAudioSourceProperties (AudioSource* source, const AudioSourceProperties& properties);
    void enableAudioSourceSamplesAccess (AudioSource* source, bool enable);
    void destroyAudioSource (AudioSource* source);

    /** A new modification of the source; with a clone, one that starts as a copy of it. */
    AudioModification* createAudioModification (AudioSource* source, const AudioModificationProperties& properties,
                                                const AudioModification* clone = nullptr);
    void updateAudioModificationProperties (AudioModification* modification, const AudioModificationProperties& properties);
    void destroyAudioModification (AudioModification* modification);

    PlaybackRegion* createPlaybackRegion (AudioModification* modification, const PlaybackRegionProperties& properties);
    void updatePlaybackRegionProperties (PlaybackRegion* region, const PlaybackRegionProperties& properties);
    void destroyPlaybackRegion (PlaybackRegion* region);

    std::unique_ptr<PlaybackRenderer> createPlaybackRenderer() { return doCreatePlaybackRenderer(); }
    std::unique_ptr<EditorRenderer> createEditorRenderer() { return doCreateEditorRenderer(); }

    /** Without a host filter everything is stored; true when every byte reached the host. */
    bool storeObjectsToArchive (ArchiveWriter& writer, const StoreObjectsFilter* filter = nullptr);
    /** Without a host filter archived IDs name the objects that have them now. */
    bool restoreObjectsFromArchive (ArchiveReader& reader, const RestoreObjectsFilter* filter = nullptr);

    void getPlaybackRegionHeadAndTailTime (const PlaybackRegion* region, double& headSeconds, double& tailSeconds);

protected:
    virtual std::unique_ptr<MusicalContext> doCreateMusicalContext (Document& doc, const MusicalContextProperties& properties);
    virtual std::unique_ptr<RegionSequence> doCreateRegionSequence (Document& doc, const RegionSequenceProperties& properties);
    virtual std::unique_ptr<AudioSource> doCreateAudioSource (Document& doc, const AudioSourceProperties& properties,
                                                              HostAudioAccess* hostAudio);
    virtual std::unique_ptr<AudioModification> doCreateAudioModification (AudioSource& source, const AudioModificationProperties& properties,
                                                                          const AudioModification* clone);
    virtual std::unique_ptr<PlaybackRegion> doCreatePlaybackRegion (AudioModification& modification, const PlaybackRegionProperties& properties);
    virtual std::unique_ptr<PlaybackRenderer> doCreatePlaybackRenderer();
    virtual std::unique_ptr<EditorRenderer> doCreateEditorRenderer();
    virtual bool doStoreObjectsToStream (ARAOutputStream&, const StoreObjectsFilter*) { return true; }
    virtual bool doRestoreObjectsFromStream (ARAInputStream&, const RestoreObjectsFilter*) { return true; }
    virtual void doGetPlaybackRegionHeadAndTailTime (const PlaybackRegion*, double* headSeconds, double* tailSeconds);

private:
    template <typename Object>
    void listenToNew (Object& object);

    HostNotifications* notificationsToHost = nullptr;
    std::unique_ptr<Document> graph;
    int editingDepth = 0;
};
} // namespace rev::ara
