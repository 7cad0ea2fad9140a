/*
 * Sets a render core up on the message thread and takes each host block on the audio thread as far
 * as its chunks. Buffers and readers are built first, and the maps are swapped under the write
 * side of the controller's render lock; processBlock tries once for the read side and gives the
 * block up when that fails. A block that passes is measured, then cut by renderBlock into pieces
 * no longer than maxBlock, which go to renderChunk one after another.
 */
#include "ara/RenderCore.h"

#include "ara/CorvaneDocumentController.h"
#include "ara/detail/ReadAheadReader.h"
#include "core/logging/Logger.h"
#include "rooms/StemMixer.h"

#include <algorithm>
#include <optional>

namespace rev
{
namespace
{
constexpr int readThreadStopMs = 2000;
constexpr double bufferedSeconds = 2.0;
constexpr int bufferedBlocks = 4;

std::atomic<std::int32_t> nextCoreNumber{ 1 };

/** Audio thread only writes these fields, so a load and a store raise them. */
template <typename T>
void raise (std::atomic<T>& field, T value) noexcept
{
    if (value > field.load (std::memory_order_relaxed))
        field.store (value, std::memory_order_relaxed);
}

// minBlock starts at noBlockYet, far above a real block length, so the first block lowers it.
template <typename T>
void lower (std::atomic<T>& field, T value) noexcept
{
    if (value < field.load (std::memory_order_relaxed))
        field.store (value, std::memory_order_relaxed);
}

void logPrepare (const RenderStats& stats, RenderCore::Kind kind, const std::vector<ara::PlaybackRegion*>& regions, double rate,
                 int maxBlock, bool buffered)
{
    LogFields fields;
    fields.add (stats.number).add (static_cast<std::int32_t> (kind)).addFloat (rate).add (maxBlock).add (buffered ? 1 : 0);
    fields.add (static_cast<std::int64_t> (regions.size()));
    logEvent (LogCode::renderCorePrepared, fields);
    for (const auto* region : regions)
    {
        const auto& audio = region->getAudioModification().getAudioSource();
        // Null for a source of another class, which is logged with serial 0.
        const auto* ours = dynamic_cast<const CorvaneAudioSource*> (&audio);
        const auto& properties = region->getProperties();
        LogFields line;
        line.add (stats.number).addFloat (properties.startInPlaybackTime).addFloat (properties.durationInPlaybackTime);
        line.addFloat (properties.startInModificationTime).add (ours != nullptr ? ours->serial() : 0);
        line.addFloat (audio.getSampleRate()).add (audio.getChannelCount());
        writeLogLine (formatLogLine (LogCode::renderCoreRegion, line, {}));
    }
}
} // namespace

AraReadThread::AraReadThread()
    : juce::TimeSliceThread ("Corvane ARA reader")
{
}

AraReadThread::~AraReadThread()
{
    stopThread (readThreadStopMs);
}

std::unique_ptr<AraReadThread> AraReadThread::createShared()
{
    auto made = std::make_unique<AraReadThread>();
    made->startThread (juce::Thread::Priority::high);
    return made;
}

RenderCore::RenderCore (CorvaneDocumentController& owner, Kind initialKind)
    : controller (owner)
    , currentKind (initialKind)
    , stats (std::make_shared<RenderStats> (nextCoreNumber.fetch_add (1)))
{
    controller.watchStats (stats);
}

// Members are destroyed in reverse order of declaration, so readThread would go before readers if
// the map were not emptied here first.
RenderCore::~RenderCore()
{
    // The readers go before the reader thread they are registered with.
    release();
}

void RenderCore::prepare (const std::vector<ara::PlaybackRegion*>& regions, double rate, int maxBlockSize, bool isBuffered)
{
    logPrepare (*stats, kind(), regions, rate, maxBlockSize, isBuffered);
    sampleRate = rate;
    // At least 1, because renderBlock advances by this length and would loop forever on 0.
    maxBlock = std::max (1, maxBlockSize);
    buffered = isBuffered;

    for (auto* buffer : { &scratch, &processed, &silence, &hostInput })
    {
        buffer->setSize (2, maxBlock);
        buffer->clear();
    }
    // Holds the source samples behind one chunk: up to eight per output sample, plus the
    // neighbours the interpolation reads. A maxBlock of 512 gives 4112.
    originalScratch.setSize (2, 8 * maxBlock + 16);
    originalScratch.clear();
    coverage.assign (static_cast<size_t> (maxBlock), 0.0f);
    maskSum.assign (static_cast<size_t> (maxBlock), 0.0f);
    regionMask.assign (static_cast<size_t> (maxBlock), 0.0f);
    for (auto* smoother : { &compareFade, &outputGain, &originalTrim })
        smoother->reset (sampleRate, 0.03);
    // Jumps straight to the document's settings, so the first block does not ramp in from old
    // values.
    setSmootherTargets (true);

    // Only a core that reads the host itself needs readers: preview adds no originals and a
    // host-fed core takes them from the block. The kind and the host-fed flag therefore have to be
    // set before prepare.
    ReaderMap made;
    if (kind() != Kind::preview && !isHostFed())
        for (auto* region : regions)
        {
            auto& source = region->getAudioModification().getAudioSource();
            // Regions that share a source share its one reader.
            if (made.find (&source) == made.end())
                made.emplace (&source, makeReader (source));
        }

    // After the swap these hold what the core used before, and they are destroyed when the
    // function returns. That keeps the freeing of mixers and readers outside the lock, so a block
    // can miss the lock only for the length of two swaps.
    MixerMap oldMixers;
    ReaderMap oldReaders = std::move (made);
    {
        const RenderLock::ScopedWrite write (controller.renderLock());
        std::swap (oldMixers, mixers);
        std::swap (oldReaders, readers);
    }
    mixerScene = nullptr;
    regionScenes.clear();
    tailSamples = 0;
    // No real position matches -1, so the first host-fed block counts as a jump and resets the
    // mixers.
    expectedPosition = -1;
    prepared.store (true);
}

void RenderCore::release()
{
    MixerMap oldMixers;
    ReaderMap oldReaders;
    {
        // Clearing prepared under the same lock as the maps means a block that holds a read sees
        // either the whole prepared core or none of it.
        const RenderLock::ScopedWrite write (controller.renderLock());
        std::swap (oldMixers, mixers);
        std::swap (oldReaders, readers);
        prepared.store (false);
    }
    mixerScene = nullptr;
    regionScenes.clear();
}

std::unique_ptr<juce::AudioFormatReader> RenderCore::makeReader (ara::AudioSource& source)
{
    auto plain = std::make_unique<ara::ARAAudioSourceReader> (source);
    if (!buffered)
        return plain;
    // At 48000 Hz with blocks of 512 this is the larger of 2048 and 96000, so two seconds; the
    // block term wins only with very long blocks.
    const int ahead = std::max (bufferedBlocks * maxBlock, static_cast<int> (bufferedSeconds * sampleRate));
    return std::make_unique<detail::ReadAheadReader> (std::move (plain), *readThread, ahead);
}

void RenderCore::dropMixers()
{
    MixerMap old;
    {
        const RenderLock::ScopedWrite write (controller.renderLock());
        std::swap (old, mixers);
    }
    // A later rebuild makes every mixer again.
    mixerScene = nullptr;
    regionScenes.clear();
}

void RenderCore::dropReaders (ara::AudioSource* source)
{
    // Does nothing for a source without a reader. Afterwards renderHostOriginal finds no entry and
    // leaves the source silent.
    readers.erase (source);
}

bool RenderCore::processBlock (const std::vector<ara::PlaybackRegion*>& regions, juce::AudioBuffer<float>& buffer, bool isNonRealtime,
                               const ara::PlayHeadPosition& position, bool readHeld) noexcept
{
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || n <= 0)
        return true;
    noteBlock (n);
    // The renderer may switch the kind meanwhile: the whole block renders as it began.
    blockKind = kind();
    blockFed = blockKind == Kind::track && isHostFed();
    blockMayWait = isNonRealtime;

