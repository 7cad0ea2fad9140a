/*
 * Renders one chunk of a host block: originals are added straight to the view, while processed
 * parts gather in a separate buffer together with a per-sample weight of how much original they
 * replace. applyMix then joins the two and applies the compare fade, trim and output gain. While
 * the host is stopped and does not feed the core, only the mixers' remaining tails are played. The
 * scratch buffers are shared by all regions, so each region is added to its destination before the
 * next one is rendered.
 */
#include "ara/CorvaneDocumentController.h"
#include "ara/RenderCore.h"
#include "ara/detail/ReadAheadReader.h"
#include "rooms/StemMixer.h"

#include <algorithm>
#include <cmath>

// The audio thread's side of the render core: originals, processed parts and the document's mix.
namespace rev
{
namespace
{
// Length of the fade at each end of a region's mask weight: 96 samples at 48000 Hz.
constexpr double regionEdgeSeconds = 0.002;
// On the audio thread a read must not wait for the reader thread; an offline render may, for up to
// two seconds.
constexpr int realtimeReadTimeoutMs = 0;
constexpr int offlineReadTimeoutMs = 2000;
// At this level or below the gain is exactly 0.
constexpr float gainFloorDb = -100.0f;

CorvaneAudioSource* sourceOf (const ara::PlaybackRegion& region) noexcept
{
    return dynamic_cast<CorvaneAudioSource*> (&region.getAudioModification().getAudioSource());
}

/** The part of [fromSeconds, toSeconds) of playback time that falls in the chunk, and where the
    source stands at its first sample; false when nothing falls in it (or a time is not a number). */
bool spanOf (const ara::PlaybackRegion& region, double fromSeconds, double toSeconds, double rate, std::int64_t chunkPos, int length,
             double& sourcePos, int& offset, int& count) noexcept
{
    const auto& p = region.getProperties();
    // Converting an infinity or a NaN to an integer is undefined, so such times are turned away
    // before the rounding.
    if (!std::isfinite (fromSeconds) || !std::isfinite (toSeconds) || !std::isfinite (p.startInModificationTime))
        return false;
    const double sourceRate = region.getAudioModification().getAudioSource().getSampleRate();
    // Both ends round the same way, so regions that meet share neither a gap nor a doubled sample.
    // At 48000 Hz, 1.0 to 1.5 s is samples 48000 to 72000; a chunk of 512 at 47800 then gets
    // offset 200 and count 312.
    const auto first = static_cast<std::int64_t> (std::floor (fromSeconds * rate + 0.5));
    // An end before the start is raised to it, which makes the range empty.
    const auto last = static_cast<std::int64_t> (std::floor (std::max (toSeconds, fromSeconds) * rate + 0.5));
    const auto lo = std::max (first, chunkPos);
    const auto hi = std::min (last, chunkPos + length);
    if (lo >= hi)
        return false;
    offset = static_cast<int> (lo - chunkPos);
    count = static_cast<int> (hi - lo);
    // Goes through seconds, because the two rates may differ. A region at 1.0 s that starts 10.0 s
    // into a 44100 Hz source gives 441000 for output sample 48000 at 48000 Hz. The result can be
    // negative when a head reaches back before the source's start.
    sourcePos = (static_cast<double> (lo) / rate - p.startInPlaybackTime + p.startInModificationTime) * sourceRate;
    return true;
}

// Cubic through four neighbours, giving x[k] at f = 0 and x[k + 1] at f = 1. It reads x[k - 1] to
// x[k + 2], so the caller must keep k inside those bounds.
float catmullRom (const float* x, int k, float f) noexcept
{
    const float a = x[k - 1], b = x[k], c = x[k + 1], d = x[k + 2];
    return b + 0.5f * f * ((c - a) + f * ((2.0f * a - 5.0f * b + 4.0f * c - d) + f * (3.0f * (b - c) + d - a)));
}

float clampUnit (double x) noexcept
{
    return static_cast<float> (std::clamp (x, 0.0, 1.0));
}
} // namespace

void RenderCore::renderChunk (const std::vector<ara::PlaybackRegion*>& regions, View& view, bool isNonRealtime, std::int64_t chunkPos,
                              bool playing) noexcept
{
    const auto k = blockKind;
    if (k == Kind::original)
    {
        if (playing)
            renderOriginal (regions, view, isNonRealtime, chunkPos);
        return;
    }
    // A host-fed core takes this path even when stopped, since its input keeps arriving with the
    // block.
    if (playing || blockFed)
    {
        // Renewed on every such chunk, so that when the host stops, renderTailChunk knows how long
        // the longest tail can still sound. Two seconds at 48000 Hz give 96000 samples.
        double longest = 0.0;
        for (const auto& entry : mixers)
            longest = std::max (longest, entry.second->mixer->tailSeconds());
        tailSamples = static_cast<std::int64_t> (longest * sampleRate);
        // Preview skips this because its view already holds the host's sound.
        if (k == Kind::track)
            renderOriginal (regions, view, isNonRealtime, chunkPos);
        mixProcessed (regions, view, chunkPos);
        return;
    }
    renderTailChunk (view);
}

void RenderCore::renderTailChunk (View& view) noexcept
{
    if (tailSamples <= 0)
        return;
    const int m = view.length;
    // applyMix does not run on this path, so the compare state and output gain are handed to the
    // mixers instead.
    const bool comparing = controller.isComparing();
    const float outputDb = controller.outputGainDb();
    for (auto& entry : mixers)
    {
        entry.second->mixer->renderTails (scratch, 0, m, comparing, outputDb);
        for (int c = 0; c < view.numChannels; ++c)
            juce::FloatVectorOperations::add (view.channels[c], scratch.getReadPointer (c), m);
    }
    // The chunk that uses up the count also resets the mixers; later stopped chunks return at the
    // top.
    tailSamples -= m;
    if (tailSamples <= 0)
        for (auto& entry : mixers)
            entry.second->mixer->reset();
}

void RenderCore::renderOriginal (const std::vector<ara::PlaybackRegion*>& regions, View& view, bool isNonRealtime,
                                 std::int64_t chunkPos) noexcept
{
    for (auto* region : regions)
    {
        auto* source = sourceOf (*region);
        if (source == nullptr)
            continue;
        const auto& p = region->getProperties();
        RegionSpan span;
        if (!spanOf (*region, p.startInPlaybackTime, p.startInPlaybackTime + p.durationInPlaybackTime, sampleRate, chunkPos, view.length,
                     span.sourcePos, span.offset, span.count))
            continue;
        // Source samples per output sample: 2.0 for a 96000 Hz source at 48000 Hz.
        span.speed = source->getSampleRate() / sampleRate;
        auto* result = source->resultForAudio();
        // The original comes from the result when there is one and the source is not busy.
        // Otherwise it comes from the host, either out of the saved input block or through the
        // source's reader.
        if (!source->isBusy() && result != nullptr)
        {
            stats->resultRegions.fetch_add (1, std::memory_order_relaxed);
            renderResultOriginal (*result, view, span);
        }
        else if (blockFed)
        {
            stats->hostRegions.fetch_add (1, std::memory_order_relaxed);
            addHostInput (view, span);
        }
        else
        {
            renderHostOriginal (*source, view, isNonRealtime, span);
        }
    }
}

void RenderCore::renderResultOriginal (const StemSource& result, View& view, const RegionSpan& span) noexcept
{
    // Starts one sample early for the interpolation's left neighbour and ends with room for the
    // right ones. For position 100.25, speed 1 and count 4, first is 99 and wanted is 104 - 99 + 3
    // = 8, so samples 99 to 106 are read. At source sample 0, first is -1, so readOriginal gets
    // positions outside the source.
    const auto first = static_cast<std::int64_t> (std::floor (span.sourcePos)) - 1;
    const auto wanted = static_cast<std::int64_t> (std::ceil ((span.count - 1) * span.speed + span.sourcePos)) - first + 3;
    const int length = static_cast<int> (std::min<std::int64_t> (wanted, originalScratch.getNumSamples()));
    float* left = originalScratch.getWritePointer (0);
    float* right = originalScratch.getWritePointer (1);
    result.readOriginal (first, length, left, right);
    result.notePlayPosition (first + length);

    // catmullRom reads two samples past k, so k may go no further than length - 3.
    const int lastK = std::max (length - 3, 1);
    // Where the span begins within the scratch buffer: 1.25 in the case of position 100.25.
    const double origin = span.sourcePos - static_cast<double> (first);
    for (int i = 0; i < span.count; ++i)
    {
        const double x = i * span.speed + origin;
        const int k = std::clamp (static_cast<int> (x), 1, lastK);
        const auto f = static_cast<float> (x - k);
        view.channels[0][span.offset + i] += catmullRom (left, k, f);
        if (view.numChannels > 1)
            view.channels[1][span.offset + i] += catmullRom (right, k, f);
    }
}

void RenderCore::addHostInput (View& view, const RegionSpan& span) noexcept
{
    // Overlapping regions of the track hear the host's audio once.
    for (int i = span.offset; i < span.offset + span.count; ++i)
    {
        // The marks are per sample, so partial overlaps work too: regions over 0 to 299 and 200 to
        // 511 add samples 200 to 299 only for the first. renderBlock clears the marks for each
        // chunk.
        if (coverage[static_cast<size_t> (i)] != 0.0f)
            continue;
        coverage[static_cast<size_t> (i)] = 1.0f;
        for (int c = 0; c < view.numChannels; ++c)
            view.channels[c][i] += hostInput.getSample (c, i);
    }
}

void RenderCore::renderHostOriginal (ara::AudioSource& source, View& view, bool isNonRealtime, const RegionSpan& span) noexcept
{
    const auto found = readers.find (&source);
    const auto* ours = dynamic_cast<const CorvaneAudioSource*> (&source);
    // A busy source stays silent here, even when its reader exists.
    if (found == readers.end() || found->second == nullptr || (ours != nullptr && ours->isBusy()))
        return;
    // Set before each read, because the same reader can serve realtime and offline blocks.
    if (auto* buffering = dynamic_cast<detail::ReadAheadReader*> (found->second.get()))
        buffering->setReadTimeout (isNonRealtime ? offlineReadTimeoutMs : realtimeReadTimeoutMs);
    stats->hostRegions.fetch_add (1, std::memory_order_relaxed);
    scratch.clear (span.offset, span.count);
    const auto from = static_cast<std::int64_t> (std::llround (span.sourcePos));
    // On failure the scratch is discarded, so the region is missing from this chunk rather than
    // half filled.
    if (!found->second->read (&scratch, span.offset, span.count, from, true, true))
    {
        stats->hostReadFailures.fetch_add (1, std::memory_order_relaxed);
        return;
    }
    for (int c = 0; c < view.numChannels; ++c)
        juce::FloatVectorOperations::add (view.channels[c] + span.offset, scratch.getReadPointer (c, span.offset), span.count);
}

void RenderCore::mixProcessed (const std::vector<ara::PlaybackRegion*>& regions, View& view, std::int64_t chunkPos) noexcept
{
    const int m = view.length;
    std::fill (maskSum.begin(), maskSum.begin() + m, 0.0f);
    processed.clear (0, m);
    bool mixedAny = false;
    // The call stands before the "or", so it is made for every region; the other way round,
    // regions after the first mixed one would be skipped.
    for (auto* region : regions)
        mixedAny = mixRegion (region, chunkPos, m) || mixedAny;
    setSmootherTargets (false);
    applyMix (view, mixedAny);
}

bool RenderCore::mixRegion (ara::PlaybackRegion* region, std::int64_t chunkPos, int length) noexcept
{
    const auto found = mixers.find (region);
    auto* source = sourceOf (*region);
    if (found == mixers.end() || source == nullptr)
        return false;
    auto* result = source->resultForAudio();
    // Without processed parts there is nothing to mix and no weight is added, so the original
    // stays whole.
    if (result == nullptr || !result->isProcessed())
        return false;

    const auto& p = region->getProperties();
    auto& entry = *found->second;
    // The span is widened by the head and tail so that sound before and after the region is
    // rendered. A region from 10 to 12 s with a head of 0.5 and a tail of 3 runs from 9.5 to 15 s.
    const double s = p.startInPlaybackTime - entry.headSeconds.load (std::memory_order_relaxed);
    const double e = std::max (p.startInPlaybackTime + p.durationInPlaybackTime + entry.tailSeconds.load (std::memory_order_relaxed), s);
    RegionSpan span;
    if (!spanOf (*region, s, e, sampleRate, chunkPos, length, span.sourcePos, span.offset, span.count))
    {
        // Once left, the mixer is no longer fed: reset, it gives back what only a sounding room
        // needs, and a return to the span starts clean.
        if (entry.isInSpan)
            entry.mixer->reset();
        entry.isInSpan = false;
        return false;
    }
    entry.isInSpan = true;
    const double sourceRate = source->getSampleRate();
    span.speed = sourceRate / sampleRate;

    const auto* mask = source->maskForAudio();
    StemMixer::RenderContext rq;
    rq.source = result;
    rq.position = span.sourcePos;
    rq.speed = span.speed;
    rq.scopeMask = mask;
    rq.input = &silence;
    rq.rangeOn = true;
    // The range is the region without its head and tail, in source seconds, though the rendered
    // span includes them.
    rq.rangeStart = p.startInModificationTime;
    rq.rangeEnd = p.startInModificationTime + p.durationInPlaybackTime;
    rq.mayWait = blockMayWait;
    entry.mixer->process (rq, scratch, span.offset, span.count, nullptr);
    for (int c = 0; c < 2; ++c)
        processed.addFrom (c, span.offset, scratch, c, span.offset, span.count);

    const double lengthSeconds = static_cast<double> (result->lengthInSamples()) / result->sampleRate();
    // One value per output sample, hence the step of 1 / sampleRate, starting from the span's
    // source time.
    if (mask != nullptr)
        mask->render (regionMask.data(), span.count, span.sourcePos / sourceRate, 1.0 / sampleRate, lengthSeconds);
    else
        std::fill (regionMask.begin(), regionMask.begin() + span.count, 1.0f);
    const double rangeEnd = rq.rangeEnd;
    for (int i = 0; i < span.count; ++i)
    {
        // The weight is 0 at the region's start, 0.5 after 1 ms and 1 from 2 ms on, and falls
        // likewise at the end. In the head and tail it is 0, so neighbouring originals are not
        // turned down there. Outside the result's length it is 0 as well, since there are no
        // processed parts to replace the original.
        const double t = (span.sourcePos + i * span.speed) / sourceRate;
        const float w = t < 0.0 || t >= lengthSeconds ? 0.0f
                                                      : std::min (clampUnit ((t - rq.rangeStart) / regionEdgeSeconds),
                                                                  clampUnit ((rangeEnd - t) / regionEdgeSeconds));
        // Overlapping regions can bring this above 1; applyMix caps it.
        maskSum[static_cast<size_t> (span.offset + i)] += w * regionMask[static_cast<size_t> (i)];
    }
    stats->resultRegions.fetch_add (1, std::memory_order_relaxed);
    return true;
}

void RenderCore::setSmootherTargets (bool immediately) noexcept
{
    const bool comparing = controller.isComparing();
    const float compareTarget = comparing ? 1.0f : 0.0f;
    const float gainTarget = juce::Decibels::decibelsToGain (controller.outputGainDb(), gainFloorDb);
    // The trim applies only to the compared original, so without comparing it returns to 1.
    const float trimTarget = comparing ? juce::Decibels::decibelsToGain (controller.originalTrimDb(), gainFloorDb)
                                       : 1.0f;
    if (immediately)
    {
        compareFade.setCurrentAndTargetValue (compareTarget);
        outputGain.setCurrentAndTargetValue (gainTarget);
        originalTrim.setCurrentAndTargetValue (trimTarget);
        return;
    }
    // An unchanged target does not restart a ramp, so this can run on each chunk.
    compareFade.setTargetValue (compareTarget);
    outputGain.setTargetValue (gainTarget);
    originalTrim.setTargetValue (trimTarget);
}

void RenderCore::applyMix (View& view, bool mixedAny) noexcept
{
    const bool moving = compareFade.isSmoothing() || outputGain.isSmoothing() || originalTrim.isSmoothing();
    const bool unity = outputGain.getTargetValue() == 1.0f && (originalTrim.getTargetValue() == 1.0f || compareFade.getTargetValue() == 0.0f);
    // With nothing mixed, the gains at rest and unity throughout, the formula below would return
    // each sample unchanged, so the view is left as it is.
    if (!mixedAny && !moving && unity)
        return;
    for (int j = 0; j < view.length; ++j)
    {
        // Each smoother advances once per sample, outside the channel loop, so both channels get
        // the same gain and the ramps keep their length.
        const float c = compareFade.getNextValue();
        const float g = outputGain.getNextValue();
        const float r = originalTrim.getNextValue() * c;
        // The share of the original left beside the processed parts, never below 0.
        const float u = 1.0f - std::min (maskSum[static_cast<size_t> (j)], 1.0f);
        for (int ch = 0; ch < view.numChannels; ++ch)
        {
            const float x = view.channels[ch][j];
            // With an original of 0.8, processed 0.3 and a mask sum of 0.75, the mix is 0.25 * 0.8
            // + 0.3 = 0.5. Full compare gives the plain 0.8 times the trim, and halfway with unit
            // gains gives 0.65.
            view.channels[ch][j] = ((u * x + processed.getSample (ch, j)) * (1.0f - c) + x * r) * g;
        }
    }
}
} // namespace rev
