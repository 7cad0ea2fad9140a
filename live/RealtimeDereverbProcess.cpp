/*
 * Runs the exchange between the audio thread and the hop thread, block by block. The audio side
 * queues its input, takes finished output if the stream is in step, and fills any gap from the
 * delay line. Each sample filled in that way becomes output debt: its late counterpart must be
 * skipped before the ring is read again, or the output would lag for good. The hop side moves
 * input through the resampler, the network and the second resampler into the output ring. Offline
 * blocks do that work on the calling thread, and the busy flag keeps the two from running the
 * network at once.
 */
#include "live/RealtimeDereverb.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>

namespace rev
{
void RealtimeDereverb::process (const float* inLeft, const float* inRight, int numSamples, float* out0, float* out1, float* out2,
                                float* out3, bool nonRealtime) noexcept
{
    if (numSamples <= 0)
        return;
    if (!ready.load())
    {
        std::copy (inLeft, inLeft + numSamples, out0);
        std::copy (inLeft, inLeft + numSamples, out2);
        std::copy (inRight, inRight + numSamples, out1);
        std::copy (inRight, inRight + numSamples, out3);
        return;
    }
    // The order matters: an offline block produces its own output while queueing, debt is repaid
    // before the ring is read, and the shortfall of this block becomes debt only at the end.
    queueInput (inLeft, inRight, numSamples, nonRealtime);
    payDebt (numSamples);
    int delivered = 0;
    // While debt remains, the front of the ring belongs to blocks already played, so nothing is
    // read and the whole block comes from the delay line.
    if (outputDebt == 0)
    {
        const auto read = outputFifo.read (std::min (numSamples, outputFifo.getNumReady()));
        float* outs[4] = { out0, out1, out2, out3 };
        for (int c = 0; c < 4; ++c)
        {
            std::copy (outputBuffer.getReadPointer (c, read.startIndex1), outputBuffer.getReadPointer (c, read.startIndex1) + read.blockSize1, outs[c]);
            std::copy (outputBuffer.getReadPointer (c, read.startIndex2), outputBuffer.getReadPointer (c, read.startIndex2) + read.blockSize2,
                       outs[c] + read.blockSize1);
        }
        delivered = read.blockSize1 + read.blockSize2;
    }
    substitute (inLeft, inRight, numSamples, delivered, out0, out1, out2, out3);
    countBlock (numSamples, delivered, nonRealtime);
}

void RealtimeDereverb::processDelayed (const float* inLeft, const float* inRight, int numSamples, float* outLeft, float* outRight,
                                       bool nonRealtime) noexcept
{
    if (numSamples <= 0)
        return;
    if (!ready.load())
    {
        std::copy (inLeft, inLeft + numSamples, outLeft);
        std::copy (inRight, inRight + numSamples, outRight);
        return;
    }
    queueInput (inLeft, inRight, numSamples, nonRealtime);
    payDebt (numSamples);
    // The network's output is taken and dropped as process would use it, so the stream stays in
    // step for the blocks after; what is heard is the delay line, exact at any rate.
    int delivered = 0;
    if (outputDebt == 0)
    {
        delivered = std::min (numSamples, outputFifo.getNumReady());
        outputFifo.finishedRead (delivered);
    }
    // Zero delivered makes the delay line fill the whole block. The one output pair is passed
    // twice because substitute writes two.
    substitute (inLeft, inRight, numSamples, 0, outLeft, outRight, outLeft, outRight);
    countBlock (numSamples, delivered, nonRealtime);
}

void RealtimeDereverb::queueInput (const float* inLeft, const float* inRight, int numSamples, bool nonRealtime) noexcept
{
    const int taken = std::min (numSamples, inputFifo.getFreeSpace());
    if (taken < numSamples)
        overloaded.store (true);
    {
        // The write is committed when this handle leaves its scope. Without the inner braces the
        // offline loop below would not see the samples just queued.
        const auto write = inputFifo.write (taken);
        const float* inputs[2] = { inLeft, inRight };
        for (int c = 0; c < 2; ++c)
        {
            inputBuffer.copyFrom (c, write.startIndex1, inputs[c], write.blockSize1);
            inputBuffer.copyFrom (c, write.startIndex2, inputs[c] + write.blockSize1, write.blockSize2);
        }
    }
    if (nonRealtime)
    {
        // The tuning step ends with a reset of the network: an offline block run before it would
        // lose its place in the stream, so the first blocks wait for it as they wait for busy.
        while (!hasTuned.load() && isThreadRunning())
            juce::Thread::sleep (0);
        // With false this returns only once busy is held, so the result needs no check.
        takeBusy (false);
        while (inputFifo.getNumReady() > 0)
            processQueued (hostHop);
        releaseBusy();
    }
}

// Repays the debt in one step or not at all, and only when a full block remains behind it. With a
// debt of 300 and a block of 512, 700 queued samples are left alone; 900 are enough, so 300 are
// skipped and the block reads 512 of the other 600.
void RealtimeDereverb::payDebt (int numSamples) noexcept
{
    const int queued = outputFifo.getNumReady();
    if (outputDebt <= 0 || queued < outputDebt + numSamples)
        return;
    const auto skipped = static_cast<int> (std::min<std::int64_t> (queued, outputDebt));
    outputFifo.finishedRead (skipped);
    outputDebt -= skipped;
}

// The first `delivered` samples of the outputs are already filled and stay untouched. The call is
// needed even for a complete block, since it also stores the input for later blocks.
void RealtimeDereverb::substitute (const float* inLeft, const float* inRight, int numSamples, int delivered, float* out0, float* out1,
                                   float* out2, float* out3) noexcept
{
    // The delay line is written every block, so what stands in is always the input delayed by
    // exactly the latency.
    const int length = delayLine.getNumSamples();
    float* left = delayLine.getWritePointer (0);
    float* right = delayLine.getWritePointer (1);
    // With a delay of 4 and a block of 6, sample 4 must read what sample 0 stored, which copying
    // in runs would miss.
    if (numSamples > length)
    {
        // A block longer than the delay reads samples it has just written: one at a time.
        for (int i = 0, at = delayPos; i < numSamples; ++i, at = at + 1 == length ? 0 : at + 1)
        {
            const float l = left[at], r = right[at];
            left[at] = inLeft[i];
            right[at] = inRight[i];
            if (i >= delivered)
            {
                out0[i] = out2[i] = l;
                out1[i] = out3[i] = r;
            }
        }
        delayPos = static_cast<int> ((delayPos + static_cast<std::int64_t> (numSamples)) % length);
        return;
    }
    // Otherwise every position is touched once: take the old samples, then store the new ones,
    // each in at most two runs.
    for (int i = delivered; i < numSamples;)
    {
        // The second run starts at the line's beginning: with length 1000, position 900 and 256
        // samples to fill, the runs are 100 and 156.
        const int at = (delayPos + i) % length, run = std::min (numSamples - i, length - at);
        std::copy (left + at, left + at + run, out0 + i);
        std::copy (left + at, left + at + run, out2 + i);
        std::copy (right + at, right + at + run, out1 + i);
        std::copy (right + at, right + at + run, out3 + i);
        i += run;
    }
    // The outputs are filled before the inputs are read here, so an output buffer must not share
    // memory with an input.
    for (int i = 0; i < numSamples;)
    {
        const int at = (delayPos + i) % length, run = std::min (numSamples - i, length - at);
        std::copy (inLeft + i, inLeft + i + run, left + at);
        std::copy (inRight + i, inRight + i + run, right + at);
        i += run;
    }
    delayPos = (delayPos + numSamples) % length;
}

void RealtimeDereverb::countBlock (int numSamples, int delivered, bool nonRealtime) noexcept
{
    const bool isComplete = outputDebt == 0 && delivered == numSamples;
    if (settling.load() && !tuning.load())
    {
        // One short block starts the second over. At 48 kHz with blocks of 512, settling ends
        // after 94 complete blocks in a row.
        cleanRun = isComplete ? cleanRun + numSamples : 0;
        if (cleanRun >= static_cast<std::int64_t> (sampleRate))
            settling.store (false);
    }
    if (!nonRealtime && !settling.load() && !tuning.load())
        realtimeBlocks.fetch_add (1);
    if (delivered >= numSamples)
        return;
    // A block played while debt is open delivers nothing, so the debt grows by its full length:
    // 300 becomes 812 after a block of 512.
    outputDebt += numSamples - delivered;
    if (!settling.load())
        underruns.fetch_add (1);
    // A debt the output ring can never hold again can't be repaid: that is an overload too (the
    // ring holds the debt limit, so only a block larger than prepared can get there first). A JUCE
    // ring holds one sample less than its size.
    const auto capacity = static_cast<std::int64_t> (outputFifo.getTotalSize() - 1);
    // The second test mirrors payDebt, which needs debt and block together in the ring.
    if (outputDebt > debtLimit() || outputDebt + numSamples > capacity)
        overloaded.store (true);
}

bool RealtimeDereverb::takeBusy (bool giveUpOnExit)
{
    for (;;)
    {
        // A failed exchange overwrites this with the value it found, so it is set to 0 again on
        // each turn.
        std::uint8_t expected = 0;
        if (busy.compare_exchange_strong (expected, 1))
            return true;
        if (giveUpOnExit && threadShouldExit())
            return false;
        juce::Thread::sleep (0);
    }
}

// Takes one portion of input through the network. The caller must hold busy, as the network, the
// resamplers and the scratch vectors have no other guard.
void RealtimeDereverb::processQueued (int maxInputSamples)
{
    int count = std::min (maxInputSamples, inputFifo.getNumReady());
    if (count <= 0)
        return;
    queuedLeft.resize (static_cast<size_t> (count));
    queuedRight.resize (static_cast<size_t> (count));
    {
        const auto read = inputFifo.read (count);
        float* to[2] = { queuedLeft.data(), queuedRight.data() };
        for (int c = 0; c < 2; ++c)
        {
            std::copy (inputBuffer.getReadPointer (c, read.startIndex1), inputBuffer.getReadPointer (c, read.startIndex1) + read.blockSize1, to[c]);
            std::copy (inputBuffer.getReadPointer (c, read.startIndex2), inputBuffer.getReadPointer (c, read.startIndex2) + read.blockSize2,
                       to[c] + read.blockSize1);
        }
    }
    const float* left = queuedLeft.data();
    const float* right = queuedRight.data();
    if (resampling)
    {
        const float* inputs[2] = { left, right };
        // From here count is in network samples and can be 0 when the resampler has too little
        // input for one.
        count = inResampler.process (inputs, count, resampledIn);
        left = resampledIn[0].data();
        right = resampledIn[1].data();
    }
    const float wanted = requestedPosition.load();
    // The strength is applied here and not in the setter, because only the holder of busy may
    // touch the network.
    if (wanted != appliedPosition || std::isnan (wanted) || std::isnan (appliedPosition))
    {
        net.setStrength (wanted);
        appliedPosition = wanted;
    }
    if (count > 0)
    {
        net.processHop (left, right, count);
        // The input is kept at the network's rate so that it can later leave beside the network's
        // output, through the same resampler and with the same delay.
        history[0].insert (history[0].end(), left, left + count);
        history[1].insert (history[1].end(), right, right + count);
    }
    const int available = net.queuedOutput();
    if (available > 0)
        assembleOutput (available);
}

// Pairs the network's output with the input of the same stream position. History must hold at
// least count samples past historyOffset.
void RealtimeDereverb::assembleOutput (int count)
{
    netOut[0].resize (static_cast<size_t> (count));
    netOut[1].resize (static_cast<size_t> (count));
    net.pullOutput (netOut[0].data(), netOut[1].data(), count);
    const auto from = static_cast<std::ptrdiff_t> (historyOffset);
    for (int c = 0; c < 2; ++c)
    {
        assembled[c].assign (history[c].begin() + from, history[c].begin() + from + count);
        assembled[2 + c].assign (netOut[c].begin(), netOut[c].end());
    }
    historyOffset += count;
    // Erasing shifts everything behind it, so used input is left to gather first: at 1024 samples
    // a pass, the 65th pass reaches 66560 and clears it.
    if (historyOffset > 65536)
    {
        for (auto& h : history)
            h.erase (h.begin(), h.begin() + static_cast<std::ptrdiff_t> (historyOffset));
        historyOffset = 0;
    }
    if (!resampling)
        return writeOutput (assembled, count);
    const float* inputs[4] = { assembled[0].data(), assembled[1].data(), assembled[2].data(), assembled[3].data() };
    const int made = outResampler.process (inputs, count, resampledOut);
    if (made > 0)
        writeOutput (resampledOut, made);
}

void RealtimeDereverb::writeOutput (const std::vector<float>* channels, int count)
{
    const int fits = std::min (count, outputFifo.getFreeSpace());
    // Output lost here never comes back in step with the input.
    if (fits < count)
        overloaded.store (true);
    const auto write = outputFifo.write (fits);
    for (int c = 0; c < 4; ++c)
    {
        outputBuffer.copyFrom (c, write.startIndex1, channels[c].data(), write.blockSize1);
        outputBuffer.copyFrom (c, write.startIndex2, channels[c].data() + write.blockSize1, write.blockSize2);
    }
}

void RealtimeDereverb::run()
{
    // Pinned before tuning, so that the thread counts are timed under the conditions the real hops
    // will have.
    net.pinCurrentThread();
    tune();
    // Set even if tuning gave up, as offline blocks wait for this flag while the thread runs.
    hasTuned.store (true);
    while (!threadShouldExit())
    {
        if (hopThreadPaused.load() || inputFifo.getNumReady() == 0)
        {
            wait (1);
            continue;
        }
        std::uint8_t expected = 0;
        // Tried once and then left for 1 ms, unlike takeBusy, so an offline block holding the
        // network is not met by a spinning thread and exit requests are still seen.
        if (!busy.compare_exchange_strong (expected, 1))
        {
            wait (1);
            continue;
        }
        const auto start = std::chrono::steady_clock::now();
        processQueued (hostHop);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - start).count();
        releaseBusy();
        if (micros > 1000)
        {
            slowHops.fetch_add (1);
            slowHopMicros.fetch_add (micros);
            // A plain compare and store is enough, since only this thread raises the value and
            // prepare clears it while the thread is stopped.
            if (micros > slowestHopMicros.load())
                slowestHopMicros.store (micros);
        }
    }
}

// Each figure is loaded on its own, so a snapshot taken during a hop can mix values from before
// and after it.
RealtimeDereverb::Health RealtimeDereverb::health() const noexcept
{
    Health figures;
    figures.blocks = realtimeBlocks.load();
    figures.shortBlocks = underruns.load();
    figures.slowHops = slowHops.load();
    figures.slowHopMicroseconds = slowHopMicros.load();
    figures.slowestHopMicroseconds = slowestHopMicros.load();
    figures.isTuning = tuning.load();
    figures.isSettling = settling.load();
    figures.tuningOutcome = tuningOutcome.load();
    figures.threadCount = tunedThreads.load();
    figures.tuningMs = tuningMillis.load();
    return figures;
}
} // namespace rev
