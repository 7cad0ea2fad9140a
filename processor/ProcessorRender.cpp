/*
 * Renders one host block from the input to the output stage. renderBlock sends ARA blocks to the
 * renderers and cuts the others into chunks of the prepared size; renderChunk then picks
 * standalone, Live, streamed ARA or Studio. A change of mode takes effect in applyModeSwitchFade,
 * between chunks, when the old mode has faded to silence. Input is captured before rendering,
 * because the output is written into the same buffer. tailCountdown is refilled by each playing
 * block and runs down after a stop, so the rooms ring out.
 */
#include "processor/CorvaneProcessor.h"

#include "ara/CorvaneDocumentController.h"

#include <cmath>

// The audio block: the render paths that processBlock chooses, the rooms' ring-out, the fade
// between Studio and Live, and the output stage. Everything here runs on the audio thread.
namespace rev
{
// Gives the sample offset in this block at which the host's loop ends, or -1 when it does not end
// here or the host tells too little. With the end at quarter 8, the position at 7.99, 120 BPM and
// 48 kHz, it is 0.01 * 60 / 120 * 48000 = 240. A block of 512 samples gives 240, and one of 128
// gives -1.
int hostLoopEndOffset (const juce::AudioPlayHead::PositionInfo& info, double rate, int n) noexcept
{
    const auto loop = info.getLoopPoints();
    const auto quarters = info.getPpqPosition();
    const auto tempo = info.getBpm();
    if (!info.getIsLooping() || !loop.hasValue() || !quarters.hasValue() || !tempo.hasValue())
        return -1;
    // The small tolerance at the start keeps a position that rounding has put just before the loop
    // inside it.
    if (*tempo <= 0.0 || loop->ppqStart >= loop->ppqEnd || *quarters < loop->ppqStart - 1e-9 || *quarters >= loop->ppqEnd)
        return -1;
    const double s = (loop->ppqEnd - *quarters) * 60.0 / *tempo * rate;
    if (s >= n)
        return -1;
    // Taking off a millionth before rounding up keeps 240.0000001 at 240 instead of 241.
    return juce::jlimit (0, n, static_cast<int> (std::ceil (s - 1e-6)));
}

void CorvaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer);
    if (!outputStageActive.load (std::memory_order_relaxed))
        return;
    // The stage runs once over the whole host block, after the chunks are joined, and the meter is
    // lowered from what this run reports.
    output.process (buffer, isLimiterOn());
    lowerMeter (output.gainReduction());
}

// The steps build on each other: unused outputs are silenced, a mono input is copied to the second
// channel, and only then is the result delayed.
void CorvaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    passThrough (buffer);
    copyMonoInput (buffer);
    delayBypassForLive (buffer);
    // The limiter is bypassed but its delay stays, so the latency does not change.
    if (outputStageActive.load (std::memory_order_relaxed))
        output.process (buffer, false);
}

void CorvaneProcessor::delayBypassForLive (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const bool requested = liveRequested.load (std::memory_order_relaxed);
    // Studio at rest: the input passes as it is.
    if (!liveActive && !requested && modeFade.currentState() == ModeSwitchFade::State::steady)
        return;
    if (!prepared.load (std::memory_order_relaxed) || n <= 0 || buffer.getNumChannels() == 0)
        return;
    // The host was told Live's latency, so the input is delayed as Live delays it; a switch of
    // mode crosses over as it does while processing.
    const int chunk = juce::jmin (capture.getNumSamples(), liveOriginal.getNumSamples());
    if (chunk <= 0)
        return;
    for (int offset = 0; offset < n; offset += chunk)
    {
        const int count = juce::jmin (chunk, n - offset);
        chunkView.setDataToReferTo (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, count);
        // Asked again for each chunk, because the fade at the end of the previous chunk may have
        // changed liveActive.
        modeFade.noteRequest (requested != liveActive);
        if (liveActive)
        {
            // The input is copied out first, since the delayed signal is written back over it.
            captureHostInput (chunkView);
            dereverb.processDelayed (capture.getReadPointer (0), capture.getReadPointer (1), count, liveOriginal.getWritePointer (0),
                                     liveOriginal.getWritePointer (1), isNonRealtime());
            for (int c = 0; c < juce::jmin (2, chunkView.getNumChannels()); ++c)
                chunkView.copyFrom (c, 0, liveOriginal, c, 0, count);
        }
        applyModeSwitchFade (chunkView, count);
    }
}