    // Stays empty when the caller holds the read. Otherwise it lives until the function returns,
    // which keeps the maps in place for the whole render.
    std::optional<RenderLock::ScopedTryRead> read;
    if (!readHeld)
        read.emplace (controller.renderLock());
    if (read.has_value() && !read->isLocked())
    {
        // Preview leaves the buffer as it came, since it holds the host's own sound; the other
        // kinds would otherwise let their unrendered input through.
        stats->lockMisses.fetch_add (1, std::memory_order_relaxed);
        if (blockKind != Kind::preview)
            buffer.clear();
        return true;
    }
    // A host that renders before prepare (or after release) gets silence, never unsized buffers.
    if (!prepared.load())
    {
        if (blockKind != Kind::preview)
            buffer.clear();
        return true;
    }

    const auto started = juce::Time::getHighResolutionTicks();
    // Measured before renderBlock, which may clear the buffer in place.
    raise (stats->peakIn, buffer.getMagnitude (0, n));
    const bool playing = position.isPlaying;
    const std::int64_t pos = position.hasTime ? position.timeInSamples : 0;
    notePosition (playing, pos, n);
    renderBlock (regions, buffer, isNonRealtime, playing, pos);
    raise (stats->peakOut, buffer.getMagnitude (0, n));
    const double elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - started);
    // Render time as a share of the block's duration: 512 samples at 48000 Hz last about 10.7 ms,
    // so 5.3 ms of work gives about 0.5. The floor keeps the divisor above zero.
    raise (stats->maxLoad, static_cast<float> (elapsed / std::max (n / sampleRate, 0.000001)));
    return true;
}

