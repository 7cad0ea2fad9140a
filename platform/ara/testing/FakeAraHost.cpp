/*
 * Plays the host's part against a real document controller, with audio and archives held in
 * memory. Its methods wrap model changes in an editing cycle, and removals first take the object
 * out of the views and renderers that may refer to it. Audio is kept per source and outlives it,
 * because the source is created with a pointer to it. Reads, writes and archive transfers can be
 * made to fail at a chosen point, and reads can be held. Rendering runs through one block loop
 * shared by both renderer types.
 */
#include "platform/ara/testing/FakeAraHost.h"

#include <mutex>
#include <thread>

namespace rev::ara::testing
{
// Writes may come in any order. Writing 4 bytes at position 10 of an empty block grows it to 14
// bytes, the first ten being zero, and a later write can fill them.
bool MemoryArchiveWriter::writeBytes (std::int64_t position, const void* data, std::size_t count)
{
    const auto end = position + static_cast<std::int64_t> (count);
    // A negative limit means none. The whole write is refused when it would pass the limit: with a
    // limit of 100, 8 bytes at 96 would end at 104 and store nothing, while 4 bytes at 96 fit
    // exactly.
    if (position < 0 || (limit >= 0 && end > limit))
        return false;
    // Grows and never shrinks, so rewriting an earlier part, such as a header, keeps what follows
    // it.
    if (static_cast<std::int64_t> (block.getSize()) < end)
        block.setSize (static_cast<size_t> (end), true);
    block.copyFrom (data, static_cast<int> (position), count);
    return true;
}

bool MemoryArchiveReader::readBytes (std::int64_t position, void* dest, std::size_t count)
{
    // The end is exclusive, so a read up to exactly the archive's size succeeds. A read that
    // touches a byte at or after failFrom fails as a whole and leaves dest untouched; a negative
    // failFrom turns that off.
    const auto end = position + static_cast<std::int64_t> (count);
    if (position < 0 || end > getArchiveSize() || (failFrom >= 0 && end > failFrom))
        return false;
    std::memcpy (dest, static_cast<const char*> (block.getData()) + position, count);
    return true;
}

/** One source's audio, served to readers on any thread. */
class FakeAraHost::MemoryAudio : public HostAudioAccess
{
public:
    explicit MemoryAudio (juce::AudioBuffer<float> samples)
        : buffer (std::move (samples))
    {
    }