// Counts the main input bus, not the total inputs: with a stereo main input and six outputs,
// channels 2 to 5 are cleared. Without a main input everything is cleared.
void CorvaneProcessor::passThrough (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (buffer.hasBeenCleared())
        return;
    const auto* mainIn = getBus (true, 0);
    const int first = mainIn != nullptr ? mainIn->getNumberOfChannels() : 0;
    for (int c = first; c < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
        buffer.clear (c, 0, buffer.getNumSamples());
}

// Applies only when the single input channel is the whole input, so a stereo output does not play
// on one side only.
void CorvaneProcessor::copyMonoInput (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() > 1 && buffer.getNumSamples() > 0 && !buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

// Keeps the lowest gain seen until the meter is read. With an ARA controller set, the figure goes
// there instead of to this processor's own meter.
void CorvaneProcessor::lowerMeter (float gain) noexcept
{
    if (auto* controller = limiterController.load (std::memory_order_acquire))
        return controller->lowerLimiterGain (gain);
    auto stored = limiterMeter.load (std::memory_order_relaxed);
    // A failed exchange reloads stored, so the loop ends when the gain is written or another
    // thread has left one at least as low.
    while (stored > gain && !limiterMeter.compare_exchange_weak (stored, gain, std::memory_order_relaxed))
    {
    }
}

void CorvaneProcessor::renderBlock (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();

    if (!buffer.hasBeenCleared())
        for (int c = getTotalNumInputChannels(); c < juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels()); ++c)
            buffer.clear (c, 0, n);
    copyMonoInput (buffer);
    // A true answer means the block is finished. In stream mode the answer is false, and the block
    // goes on through the chunks below.
    if (isBoundToARA() && renderBoundToAra (buffer))
        return;
    // Nothing is ready before the first preparation: pass the input through.
    if (!prepared.load (std::memory_order_relaxed) || n <= 0)
    {
        // In a plug-in the input stays audible, but standalone it would send the input straight to
        // the output.
        if (runsStandalone())
            buffer.clear();
        return;
    }

    // The scratch buffers hold the prepared block size: a longer host block is rendered in chunks
    // of that size, so the audio thread never allocates.
    const auto transport = readHostTransport (n);
    const int chunk = juce::jmax (1, blockSize.load (std::memory_order_relaxed));
    // A block of 1000 samples with a prepared size of 512 becomes chunks of 512 and 488.
    for (int offset = 0; offset < n; offset += chunk)
    {
        const int count = juce::jmin (chunk, n - offset);
        chunkView.setDataToReferTo (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), offset, count);
        if (buffer.hasBeenCleared())
            chunkView.clear();
        // Each chunk gets its own copy of the transport, moved on by its offset. With a loop end
        // at 600, chunks of 512 and 488 get 512 and 88; -1 is left as it is.
        HostTransport part = transport;
        part.positionSamples += offset;
        if (transport.loopEndOffset >= 0)
            part.loopEndOffset = juce::jlimit (0, count, transport.loopEndOffset - offset);
        renderChunk (chunkView, part);
    }
}