void RenderCore::noteBlock (int numSamples) noexcept
{
    // Runs before the lock is tried, so blocks that are given up count too.
    stats->blocks.fetch_add (1, std::memory_order_relaxed);
    // The counter can itself be 0, which is kept to mean that no block has come.
    lastBlockMs.store (std::max<std::uint32_t> (1, juce::Time::getMillisecondCounter()), std::memory_order_relaxed);
    lower (stats->minBlock, numSamples);
    raise (stats->maxBlock, numSamples);
}

void RenderCore::notePosition (bool playing, std::int64_t pos, int numSamples) noexcept
{
    auto& s = *stats;
    if (!playing)
    {
        s.stoppedBlocks.fetch_add (1, std::memory_order_relaxed);
        // Forgets the position, so starting again elsewhere is not counted as a jump.
        s.lastPosition.store (-1, std::memory_order_relaxed);
        return;
    }
    s.playingBlocks.fetch_add (1, std::memory_order_relaxed);
    const auto last = s.lastPosition.load (std::memory_order_relaxed);
    // A block of 512 at 1024 must be followed by one at 1536; another position counts as a jump.
    if (last >= 0 && pos != last + s.lastLength.load (std::memory_order_relaxed))
        s.positionJumps.fetch_add (1, std::memory_order_relaxed);
    s.lastPosition.store (pos, std::memory_order_relaxed);
    s.lastLength.store (numSamples, std::memory_order_relaxed);
    if (s.firstSeconds.load (std::memory_order_relaxed) < 0.0)
        s.firstSeconds.store (static_cast<double> (pos) / sampleRate, std::memory_order_relaxed);
    s.lastSeconds.store (static_cast<double> (pos + numSamples) / sampleRate, std::memory_order_relaxed);
}

void RenderCore::renderBlock (const std::vector<ara::PlaybackRegion*>& regions, juce::AudioBuffer<float>& buffer, bool isNonRealtime,
                              bool playing, std::int64_t pos) noexcept
{
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    const bool clears = blockKind != Kind::preview;
    const bool fed = blockFed;
    // The mixers carry sound over from earlier blocks, which no longer belongs to the input after
    // a jump.
    if (fed && pos != expectedPosition)
        for (auto& entry : mixers)
            entry.second->mixer->reset();
    if (fed)
        expectedPosition = pos + n;
    if (n > maxBlock)
        stats->oversizeBlocks.fetch_add (1, std::memory_order_relaxed);
    // Only the first two channels are rendered, so the clearing kinds silence the rest; preview
    // leaves them alone.
    if (clears)
        for (int c = 2; c < channels; ++c)
            buffer.clear (c, 0, n);

    // With a maxBlock of 512, a block of 1200 is rendered as 512, 512 and 176.
    for (int done = 0; done < n;)
    {
        const int m = std::min (maxBlock, n - done);
        View view;
        view.numChannels = std::min (2, channels);
        view.length = m;
        view.channels[0] = buffer.getWritePointer (0, done);
        view.channels[1] = channels > 1 ? buffer.getWritePointer (1, done) : nullptr;
        if (clears)
        {
            if (fed)
            {
                // Input and output share this memory, so the host's audio is saved before the view
                // is cleared.
                hostInput.copyFrom (0, 0, view.channels[0], m);
                // For a mono block the index is 0, which puts the same channel on both sides.
                hostInput.copyFrom (1, 0, view.channels[view.numChannels - 1], m);
                std::fill (coverage.begin(), coverage.begin() + m, 0.0f);
            }
            for (int c = 0; c < view.numChannels; ++c)
                std::fill (view.channels[c], view.channels[c] + m, 0.0f);
        }
        renderChunk (regions, view, isNonRealtime, pos + done, playing);
        done += m;
    }
}
} // namespace rev
