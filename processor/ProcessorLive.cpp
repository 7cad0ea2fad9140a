/*
 * Sets up the audio side for a sample rate and block size, and decides outside the audio thread
 * when Live may run. Two flags carry a change of mode: liveRequested is what is wanted, liveActive
 * is what the audio thread plays, and liveActiveShared is the copy of it that other threads read.
 * updateLiveMode prepares the engine before it raises the request, and the audio thread follows
 * once its fade is silent. The timer takes one health sample a tick and feeds the overload flag,
 * the logs and the usage totals from it.
 */
#include "processor/CorvaneProcessor.h"

#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"
#include "core/status/InstanceCounts.h"
#include "native/src/model/ModelLocation.h"

// Preparation and release, the reported latency, the choice of Live processing and the 250 ms
// timer that watches the live de-reverb's health.
namespace rev
{
bool realtimeModelPresent()
{
    // Looked up once per run of the program: a model file that is added or removed later is not
    // noticed until the next start.
    static const bool present = juce::File (juce::String::fromUTF8 (rvb::liveModelPath().c_str())).existsAsFile();
    return present;
}

void CorvaneProcessor::prepareToPlay (double rate, int maxBlock)
{
    sampleRate = rate;
    // At least 1, because the scratch buffers take this size and the render loops advance by it.
    blockSize = juce::jmax (maxBlock, 1);
    stemMixer.prepare (rate, maxBlock);
    workSession.setHostRate (rate);
    resizeBlockBuffers();

    if (dereverb.isLoaded())
        dereverb.prepare (rate, blockSize);
    output.prepare (rate, getTotalNumInputChannels(), getTotalNumOutputChannels());
    stageDelaySamples = output.delaySamples();

    // The pre-roll holds the output stage's delay for every channel that the stage passes on.
    const int inputs = getTotalNumInputChannels();
    const int outputs = getTotalNumOutputChannels();
    // Two inputs with six outputs give 6 channels, four inputs with two outputs give 4, and mono
    // or stereo gives 2.
    const int preRollChannels = inputs >= 3 ? juce::jmax (inputs, outputs) : (outputs >= 3 ? outputs : 2);
    const int preRollLength = output.delaySamples() + 8;
    if (preRoll.getNumChannels() != preRollChannels || preRoll.getNumSamples() != preRollLength)
        preRoll.setSize (preRollChannels, preRollLength);
    // Marks that no block is expected yet, so the first block rendered ahead counts as a jump and
    // fills the output stage's delay.
    expectedNextAraPosition = -1;

    InstanceCounts::instance().notePrepared (rate, maxBlock);

    prepared = true;
    playingProcessed = false;
    // A switch of mode that was still waiting for its fade is completed here at once.
    liveActive = liveRequested.load();
    liveActiveShared = liveActive;
    modeFade.prepare (rate);

    if (isBoundToARA())
    {
        const auto* mainOut = getBus (false, 0);
        prepareToPlayForARA (rate, maxBlock, mainOut != nullptr ? mainOut->getNumberOfChannels() : 0, false);
    }

    // Comes after the engine and the output stage are prepared, because it adds up their delays.
    updateLatency();
    logPrepared (rate, maxBlock);
}

void CorvaneProcessor::resizeBlockBuffers()
{
    const int samples = blockSize.load();
    for (auto* buffer : { &capture, &tailBuffer, &liveOriginal, &liveDry, &liveRoom })
        if (buffer->getNumChannels() != 2 || buffer->getNumSamples() != samples)
        {
            buffer->setSize (2, samples);
            buffer->clear();
        }
    // A ring-out that was still due belongs to the previous preparation and is dropped.
    tailCountdown = 0;
}

void CorvaneProcessor::logPrepared (double rate, int maxBlock) const
{
    const auto* mainIn = getBus (true, 0);
    const auto* mainOut = getBus (false, 0);
    LogFields fields;
    fields.addFloat (rate)
        .add (maxBlock)
        .add (mainIn != nullptr ? mainIn->getNumberOfChannels() : 0)
        .add (mainOut != nullptr ? mainOut->getNumberOfChannels() : 0)
        .add (isBoundToARA())
        .add (liveActive);
    logEvent (LogCode::prepareToPlay, fields);
}

void CorvaneProcessor::releaseResources()
{
    logEvent (LogCode::releaseResources);
    workSession.stopRecording (Session::StopReason::resourcesReleased);
    dereverb.release (4000);
    releaseResourcesForARA();
}

void CorvaneProcessor::updateLatency()
{
    // Any thread: every figure read here is atomic.
    const int live = liveRequested.load() ? dereverb.latencySamples() : 0;
    // While rendering ahead, the renderers are asked for audio that lies later by the stage's
    // delay, which cancels it, so the host is told 0 for the stage.
    const int stage = outputStageActive.load() && !renderAheadMode.load() ? stageDelaySamples.load() : 0;
    if (live + stage != getLatencySamples())
        setLatencySamples (live + stage);
}

void CorvaneProcessor::updateLiveMode()
{
    bool live = false;
    if (workSession.workingMode() == Session::WorkingMode::live && hostAllowsLive())
    {
        // The model is loaded when Live is first wanted. If that fails, live stays false and the
        // processor goes on in Studio.
        if (!dereverb.isLoaded())
        {
            const auto loaded = dereverb.loadModel();
            if (loaded.failed())
            {
                const auto code = loaded.errorCode();
                logEvent (LogCode::liveModelLoadFailed, LogFields (code == ErrorCode::liveModelNotLoaded ? 0 : 1, static_cast<int> (code)));
            }
        }
        live = dereverb.isLoaded();
    }
    if (live == liveRequested.load())
    {
        updateLatency();
        return;
    }
    const int part = juce::jlimit (0, kPartCount - 1, workSession.partKind());
    if (live && partScene.roomName (part).isEmpty())
        applyDefaultRoom (part);
    // Skipped while the audio thread still plays Live, since it is using the engine then. It comes
    // before the request is raised, so that the first Live block finds a prepared engine.
    if (live && prepared.load() && !liveActiveShared.load())
        dereverb.prepare (sampleRate.load(), blockSize.load());
    liveRequested.exchange (live);
    updateLatency();
    logEvent (LogCode::liveModeUpdated, LogFields (live, hostAllowsLive(), dereverb.isLoaded()));
    logEvent (LogCode::liveModeSwitched, LogFields (getLatencySamples(), live));
}

void CorvaneProcessor::reprepareLiveWhenAsked()
{
    if (!liveRequested.load() || !dereverb.isResyncRequested() || !dereverb.isPrepared())
        return;
    logEvent (LogCode::liveRestarted);
    {
        auto& counts = InstanceCounts::instance();
        const std::lock_guard<std::mutex> hold (counts.mutex());
        ++counts.liveUsage().restarts;
    }
    // The host's block callbacks output silence meanwhile, so no block sees a half-prepared engine.
    suspendProcessing (true);
    dereverb.prepare (sampleRate.load(), blockSize.load());
    // Done before the blocks resume, so that no room tail from before the restart is heard after
    // it.
    stemMixer.reset();
    suspendProcessing (false);
}

void CorvaneProcessor::addLiveUsage (const LiveHealth::Tick& tick, const RealtimeDereverb::Health& figures)
{
    const bool live = liveRequested.load();
    // countedLive remembers how this instance was last counted, so each change adds or takes away
    // exactly one.
    if (live != countedLive)
    {
        InstanceCounts::instance().add (0, live ? 1 : -1);
        countedLive = live;
    }
    auto& counts = InstanceCounts::instance();
    const std::lock_guard<std::mutex> hold (counts.mutex());
    auto& usage = counts.liveUsage();
    if (!live)
    {
        usage.studioSeconds += 0.25;
        return;
    }
    usage.liveSeconds += 0.25;
    if (health.cantKeepUp())
        usage.overloadSeconds += 0.25;
    if (tick.newlyOverloaded)
        ++usage.overloadCount;
    if (tick.rtf > 0.0)
    {
        // Weighted by time, so rtfSum / rtfSeconds is the mean: one tick at 0.8 adds 0.2 and 0.25,
        // which give 0.8 again.
        usage.rtfSum += tick.rtf * 0.25;
        usage.rtfSeconds += 0.25;
        usage.rtfPeak = juce::jmax (usage.rtfPeak, tick.rtf);
    }
    usage.shortBlocks += tick.delta.shortBlocks;
    usage.blocks += tick.delta.blocks;
    if (figures.threadCount > 0)
        usage.threads = figures.threadCount;
    usage.tooSlow = usage.tooSlow || tick.tooSlow;
}

void CorvaneProcessor::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    reprepareLiveWhenAsked();
    // Read once, after a possible restart, so that the steps below judge the same mode. The update
    // must come before cantKeepUp is asked, here and in addLiveUsage.
    const bool live = liveRequested.load();
    const auto figures = dereverb.health();
    const auto tick = health.update (live, figures);
    overloadShown = health.cantKeepUp();
    addLiveUsage (tick, figures);
    health.reportTuning (live, figures);
    health.reportShortBlocks (live, figures);
}
} // namespace rev