void CorvaneProcessor::renderChunk (juce::AudioBuffer<float>& buffer, const HostTransport& transport)
{
    const int n = buffer.getNumSamples();
    // Must run for each chunk, because the part outputs are views into this chunk's memory.
    findPartOutputs (buffer);
    auto* source = workSession.sourceSlot().readForAudio();
    auto context = startContext (workSession.scopeSlot().readForAudio());
    if (runsStandalone())
    {
        renderStandalone (buffer, context, source);
        return;
    }

    // Must come before rendering, since Live and Studio read the input from capture while they
    // write into buffer.
    captureHostInput (buffer);
    hostPosition.store (static_cast<double> (transport.positionSamples) / sampleRate.load (std::memory_order_relaxed));

    const bool requested = liveRequested.load (std::memory_order_relaxed);
    // Only starts the fade. This chunk is still rendered in the old mode, which goes on sounding
    // until it has faded out.
    modeFade.noteRequest (requested != liveActive);

    if (liveActive)
    {
        hostPlaying.store (transport.isPlaying);
        renderLive (buffer, n, context);
    }
    else if (isBoundToARA())
    {
        // Stream mode: the renderers work on the insert's audio, chunk by chunk.
        const double rate = juce::jmax (sampleRate.load (std::memory_order_relaxed), 1.0);
        ara::PlayHeadPosition position;
        position.timeInSamples = transport.positionSamples;
        position.timeInSeconds = static_cast<double> (transport.positionSamples) / rate;
        position.isPlaying = transport.isPlaying;
        position.hasTime = transport.hasTime;
        renderForAra (buffer, position);
    }
    else
    {
        renderStudio (buffer, n, transport, context, source);
    }
    // Comes after each of the three ways to render, so the fade covers whichever one filled the
    // buffer.
    applyModeSwitchFade (buffer, n);
}

bool CorvaneProcessor::renderBoundToAra (juce::AudioBuffer<float>& buffer)
{
    // The stamp is at least 1, so a counter reading of 0 is not stored as 0.
    lastAudioMs.store (juce::jmax (juce::Time::getMillisecondCounter(), static_cast<juce::uint32> (1)));
    auto* head = getPlayHead();
    const auto info = head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo>{};
    if (info.hasValue())
    {
        hostPlaying.store (info->getIsPlaying());
        hostPosition.store (info->getTimeInSeconds().orFallback (0.0));
    }
    // The position and the play state are already stored at this point, so stream mode has them
    // too.
    if (araStreamMode.load (std::memory_order_relaxed))
        return false;
    const auto position = positionOf (info);
    if (renderAheadMode.load (std::memory_order_relaxed))
        renderAhead (buffer, position);
    else
        renderForAra (buffer, position);
    return true;
}

// When the renderers do not take the block, the host's input is heard in place of leftover audio.
void CorvaneProcessor::renderForAra (juce::AudioBuffer<float>& buffer, const ara::PlayHeadPosition& position)
{
    if (!processBlockForARA (buffer, isNonRealtime(), position))
        passThrough (buffer);
}

// Makes up for the output stage's delay by rendering that much later than the host's position.
// With a delay of 64 and the host at 48000, a jump first sends 48000 to 48063 through the stage,
// and the block then starts at 48064. What leaves the stage starts at 48000, as the host expects,
// so updateLatency reports no delay for the stage.
void CorvaneProcessor::renderAhead (juce::AudioBuffer<float>& buffer, ara::PlayHeadPosition position)
{
    const std::int64_t hostPos = position.hasTime ? position.timeInSamples : 0;
    const int ahead = output.delaySamples();
    const double rate = juce::jmax (sampleRate.load (std::memory_order_relaxed), 1.0);
    position.hasTime = true;

    // After a jump the output stage's delay would hold audio from before it: it is filled with
    // the renderers' audio that precedes the new position instead.
    if (hostPos != expectedNextAraPosition && ahead > 0 && ahead <= preRoll.getNumSamples())
    {
        // Empties the stage before the pre-roll goes in, so nothing from before the jump is left
        // in it.
        output.reset();
        const int channels = juce::jmin (preRoll.getNumChannels(), buffer.getNumChannels());
        preRollView.setDataToReferTo (preRoll.getArrayOfWritePointers(), channels, 0, ahead);
        // If the renderers write nothing, the stage is filled with silence and not with an earlier
        // pre-roll.
        preRollView.clear();
        position.timeInSamples = hostPos;
        position.timeInSeconds = static_cast<double> (hostPos) / rate;
        processBlockForARA (preRollView, isNonRealtime(), position);
        output.process (preRollView, isLimiterOn());
    }
    // Kept in host positions, without the delay: after 48000 and a block of 512, 48512 counts as
    // continuous and anything else as a jump.
    expectedNextAraPosition = hostPos + buffer.getNumSamples();

    position.timeInSamples = hostPos + ahead;
    position.timeInSeconds = static_cast<double> (hostPos + ahead) / rate;
    renderForAra (buffer, position);
}