    // Fills all the requested channels or returns false without writing to them. The flags are
    // atomic so that a test can switch them while another thread is in here.
    bool readAudioSamples (std::int64_t start, int count, float* const* channels, int channelCount) override
    {
        // Counted before the wait and the checks, so held and failed reads count too, and a test
        // can tell from the count that a held read has arrived.
        reads.fetch_add (1);
        // Waits without the lock, so replace() can still run while a read is held.
        while (holding.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Looked at after the wait, so a read that was held takes the setting in force when it is
        // released.
        if (failing.load())
            return false;
        // Covers the range check and the copy together; otherwise replace() could swap in a
        // shorter buffer between them.
        const std::lock_guard<std::mutex> guard (lock);
        // Asking for fewer channels than the buffer has is fine and gives the first ones; asking
        // for more fails.
        if (start < 0 || count < 0 || start + count > buffer.getNumSamples() || channelCount > buffer.getNumChannels())
            return false;
        for (int c = 0; c < channelCount; ++c)
            std::memcpy (channels[c], buffer.getReadPointer (c, static_cast<int> (start)), sizeof (float) * static_cast<size_t> (count));
        return true;
    }

    void replace (juce::AudioBuffer<float> samples)
    {
        // Waits for a copy in progress, whose source memory would otherwise be freed under it.
        const std::lock_guard<std::mutex> guard (lock);
        buffer = std::move (samples);
    }

    std::atomic<bool> failing{ false };
    std::atomic<bool> holding{ false };
    std::atomic<int> reads{ 0 };

private:
    std::mutex lock;
    juce::AudioBuffer<float> buffer;
};

// ARA is initialised before the controller is created. The host passes itself along to receive the
// controller's notifications.
FakeAraHost::FakeAraHost (const Factory& factory, const DocumentProperties& initial)
{
    factory.initializeARA (factory.highestSupportedApiGeneration);
    documentController = createDocumentController (factory, this, initial);
    jassert (documentController != nullptr);
}

// Takes things down in order of dependence: renderers, model, controller, audio.
FakeAraHost::~FakeAraHost()
{
    // Renderers may point at regions, so they go before the model objects do.
    playbackRenderers.clear();
    editorRenderers.clear();
    // Destroying the sources takes their modifications and regions along, so the sequences have no
    // regions left when their turn comes. Contexts go last because sequences can name one in their
    // properties.
    edit ([this]
          {
              for (auto* source : document().getAudioSources())
                  controller().destroyAudioSource (source);
              for (auto* sequence : document().getRegionSequences())
                  controller().destroyRegionSequence (sequence);
              for (auto* context : document().getMusicalContexts())
                  controller().destroyMusicalContext (context); });
    destroyDocumentController (documentController);
    // Held until the controller is gone, since sources were created with pointers into it.
    audio.clear();
}

// Runs the edits at once, on the calling thread, which is why callers can capture locals by
// reference and read results right after it. Nested calls are fine, as the controller counts its
// cycles.
void FakeAraHost::edit (const std::function<void()>& edits)
{
    controller().beginEditing();
    edits();
    controller().endEditing();
}

MusicalContext* FakeAraHost::addMusicalContext (const juce::String& name, int order)
{
    MusicalContext* context = nullptr;
    edit ([&]
          { context = controller().createMusicalContext ({ name, order }); });
    return context;
}

RegionSequence* FakeAraHost::addRegionSequence (std::optional<juce::String> name, int order, MusicalContext* context)
{
    RegionSequence* sequence = nullptr;
    edit ([&]
          { sequence = controller().createRegionSequence ({ std::move (name), order, context }); });
    return sequence;
}

// Builds the source's properties from the buffer itself, so length and channel count match what
// the reads deliver.
AudioSource* FakeAraHost::addAudioSource (const juce::String& persistentId, juce::AudioBuffer<float> samples, double sampleRate,
                                          bool sampleAccess, std::optional<juce::String> name)
{
    // Has to come before the move below, after which the buffer no longer tells its size.
    const AudioSourceProperties properties{ std::move (name), persistentId, samples.getNumSamples(), sampleRate, samples.getNumChannels() };
    auto memory = std::make_unique<MemoryAudio> (std::move (samples));
    AudioSource* source = nullptr;
    edit ([&]
          { source = controller().createAudioSource (properties, memory.get()); });
    // The pointer given to the controller stays valid, because moving the unique_ptr doesn't move
    // the audio it owns.
    audio[source] = std::move (memory);
    // Comes after the audio is registered, so a listener that reads at once, or a test that calls
    // audioOf, finds it in place.
    if (sampleAccess)
        controller().enableAudioSourceSamplesAccess (source, true);
    return source;
}

AudioModification* FakeAraHost::addAudioModification (AudioSource* source, const juce::String& persistentId, const AudioModification* clone)
{
    AudioModification* modification = nullptr;
    edit ([&]
          { modification = controller().createAudioModification (source, { std::nullopt, persistentId }, clone); });
    return modification;
}

// The same duration serves for modification and playback time, so the region plays unstretched. A
// null sequence gives a region without a track.
PlaybackRegion* FakeAraHost::addPlaybackRegion (AudioModification* modification, RegionSequence* sequence, double startInModificationSeconds,
                                                double durationSeconds, double startInPlaybackSeconds)
{
    PlaybackRegionProperties properties;
    properties.regionSequence = sequence;
    properties.startInModificationTime = startInModificationSeconds;
    properties.durationInModificationTime = durationSeconds;
    properties.startInPlaybackTime = startInPlaybackSeconds;
    properties.durationInPlaybackTime = durationSeconds;
    PlaybackRegion* region = nullptr;
    edit ([&]
          { region = controller().createPlaybackRegion (modification, properties); });
    return region;
}

void FakeAraHost::updateRegion (PlaybackRegion* region, const PlaybackRegionProperties& properties)
{
    edit ([&]
          { controller().updatePlaybackRegionProperties (region, properties); });
}

// Swaps the samples first and then announces the new shape. In between, the source still has its
// old properties, and a read beyond a shorter new buffer fails its range check.
void FakeAraHost::replaceAudio (AudioSource* source, juce::AudioBuffer<float> samples, double sampleRate)
{
    // Starts from a copy, so the name, persistent ID and other properties carry over unchanged.
    auto properties = source->getProperties();
    properties.sampleCount = samples.getNumSamples();
    properties.channelCount = samples.getNumChannels();
    properties.sampleRate = sampleRate;
    audioOf (source).replace (std::move (samples));
    edit ([&]
          { controller().updateAudioSourceProperties (source, properties); });
}

// The region is deleted in the last step, so views and renderers have to let go of it before that.
// They are all asked, whether they hold it or not.
void FakeAraHost::removeRegion (PlaybackRegion* region)
{
    for (auto& view : editorViews)
        view->forgetRegion (region);
    for (auto& renderer : playbackRenderers)
        renderer->removePlaybackRegion (region);
    for (auto& renderer : editorRenderers)
        renderer->removePlaybackRegion (region);
    edit ([&]
          { controller().destroyPlaybackRegion (region); });
}

// Goes through removeRegion for the children; the controller would destroy them too, but without
// telling this host's views and renderers.
void FakeAraHost::removeModification (AudioModification* modification)
{
    for (auto* region : modification->getPlaybackRegions())
        removeRegion (region);
    edit ([&]
          { controller().destroyAudioModification (modification); });
}

// Works downwards in the same way, so that views and renderers let go of every region below the
// source.
void FakeAraHost::removeSource (AudioSource* source)
{
    for (auto* modification : source->getAudioModifications())
        removeModification (modification);
    edit ([&]
          { controller().destroyAudioSource (source); });
    // After the source is destroyed, because until then it may still read through this object. The
    // pointer serves just as a key here and isn't dereferenced.
    audio.erase (source);
}

// Regions still on the sequence aren't removed; the controller clears their link and they stay
// with their modifications.
void FakeAraHost::removeSequence (RegionSequence* sequence)
{
    for (auto& view : editorViews)
        view->forgetSequence (sequence);
    for (auto& renderer : editorRenderers)
        renderer->removeRegionSequence (sequence);
    edit ([&]
          { controller().destroyRegionSequence (sequence); });
}

void FakeAraHost::setSampleAccess (AudioSource* source, bool enable)
{
    controller().enableAudioSourceSamplesAccess (source, enable);
}

// Throws std::out_of_range for a source that this host didn't add or has already removed.
FakeAraHost::MemoryAudio& FakeAraHost::audioOf (AudioSource* source) const
{
    return *audio.at (source);
}

void FakeAraHost::failReads (AudioSource* source, bool fail)
{
    audioOf (source).failing.store (fail);
}

// Reads wait until this is called again with false, so a held source has to be released before its
// reading thread can be joined.
void FakeAraHost::holdReads (AudioSource* source, bool hold)
{
    audioOf (source).holding.store (hold);
}

int FakeAraHost::readCount (AudioSource* source) const
{
    return audioOf (source).reads.load();
}

// The host owns the renderer; the returned pointer is valid until destroyRenderer or the host's
// destruction.
PlaybackRenderer* FakeAraHost::createPlaybackRenderer()
{
    playbackRenderers.push_back (controller().createPlaybackRenderer());
    return playbackRenderers.back().get();
}

EditorRenderer* FakeAraHost::createEditorRenderer()
{
    editorRenderers.push_back (controller().createEditorRenderer());
    return editorRenderers.back().get();
}

// Takes an untyped pointer so that one call serves both kinds of renderer. It has to be the
// address the create method returned; null or an unknown one removes nothing.
void FakeAraHost::destroyRenderer (const void* renderer)
{
    std::erase_if (playbackRenderers, [renderer] (const auto& r)
                   { return r.get() == renderer; });
    std::erase_if (editorRenderers, [renderer] (const auto& r)
                   { return r.get() == renderer; });
}

EditorView* FakeAraHost::createEditorView()
{
    editorViews.push_back (std::make_unique<EditorView> (controller()));
    return editorViews.back().get();
}

void FakeAraHost::select (EditorView* view, ViewSelection selection)
{
    view->notifySelection (selection);
}

bool FakeAraHost::bind (AudioProcessorARAExtension& instance, PlaybackRenderer* playback, EditorRenderer* editor, EditorView* view)
{
    return instance.bindToARA (playback, editor, view);
}

namespace
{
// Renders the buffer in place, block by block, between one prepareToPlay and one releaseResources,
// and returns how many blocks the renderer reported as failed. A failure doesn't stop the run.
// blockSize must be positive, or the loop wouldn't advance.
template <typename Renderer>
int playBlocks (Renderer& renderer, juce::AudioBuffer<float>& buffer, int blockSize, double sampleRate, double startSeconds, bool isNonRealtime,
                const std::function<void()>& afterPrepare)
{
    renderer.prepareToPlay (sampleRate, blockSize, buffer.getNumChannels(), isNonRealtime);
    // Lets a test step in once the renderer is prepared and before its first block.
    if (afterPrepare)
        afterPrepare();
    int failed = 0;
    // Rounded to the nearest sample, so that a product lying just under a whole number doesn't
    // start one sample early; 0.5 seconds at 48000 gives 24000.
    const auto startSample = static_cast<std::int64_t> (std::llround (startSeconds * sampleRate));
    for (int done = 0; done < buffer.getNumSamples(); done += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and then 488.
        const int count = juce::jmin (blockSize, buffer.getNumSamples() - done);
        // Refers to the caller's memory at offset done and copies nothing, so the renderer's
        // output lands in the caller's buffer and its input is what was there.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), done, count);
        PlayHeadPosition position;
        position.timeInSamples = startSample + done;
        // Derived from the sample position and not summed up per block, so the two times agree and
        // no rounding error builds up.
        position.timeInSeconds = static_cast<double> (position.timeInSamples) / sampleRate;
        position.isPlaying = true;
        if (!renderer.processBlock (block, isNonRealtime, position))
            ++failed;
    }
    renderer.releaseResources();
    return failed;
}
} // namespace

int FakeAraHost::play (PlaybackRenderer& renderer, juce::AudioBuffer<float>& output, int blockSize, double sampleRate, double startSeconds,
                       bool isNonRealtime)
{
    return playBlocks (renderer, output, blockSize, sampleRate, startSeconds, isNonRealtime, afterPrepare);
}

int FakeAraHost::play (EditorRenderer& renderer, juce::AudioBuffer<float>& inOut, int blockSize, double sampleRate, double startSeconds,
                       bool isNonRealtime)
{
    return playBlocks (renderer, inOut, blockSize, sampleRate, startSeconds, isNonRealtime, afterPrepare);
}

// Gives the archive's bytes, or nothing when storing failed, even if part of it had been written.
// failAfterBytes becomes the writer's limit, so a test can make the host run out of room at a
// given byte.
std::optional<juce::MemoryBlock> FakeAraHost::store (const StoreObjectsFilter* filter, std::int64_t failAfterBytes)
{
    MemoryArchiveWriter writer (failAfterBytes);
    if (!controller().storeObjectsToArchive (writer, filter))
        return std::nullopt;
    return writer.bytes();
}

// Restores inside this host's own editing cycle, so the controller finds one open and doesn't
// start another. failFromByte makes reads fail that reach that byte.
bool FakeAraHost::restore (const juce::MemoryBlock& archive, const RestoreObjectsFilter* filter, std::int64_t failFromByte)
{
    MemoryArchiveReader reader (archive, failFromByte);
    bool ok = false;
    edit ([&]
          { ok = controller().restoreObjectsFromArchive (reader, filter); });
    return ok;
}
} // namespace rev::ara::testing
