/*
 * Loads the model, sizes the rings and the delay line for the host, and starts and stops the hop
 * thread. A model must be loaded before prepare, and prepare must follow each load, because
 * binding a model clears the ready flag that the audio side checks. The network, buffers and plain
 * fields are changed only after the thread has ended. One latency figure ties the parts together:
 * it sets both the silence put ahead in the output ring and the length of the delay line.
 */
#include "live/RealtimeDereverb.h"

#include "core/ErrorCode.h"
#include "native/src/model/ModelContainer.h"
#include "native/src/model/ModelLocation.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace rev
{
namespace
{
constexpr int minimumRingSize = 262144;
constexpr int scratchSize = 262144;
constexpr double networkRate = 44100.0;

} // namespace

RealtimeDereverb::RealtimeDereverb()
    : juce::Thread ("Corvane realtime de-reverb")
{
}

// The thread has to end here: the members it uses are destroyed before the base class's own
// destructor runs.
RealtimeDereverb::~RealtimeDereverb()
{
    stopHopThread (4000);
}

void RealtimeDereverb::stopHopThread (int timeoutMs)
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (timeoutMs);
    // Killing the thread would leave the network and the rings half-changed; it checks the exit
    // request once per pass and per measured hop, so it does end.
    while (isThreadRunning())
        waitForThreadToExit (100);
}

Outcome RealtimeDereverb::loadModel()
{
    const auto fail = [this] (const juce::String& reason)
    {
        loaded.store (false);
        hasXHigh.store (false);
        loadFailure = reason;
        return Outcome::fail ({ ErrorCode::liveStartFailed, "Live couldn't start." });
    };
    std::unique_ptr<rvb::ModelFile> model;
    try
    {
        model = std::make_unique<rvb::ModelFile> (rvb::readModelFile (rvb::liveModelPath()));
    }
    catch (const std::exception& e)
    {
        return fail (e.what());
    }
    // The file was read while the thread could still run; binding it changes the network, so the
    // thread must have ended first.
    stopHopThread (4000);
    ready.store (false);
    try
    {
        net.load (std::move (model));
    }
    catch (const std::exception& e)
    {
        return fail (e.what());
    }
    hasXHigh.store (net.hasStrength ("xhigh"));
    const char* names[4] = { "low", "medium", "high", "xhigh" };
    for (int i = 0; i < 4; ++i)
        positions[i].store (net.strengthPosition (names[i]));
    // Forces the next pass to hand the strength to the new network: the default request of 1.0,
    // for one, differs from -1.
    appliedPosition = -1.0f;
    loadFailure.clear();
    loaded.store (true);
    return Outcome::ok();
}

float RealtimeDereverb::positionFor (const juce::String& strengthName) const noexcept
{
    const char* names[4] = { "low", "medium", "high", "xhigh" };
    for (int i = 0; i < 4; ++i)
        if (strengthName == names[i])
            return positionAt (i);
    return 1.0f;
}

float RealtimeDereverb::positionAt (int strengthIndex) const noexcept
{
    if (!loaded.load() || strengthIndex < 0 || strengthIndex > 3)
        return 1.0f;
    return positions[static_cast<size_t> (strengthIndex)].load();
}

void RealtimeDereverb::release (int timeoutMs)
{
    stopHopThread (timeoutMs);
    ready.store (false);
}

// The network part is counted at 44.1 kHz and scaled to the host rate, rounded up. With H = 1024,
// F = 4096 and L = 2 it is 5 * 1024 + 2048 = 7168 samples, or 7802 at 48 kHz. A 512-sample block
// adds 2560 and the resamplers add 209, 10571 in all; at 44.1 kHz the sum is 7168 + 2560 = 9728.
RealtimeDereverb::LatencyParts RealtimeDereverb::latencyParts (int maximumBlockSize) const
{
    const double r = sampleRate / networkRate;
    const int H = net.hopSize(), F = net.fftSize(), L = net.lookAheadFrames();
    LatencyParts parts;
    parts.network = static_cast<int> (std::ceil (static_cast<double> ((L + 3) * H + F / 2) * r));
    parts.block = std::max (maximumBlockSize, 512) + 2048;
    parts.resampler = resampling ? static_cast<int> (std::round ((r + 1.0) * 100.0)) : 0;
    return parts;
}

void RealtimeDereverb::prepareBuffers (int ringSize)
{
    inputFifo.setTotalSize (ringSize);
    outputFifo.setTotalSize (ringSize);
    inputFifo.reset();
    outputFifo.reset();
    if (inputBuffer.getNumChannels() != 2 || inputBuffer.getNumSamples() != ringSize)
        inputBuffer.setSize (2, ringSize);
    if (outputBuffer.getNumChannels() != 4 || outputBuffer.getNumSamples() != ringSize)
        outputBuffer.setSize (4, ringSize);
    for (auto* v : { &queuedLeft, &queuedRight, &resampledIn[0], &resampledIn[1], &history[0], &history[1], &netOut[0], &netOut[1],
                     &assembled[0], &assembled[1], &assembled[2], &assembled[3], &resampledOut[0], &resampledOut[1], &resampledOut[2],
                     &resampledOut[3] })
    {
        v->clear();
        v->reserve (scratchSize);
    }
    historyOffset = 0;
    inResampler.prepare (2, sampleRate / networkRate);
    outResampler.prepare (4, networkRate / sampleRate);
}

void RealtimeDereverb::prepare (double newSampleRate, int maximumBlockSize)
{
    stopHopThread (4000);
    ready.store (false);
    if (!loaded.load())
        return;
    sampleRate = newSampleRate;
    resampling = std::fabs (sampleRate - networkRate) > 0.5;
    const auto parts = latencyParts (maximumBlockSize);
    // After a stall within the debt limit the output ring holds the whole debt plus what runs
    // ahead of the audio thread (at most the pre-fill): at high rates that is more than the
    // smallest ring. The input ring queues as much input meanwhile.
    const auto needed = debtLimit() + parts.network + parts.block + 1;
    prepareBuffers (static_cast<int> (std::clamp<std::int64_t> (needed, minimumRingSize, INT_MAX)));
    net.reset();
    appliedPosition = -1.0f;

    const int total = parts.network + parts.block + parts.resampler;
    latency.store (total);
    // The resamplers' share is left out of the silence because samples pick up that delay while
    // passing through them; the delay line has no resampler and so takes the full total.
    const int silence = std::min (parts.network + parts.block, outputFifo.getFreeSpace());
    {
        const auto write = outputFifo.write (silence);
        for (int c = 0; c < 4; ++c)
        {
            outputBuffer.clear (c, write.startIndex1, write.blockSize1);
            outputBuffer.clear (c, write.startIndex2, write.blockSize2);
        }
    }
    underruns.store (0);
    overloaded.store (false);
    outputDebt = cleanRun = 0;
    delayPos = 0;
    delayLine.setSize (2, std::max (total, 1));
    delayLine.clear();
    // Rounded up so that one pass brings in at least a hop's worth of input: 1024 network samples
    // are 1114.6 at 48 kHz, so 1115 are taken.
    hostHop = static_cast<int> (std::ceil (net.hopSize() * sampleRate / networkRate));
    for (auto* counter : { &slowHops, &slowHopMicros, &slowestHopMicros, &realtimeBlocks })
        counter->store (0);
    tuning.store (false);
    settling.store (false);
    tuningOutcome.store (0);
    tunedThreads.store (0);
    tuningMillis.store (0);
    hasTuned.store (false);
    ready.store (true);
    if (!isThreadRunning())
        startThread (juce::Thread::Priority::high);
}
} // namespace rev