// Maps output buses 1 and up to the parts; bus 0 is the main output. A part stays null, with no
// output of its own, when its bus is disabled, has fewer than two channels or does not fit into
// the buffer.
void CorvaneProcessor::findPartOutputs (juce::AudioBuffer<float>& buffer)
{
    partOutputs.fill (nullptr);
    int firstChannel = 0;
    for (int bus = 0; bus < getBusCount (false); ++bus)
    {
        const auto* outputBus = getBus (false, bus);
        const int channels = outputBus->getNumberOfChannels();
        if (bus >= 1 && bus <= StemMixer::partCount && outputBus->isEnabled() && channels >= 2
            && firstChannel + 2 <= buffer.getNumChannels())
        {
            auto& view = partViews[static_cast<size_t> (bus - 1)];
            view.setDataToReferTo (buffer.getArrayOfWritePointers() + firstChannel, 2, buffer.getNumSamples());
            partOutputs[static_cast<size_t> (bus - 1)] = &view;
        }
        // Counted for skipped buses as well, because their channels still take up room in the
        // buffer: after a stereo main output and a stereo first part, the second part starts at
        // channel 4.
        firstChannel += channels;
    }
}

StemMixer::RenderContext CorvaneProcessor::startContext (const ScopeMask* scopeMask) const noexcept
{
    StemMixer::RenderContext context;
    context.scopeMask = scopeMask;
    context.compare = compareParam != nullptr && compareParam->getValue() > 0.5f;
    context.trimDb = originalTrimDb();
    context.outputDb = outputDb();
    // Waiting is allowed only in an offline render, where no deadline can be missed.
    context.mayWait = isNonRealtime();
    return context;
}

float CorvaneProcessor::outputDb() const noexcept
{
    return outputParam != nullptr ? plainValue (*outputParam) : 0.0f;
}

std::int64_t CorvaneProcessor::tailSamples() const noexcept
{
    // A tail of 2.5 s at 48 kHz gives 120000 samples at the host's rate, which is the rate
    // renderTails counts down in.
    return static_cast<std::int64_t> (std::floor (stemMixer.tailSeconds() * sampleRate.load (std::memory_order_relaxed)));
}

// Makes the input stereo whatever the host sends: a mono input fills both channels, and no input
// gives silence.
void CorvaneProcessor::captureHostInput (const juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = juce::jmin (buffer.getNumSamples(), capture.getNumSamples());
    if (buffer.hasBeenCleared() || buffer.getNumChannels() == 0)
    {
        capture.clear();
        return;
    }
    capture.copyFrom (0, 0, buffer, 0, 0, n);
    capture.copyFrom (1, 0, buffer, buffer.getNumChannels() > 1 ? 1 : 0, 0, n);
}

CorvaneProcessor::HostTransport CorvaneProcessor::readHostTransport (int n) noexcept
{
    HostTransport transport;
    const double rate = sampleRate.load (std::memory_order_relaxed);
    if (auto* head = getPlayHead())
        if (const auto info = head->getPosition())
        {
            transport.isPlaying = info->getIsPlaying();
            // Either form of time is enough. Without both, the position keeps its default and
            // hasTime tells the reader not to rely on it.
            transport.hasTime = info->getTimeInSamples().hasValue() || info->getTimeInSeconds().hasValue();
            // The sample count is preferred as exact; seconds are the fallback, so 1.5 s at 48 kHz
            // becomes 72000.
            if (const auto samples = info->getTimeInSamples())
                transport.positionSamples = *samples;
            else if (const auto seconds = info->getTimeInSeconds())
                transport.positionSamples = static_cast<std::int64_t> (std::llround (*seconds * rate));
            transport.loopEndOffset = hostLoopEndOffset (*info, rate, n);
        }
    return transport;
}

