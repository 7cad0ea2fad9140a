#pragma once

#include "platform/ara/AraFactory.h"
#include "platform/ara/AudioProcessorARAExtension.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace rev::ara::testing
{
/** An archive the host keeps in memory; writes can be made to fail once a number of bytes was
    written (the write that would cross it fails). */
class MemoryArchiveWriter : public ArchiveWriter
{
public:
    explicit MemoryArchiveWriter (std::int64_t failAfterBytes = -1)
        : limit (failAfterBytes)
    {
    }

    bool writeBytes (std::int64_t position, const void* data, std::size_t count) override;
    const juce::MemoryBlock& bytes() const noexcept { return block; }

private:
    juce::MemoryBlock block;
    std::int64_t limit = -1;
};

/** An archive read from memory; reads at or past failFromByte fail, as a host read would. */
class MemoryArchiveReader : public ArchiveReader
{
public:
    explicit MemoryArchiveReader (juce::MemoryBlock archive, std::int64_t failFromByte = -1)
        : block (std::move (archive))
        , failFrom (failFromByte)
    {
    }

    std::int64_t getArchiveSize() const override { return static_cast<std::int64_t> (block.getSize()); }
    bool readBytes (std::int64_t position, void* dest, std::size_t count) override;

private:
    juce::MemoryBlock block;
    std::int64_t failFrom = -1;
};

/** A host for the ARA side's tests. It makes a document controller through a factory (with the
    initial editing cycle), builds and edits the document graph inside editing cycles, serves the
    sources' audio from memory (sample access switchable, reads made to fail on demand), creates
    renderers and plays them block by block with a moving play head, real-time or offline, and
    stores and restores archives. It records every content-change notification it receives.

    Threads: whichever thread a test calls it from is the host's message thread; the sources'
    audio may be read from any thread (the failure switch and read counter are atomic). */
class FakeAraHost : public HostNotifications,
                    private HostPlaybackController
{
public:
    explicit FakeAraHost (const Factory& factory, const DocumentProperties& initial = {});
    ~FakeAraHost() override;

    DocumentControllerSpecialisation& controller() const noexcept { return *documentController; }
    template <typename T>
    T& controllerAs() const
    {
        return dynamic_cast<T&> (*documentController);
    }
    Document& document() const noexcept { return documentController->getDocument(); }

    /** Runs the edits inside one editing cycle. */
    void edit (const std::function<void()>& edits);

    MusicalContext* addMusicalContext (const juce::String& name, int order = 0);
    RegionSequence* addRegionSequence (std::optional<juce::String> name, int order, MusicalContext* context = nullptr);
    /** A source whose samples are the buffer's (one channel per buffer channel). */
    AudioSource* addAudioSource (const juce::String& persistentId, juce::AudioBuffer<float> audio, double sampleRate,
                                 bool sampleAccess = true, std::optional<juce::String> name = std::nullopt);
    AudioModification* addAudioModification (AudioSource* source, const juce::String& persistentId,
                                             const AudioModification* clone = nullptr);
    PlaybackRegion* addPlaybackRegion (AudioModification* modification, RegionSequence* sequence, double startInModificationSeconds,
                                       double durationSeconds, double startInPlaybackSeconds);

    void updateRegion (PlaybackRegion* region, const PlaybackRegionProperties& properties);
    /** New audio for a source (its sample count, rate or channels may change). */
    void replaceAudio (AudioSource* source, juce::AudioBuffer<float> audio, double sampleRate);
    void removeRegion (PlaybackRegion* region);
    void removeModification (AudioModification* modification);
    void removeSource (AudioSource* source);
    void removeSequence (RegionSequence* sequence);

    void setSampleAccess (AudioSource* source, bool enable);
    void failReads (AudioSource* source, bool fail);
    /** While held, a read of the source waits (on the reading thread) until it is let go. */
    void holdReads (AudioSource* source, bool hold);
    int readCount (AudioSource* source) const;

    /** Renderers the host owns until it destroys them (or itself). */
    PlaybackRenderer* createPlaybackRenderer();
    EditorRenderer* createEditorRenderer();
    void destroyRenderer (const void* renderer);
    /** An editor view the host owns until it destroys itself; removing a region takes it out of
        every view's selection. */
    EditorView* createEditorView();
    /** The host's editor shows this selection in the view (and tells its listeners). */
    void select (EditorView* view, ViewSelection selection);

    /** Binds a plug-in instance to renderers (and a view) this host made, as a host binds an
        instance to its document; false when the instance was bound before. The host keeps the
        renderers until it destroys them, which a test does only after the instance is gone. */
    static bool bind (AudioProcessorARAExtension& instance, PlaybackRenderer* playback, EditorRenderer* editor,
                      EditorView* view = nullptr);

    /** Plays the renderer over the whole buffer in blocks of blockSize from the play head time,
        after preparing it; a renderer's failed block counts. Returns the number of failed blocks. */
    int play (PlaybackRenderer& renderer, juce::AudioBuffer<float>& output, int blockSize, double sampleRate,
              double startSeconds, bool isNonRealtime);
    int play (EditorRenderer& renderer, juce::AudioBuffer<float>& inOut, int blockSize, double sampleRate,
              double startSeconds, bool isNonRealtime);
    /** Runs in every play after the renderer is prepared and before its first block, as a host's
        pause between the two (a test waits there for what the preparation set going). */
    void whenPrepared (std::function<void()> pause) { afterPrepare = std::move (pause); }

    /** The archive of the document, or none when the store failed. */
    std::optional<juce::MemoryBlock> store (const StoreObjectsFilter* filter = nullptr, std::int64_t failAfterBytes = -1);
    bool restore (const juce::MemoryBlock& archive, const RestoreObjectsFilter* filter = nullptr, std::int64_t failFromByte = -1);

    struct Notification
    {
        const void* object;
        ContentUpdate scopes;
    };
    const std::vector<Notification>& notifications() const noexcept { return received; }
    void clearNotifications() { received.clear(); }

    /** What the plug-in asked of the host's transport, in order. The host offers its transport
        unless a test says otherwise. */
    struct PlaybackRequest
    {
        enum class Kind
        {
            start,
            stop,
            position
        };
        Kind kind;
        double seconds = 0.0;
    };
    const std::vector<PlaybackRequest>& playbackRequests() const noexcept { return requests; }
    void clearPlaybackRequests() { requests.clear(); }
    void offerPlaybackController (bool offer) noexcept { offersTransport = offer; }

    void audioSourceContentChanged (AudioSource* source, ContentUpdate scopes) override { received.push_back ({ source, scopes }); }
    void audioModificationContentChanged (AudioModification* modification, ContentUpdate scopes) override { received.push_back ({ modification, scopes }); }
    void playbackRegionContentChanged (PlaybackRegion* region, ContentUpdate scopes) override { received.push_back ({ region, scopes }); }

    HostPlaybackController* playbackController() override { return offersTransport ? this : nullptr; }

private:
    class MemoryAudio;

    void requestStartPlayback() override { requests.push_back ({ PlaybackRequest::Kind::start }); }
    void requestStopPlayback() override { requests.push_back ({ PlaybackRequest::Kind::stop }); }
    void requestSetPlaybackPosition (double seconds) override { requests.push_back ({ PlaybackRequest::Kind::position, seconds }); }

    MemoryAudio& audioOf (AudioSource* source) const;

    DocumentControllerSpecialisation* documentController = nullptr;
    std::map<const AudioSource*, std::unique_ptr<MemoryAudio>> audio;
    std::vector<std::unique_ptr<PlaybackRenderer>> playbackRenderers;
    std::vector<std::unique_ptr<EditorRenderer>> editorRenderers;
    std::vector<std::unique_ptr<EditorView>> editorViews;
    std::vector<Notification> received;
    std::vector<PlaybackRequest> requests;
    bool offersTransport = true;
    std::function<void()> afterPrepare;
};
} // namespace rev::ara::testing