void CorvaneProcessor::renderStandalone (juce::AudioBuffer<float>& buffer, StemMixer::RenderContext& context, const StemSource* source)
{
    const int n = buffer.getNumSamples();
    // The exchange takes the request and leaves -1 for "none", so each seek is carried out once.
    const double seek = pendingSeek.exchange (-1.0);
    const bool playing = transportPlaying.load() && source != nullptr;
    if (seek >= 0.0 && source != nullptr)
    {
        // standalonePosition counts the source's samples, not the device's, and may lie between
        // two of them.
        standalonePosition = seek * source->sampleRate();
        // Without the reset, the rooms would go on ringing with audio from the old place.
        if (playing)
            stemMixer.reset();
    }
    playingProcessed.store (playing);
    hostPlaying.store (playing);
    if (!playing)
    {
        buffer.clear();
        renderTails (buffer, n, true);
        return;
    }

    // Refilled by each playing block, so after a stop the whole tail is still to come.
    tailCountdown = tailSamples();
    context.source = source;
    // Source samples per output sample: a 44.1 kHz source on a 48 kHz device advances by 0.91875.
    context.speed = source->sampleRate() / sampleRate.load (std::memory_order_relaxed);
    const double start = loopStart.load() * source->sampleRate();
    const double end = juce::jmax (loopEnd.load(), loopStart.load()) * source->sampleRate();
    // A loop shorter than one source sample counts as none, which also covers a start and end that
    // are equal.
    const bool looping = end - start >= 1.0;

    for (int offset = 0; offset < n;)
    {
        int len = n - offset;
        if (looping && end > standalonePosition)
        {
            // Stops the piece where the loop ends. With 100 source samples left at 0.91875 a step,
            // 109 output samples are rendered, and the next piece starts after the wrap.
            const double k = std::ceil ((end - standalonePosition) / context.speed);
            // At least one sample is rendered, so the loop over the block moves on each time.
            len = k < 1.0 ? 1 : static_cast<int> (juce::jmin (static_cast<double> (len), k));
        }
        context.position = standalonePosition;
        stemMixer.process (context, buffer, offset, len, &partOutputs);
        double next = standalonePosition + len * context.speed;
        // The overshoot is carried into the next round, which keeps the timing exact: 109 steps of
        // 0.91875 pass the end by about 0.14, and playback goes on 0.14 after the start. A
        // position already beyond the loop's end plays on without a wrap.
        if (looping && end > standalonePosition && next >= end)
            next = next - end + start;
        standalonePosition = next;
        offset += len;
    }
    // The end of the audio and its tail: the transport stops and returns to the start.
    if (standalonePosition >= stemMixer.longestTailSeconds() * source->sampleRate() + static_cast<double> (source->lengthInSamples()))
    {
        transportPlaying.store (false);
        standalonePosition = 0.0;
    }
    playhead.store (standalonePosition / source->sampleRate());
}

void CorvaneProcessor::renderStudio (juce::AudioBuffer<float>& buffer, int n, const HostTransport& transport,
                                     StemMixer::RenderContext& context, const StemSource* source)
{
    const bool mayWait = isNonRealtime();
    // Must come before captureState is asked, so that a recording that starts or ends in this
    // block already counts.
    workSession.captureBlock (capture, n, transport.isPlaying, transport.positionSamples, transport.loopEndOffset, mayWait);
    const bool recording = workSession.captureState() == Session::CaptureState::recording;
    // The processed sound replaces the input only when the host plays and a processed source
    // exists. During a recording the input stays audible.
    const bool playing = transport.isPlaying && source != nullptr && source->isProcessed() && !recording;
    playingProcessed.store (playing);
    hostPlaying.store (transport.isPlaying);

    const double rate = sampleRate.load (std::memory_order_relaxed);
    const double hostSeconds = static_cast<double> (transport.positionSamples) / rate;
    if (source != nullptr)
        playhead.store (hostSeconds - workSession.sourceStartSeconds());
    if (!playing)
    {
        // The host input stays in the buffer and the rooms' tails are added to it.
        renderTails (buffer, n, false);
        return;
    }
    context.source = source;
    context.input = &capture;
    // As in standalone, this is refilled while playing, so the ring-out starts at full length
    // after a stop.
    tailCountdown = tailSamples();
    context.speed = source->sampleRate() / rate;
    // Moves from the host's timeline to the source's: with the host at 10.5 s, a source that
    // starts at 10 s and 44.1 kHz, the position is 22050. Before the source's start it is
    // negative.
    context.position = (hostSeconds - workSession.sourceStartSeconds()) * source->sampleRate();
    stemMixer.process (context, buffer, 0, n, &partOutputs);
}

// Plays what is left of the rooms after a stop. With replace the tail is the whole output, as in
// standalone; without it the tail is added to the host's input.
void CorvaneProcessor::renderTails (juce::AudioBuffer<float>& buffer, int n, bool replace) noexcept
{
    if (tailCountdown <= 0)
        return;
    // The tail buffer holds the prepared block size; a longer request goes in pieces of it.
    const int chunk = tailBuffer.getNumSamples();
    if (chunk <= 0)
        return;
    for (int offset = 0; offset < n; offset += chunk)
        renderTailChunk (buffer, offset, juce::jmin (chunk, n - offset), replace);
    tailCountdown -= n;
    // Once the time is up the mixer is cleared, so the next start does not bring back a remainder
    // of this tail.
    if (tailCountdown <= 0)
        stemMixer.reset();
}

void CorvaneProcessor::renderTailChunk (juce::AudioBuffer<float>& buffer, int start, int count, bool replace) noexcept
{
    const bool compare = compareParam != nullptr && compareParam->getValue() > 0.5f;
    stemMixer.renderTails (tailBuffer, 0, count, compare, outputDb());
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // The tail is stereo: the first channel takes its left side, and the channels after it
        // take the right.
        const int source = juce::jmin (c, 1);
        if (replace || buffer.hasBeenCleared())
            buffer.copyFrom (c, start, tailBuffer, source, 0, count);
        else
            buffer.addFrom (c, start, tailBuffer, source, 0, count);
    }
}

float CorvaneProcessor::liveStrengthAmount() const noexcept
{
    auto strength = juce::jlimit (0, kStrengthCount - 1, workSession.strengthKind());
    // xhigh plays as high unless the loaded model offers it.
    if (strength == kStrengthCount - 1 && !dereverb.hasXHighStrength())
        strength = kStrengthCount - 2;
    return dereverb.positionAt (strength);
}

void CorvaneProcessor::renderLive (juce::AudioBuffer<float>& buffer, int n, StemMixer::RenderContext& context) noexcept
{
    // The live buffers hold the prepared block size; renderBlock never hands more.
    n = juce::jmin (n, liveOriginal.getNumSamples(), capture.getNumSamples());
    // Set before process, so that a changed strength is already asked for in this chunk.
    dereverb.setRequestedPosition (liveStrengthAmount());
    dereverb.process (capture.getReadPointer (0), capture.getReadPointer (1), n, liveOriginal.getWritePointer (0),
                      liveOriginal.getWritePointer (1), liveDry.getWritePointer (0), liveDry.getWritePointer (1), isNonRealtime());
    for (int c = 0; c < 2; ++c)
    {
        // The room is what the engine took away: original minus dry. A sample of 0.5 with a dry
        // part of 0.3 leaves 0.2, so dry and room together give back the delayed original.
        liveRoom.copyFrom (c, 0, liveOriginal, c, 0, n);
        liveRoom.addFrom (c, 0, liveDry, c, 0, n, -1.0f);
    }
    StemMixer::LiveInput live;
    live.part = juce::jlimit (0, StemMixer::partCount - 1, workSession.partKind());
    live.original = &liveOriginal;
    live.dry = &liveDry;
    live.room = &liveRoom;
    context.live = &live;
    stemMixer.process (context, buffer, 0, n, &partOutputs);
    // live is a local of this call, so the pointer must not stay in the context, which outlives
    // it.
    context.live = nullptr;
}

void CorvaneProcessor::applyModeSwitchFade (juce::AudioBuffer<float>& buffer, int n) noexcept
{
    modeFade.process (buffer, n);
    if (!modeFade.isReadyToSwitch())
        return;
    // Silent now: the modes change over with nothing of the old one left sounding.
    liveActive = liveRequested.load (std::memory_order_relaxed);
    // The copy tells updateLiveMode that the audio thread now uses the engine, or has let go of
    // it.
    liveActiveShared.store (liveActive);
    stemMixer.reset();
    tailCountdown = 0;
    if (liveActive)
        modeFade.holdThenFadeIn (dereverb.latencySamples());
    else
        modeFade.fadeIn();
}
} // namespace rev
