#include "rooms/PartitionedConvolver.h"

#include "rooms/ShapedIr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rev
{
namespace
{
constexpr int spectrumSize = IrPartitions::spectrumSize;
constexpr int blockSize = IrPartitions::partitionSize;
constexpr int fftSize = 2 * blockSize;

constexpr int stride = IrPartitions::partitionStride;

// The real and imaginary arrays of channel c within a stereo spectrum.
inline float* re (float* stereo, int c) noexcept
{
    return stereo + 2 * c * spectrumSize;
}
inline float* im (float* stereo, int c) noexcept
{
    return stereo + (2 * c + 1) * spectrumSize;
}

inline int wrap (int index, int size) noexcept
{
    const int r = index % size;
    return r < 0 ? r + size : r;
}
} // namespace

int directPartitionCount (double sampleRate)
{
    return std::max (static_cast<int> (std::ceil (0.35 * sampleRate / blockSize)), 8);
}

std::unique_ptr<IrPartitions> makeIrPartitions (const ShapedIr& shaped, int first, int count)
{
    const int length = shaped.ir.getNumSamples();
    const int total = (length + blockSize - 1) / blockSize;
    first = std::clamp (first, 0, total);
    if (count < 0 || count > total - first)
        count = total - first;

    auto parts = std::make_unique<IrPartitions>();
    parts->firstPartition = first;
    parts->partitionCount = count;
    parts->irLength = length;
    parts->values = AlignedFloats (static_cast<size_t> (count) * stride);
    const int channels = shaped.ir.getNumChannels();
    if (count == 0 || channels == 0)
        return parts;

    const rvb::RealFft fft (fftSize);
    std::vector<float> buffer (static_cast<size_t> (fftSize));
    for (int c = 0; c < 2; ++c)
    {
        const float* x = shaped.ir.getReadPointer (std::min (c, channels - 1));
        for (int k = 0; k < count; ++k)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            const int start = (first + k) * blockSize;
            const int n = std::min (blockSize, length - start);
            std::copy (x + start, x + start + n, buffer.begin());
            fft.forward (buffer.data(), re (parts->partition (k), c), im (parts->partition (k), c));
        }
    }
    return parts;
}

PartitionedConvolver::PartitionedConvolver()
    : kernels (detail::spectralKernels (detail::bestSpectralKernel()))
{
    for (int i = 0; i < blockSize; ++i)
        fadeWindow[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos ((i + 0.5) * juce::MathConstants<double>::pi / blockSize));
}

PartitionedConvolver::~PartitionedConvolver()
{
    freeHeld();
    IrPartitions* set = nullptr;
    SpectrumHistory* h = nullptr;
    while (popRetired (set, h))
    {
        releaseIrPartitions (set, this);
        delete h;
    }
}

void PartitionedConvolver::freeHeld()
{
    for (auto& slot : slots)
    {
        releaseIrPartitions (slot.set, this);
        slot = {};
    }
    for (auto** p : { &currentTail, &previousTail, &waitingTail, &pendingHead, &pendingTail })
    {
        releaseIrPartitions (*p, this);
        *p = nullptr;
    }
    delete history;
    delete pendingHistory;
    history = pendingHistory = nullptr;
    historySamples.store (0, std::memory_order_release);
}

forcedinline void PartitionedConvolver::multiplyAdd (float* sum, const float* x, const float* h, int spectra) noexcept
{
    work.multiplyAdds += 1;
    kernels.add (sum, x, h, spectra);
}

forcedinline void PartitionedConvolver::multiplySubtract (float* sum, const float* x, const float* h, int spectra) noexcept
{
    work.multiplyAdds += 1;
    kernels.subtract (sum, x, h, spectra);
}

void PartitionedConvolver::prepare (double newRate, int historyBlocks)
{
    sampleRate = newRate;
    headPartitionCount = directPartitionCount (newRate);
    switchBlockCount = std::max (static_cast<int> (std::round (0.04 * newRate / blockSize)), 2);

    freeHeld();
    work = {};
    slots.assign (static_cast<size_t> (headPartitionCount) + 8, Slot{});
    fadeRingSize = headPartitionCount + 2;
    fadeRing = AlignedFloats (static_cast<size_t> (fadeRingSize) * stride);
    fadeRingWrite = 0;
    if (historyBlocks > 0)
    {
        history = new SpectrumHistory (historyBlocks);
        historySamples.store (history->capacity, std::memory_order_release);
    }

    currentSlot = blockOldSlot = blockNewSlot = -1;
    switching = pending = tailWaiting = blockStarted = false;
    blockFill = 0;
    historyHead = -1;
    historyFill = 0;
    blockCounter = 0;
    fadeRemaining = fadeLength = 0;
    sumCross = sumNew = sumOld = 0.0;
    correlation = 1.0f;
    currentTailIndex = 0;
    zeroSignalState();
    for (auto* spectrum : { &blockSpectrum, &windowedSpectrum, &headSum, &acc })
        spectrum->fill (0.0f);
    invalidateJobs (nullptr);
}

void PartitionedConvolver::zeroSignalState() noexcept
{
    for (auto& b : inputBlock)
        b.fill (0.0f);
    for (auto& b : overlap)
        b.fill (0.0f);
    for (auto& b : tailOut)
        b.fill (0.0f);
    for (auto& set : tailOverlap)
        for (auto& b : set)
            b.fill (0.0f);
    for (auto& set : tailSetOut)
        for (auto& b : set)
            b.fill (0.0f);
}

//==============================================================================
int PartitionedConvolver::retireRoom() const noexcept
{
    return retireFifo.getFreeSpace();
}

void PartitionedConvolver::retire (IrPartitions* set, SpectrumHistory* historyToFree) noexcept
{
    if (set == nullptr && historyToFree == nullptr)
        return;
    if (set != nullptr)
        invalidateJobs (set);
    // Callers check retireRoom() first: the audio thread must neither free nor lose an object.
    jassert (retireFifo.getFreeSpace() > 0);
    const auto scope = retireFifo.write (1);
    if (scope.blockSize1 > 0)
        retired[static_cast<size_t> (scope.startIndex1)] = { set, historyToFree };
    else if (scope.blockSize2 > 0)
        retired[static_cast<size_t> (scope.startIndex2)] = { set, historyToFree };
}

bool PartitionedConvolver::popRetired (IrPartitions*& set, SpectrumHistory*& historyOut) noexcept
{
    const auto scope = retireFifo.read (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;
    const auto& entry = retired[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    set = entry.set;
    historyOut = entry.history;
    return true;
}

bool PartitionedConvolver::canAcceptDelivery() const noexcept
{
    return retireRoom() >= 3;
}

bool PartitionedConvolver::setIr (IrPartitions* head, IrPartitions* tail, SpectrumHistory* newHistory) noexcept
{
    const int needed = (pending ? 2 : 0) + (newHistory != nullptr && pendingHistory != nullptr ? 1 : 0);
    if (retireRoom() < needed)
        return false;

    if (pending)
    {
        retire (pendingHead, nullptr);
        retire (pendingTail, nullptr);
    }
    pendingHead = head;
    pendingTail = tail;
    pending = true;
    // Inside a block, the rest of its calls can already work on the new tail's first sums.
    if (blockStarted)
        planIncomingTail();

    if (newHistory != nullptr)
    {
        if (pendingHistory != nullptr && pendingHistory->capacity >= newHistory->capacity)
        {
            retire (nullptr, newHistory);
        }
        else
        {
            retire (nullptr, pendingHistory);
            pendingHistory = newHistory;
        }
    }
    return true;
}

bool PartitionedConvolver::hasIr() const noexcept
{
    if (pending || tailWaiting || currentTail != nullptr || previousTail != nullptr || currentSlot >= 0)
        return true;
    return std::any_of (slots.begin(), slots.end(), [] (const Slot& s)
                        { return s.set != nullptr; });
}

bool PartitionedConvolver::isIdle() const noexcept
{
    return !hasIr() || (history == nullptr && pendingHistory == nullptr);
}

const IrPartitions* PartitionedConvolver::slotSet (int slot) const noexcept
{
    return slot >= 0 && slot < static_cast<int> (slots.size()) ? slots[static_cast<size_t> (slot)].set : nullptr;
}

int PartitionedConvolver::assignSlot (IrPartitions* set) noexcept
{
    if (set == nullptr)
        return -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].set == nullptr)
        {
            slots[i] = { set, blockCounter };
            return static_cast<int> (i);
        }
    retire (set, nullptr);
    return -1;
}

void PartitionedConvolver::freeIdleSlots() noexcept
{
    for (int i = 0; i < static_cast<int> (slots.size()); ++i)
    {
        auto& slot = slots[static_cast<size_t> (i)];
        if (slot.set == nullptr || i == currentSlot || i == blockOldSlot || i == blockNewSlot)
            continue;
        if (blockCounter - slot.lastUsed < static_cast<uint64_t> (headPartitionCount) || retireRoom() < 1)
            continue;
        retire (slot.set, nullptr);
        slot = {};
    }
}

void PartitionedConvolver::adoptHistory (SpectrumHistory* newHistory) noexcept
{
    const int capacity = history != nullptr ? history->capacity : 0;
    if (capacity >= newHistory->capacity)
    {
        retire (nullptr, newHistory);
        return;
    }

    const int kept = std::min (historyFill, capacity);
    for (int i = 0; i < kept; ++i)
    {
        const int from = wrap (historyHead - (kept - 1 - i), capacity);
        std::memcpy (newHistory->entry (i), history->entry (from), sizeof (float) * stride);
        newHistory->headSlot[static_cast<size_t> (i)] = history->headSlot[static_cast<size_t> (from)];
        newHistory->nextSlot[static_cast<size_t> (i)] = history->nextSlot[static_cast<size_t> (from)];
        newHistory->fadeIndex[static_cast<size_t> (i)] = history->fadeIndex[static_cast<size_t> (from)];
    }
    historyHead = kept - 1;
    historyFill = kept;
    retire (nullptr, history);
    history = newHistory;
    historySamples.store (newHistory->capacity, std::memory_order_release);
}

//==============================================================================
void PartitionedConvolver::forgetState() noexcept
{
    invalidateJobs (nullptr);
    blockFill = 0;
    historyFill = 0;
    blockStarted = false;
    for (auto& b : inputBlock)
        b.fill (0.0f);
    for (auto& b : overlap)
        b.fill (0.0f);
    for (auto& set : tailOverlap)
        for (auto& b : set)
            b.fill (0.0f);
}

// The stages of process(), defined here so that they inline into it.
forcedinline void PartitionedConvolver::silenceWhileIdle (float* left, float* right, int count) noexcept
{
    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);
    if (blockFill != 0 || historyFill != 0)
        forgetState();
}

forcedinline void PartitionedConvolver::transformInput (float* const* channels, int offset, int count) noexcept
{
    // Both channels, and their windowed blocks while switching, in one pass of the transform.
    // A sample that is not finite would poison the history for the whole length of the room;
    // it is taken as silence instead.
    for (int c = 0; c < 2; ++c)
    {
        const float* from = channels[c] + offset;
        float* to = inputBlock[static_cast<size_t> (c)].data() + blockFill;
        for (int j = 0; j < count; ++j)
            to[j] = std::isfinite (from[j]) ? from[j] : 0.0f;
    }
    if (switching)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                windowedInput[static_cast<size_t> (c)][static_cast<size_t> (i)] = inputBlock[static_cast<size_t> (c)][static_cast<size_t> (i)] * fadeWindow[static_cast<size_t> (i)];

    const float* in[4] = { inputBlock[0].data(), inputBlock[1].data(), windowedInput[0].data(), windowedInput[1].data() };
    float* bins[2][4] = { { re (blockSpectrum.data(), 0), re (blockSpectrum.data(), 1), re (windowedSpectrum.data(), 0), re (windowedSpectrum.data(), 1) },
                          { im (blockSpectrum.data(), 0), im (blockSpectrum.data(), 1), im (windowedSpectrum.data(), 0), im (windowedSpectrum.data(), 1) } };
    const int lanes = switching ? 4 : 2;
    work.transforms += static_cast<uint64_t> (lanes);
    fft.forward (lanes, in, bins[0], bins[1]);
}

forcedinline void PartitionedConvolver::accumulateHeadSpectra (const IrPartitions* oldSet, const IrPartitions* newSet) noexcept
{
    // The older blocks' sum through the head, plus this block through its first partition; while
    // switching, the block's windowed part moves from the old head to the new one.
    acc = headSum;
    if (oldSet != nullptr && oldSet->partitionCount > 0)
        multiplyAdd (acc.data(), blockSpectrum.data(), oldSet->partition (0), 2);
    if (switching)
    {
        if (newSet != nullptr && newSet->partitionCount > 0)
            multiplyAdd (acc.data(), windowedSpectrum.data(), newSet->partition (0), 2);
        if (oldSet != nullptr && oldSet->partitionCount > 0)
            multiplySubtract (acc.data(), windowedSpectrum.data(), oldSet->partition (0), 2);
    }
}

forcedinline void PartitionedConvolver::writeOutput (float* const* channels, int offset, int count) noexcept
{
    const bool completes = blockFill + count == blockSize;
    for (int c = 0; c < 2; ++c)
    {
        float* io = channels[c] + offset;
        const auto& y = resultBuffer[static_cast<size_t> (c)];
        const auto& over = overlap[static_cast<size_t> (c)];
        const auto& tail = tailOut[static_cast<size_t> (c)];
        for (int j = 0; j < count; ++j)
        {
            const int i = blockFill + j;
            io[j] = y[static_cast<size_t> (i)] + over[static_cast<size_t> (i)] + tail[static_cast<size_t> (i)];
        }
        // The second half of a finished block's result is what it adds to the next block.
        if (completes)
            std::copy (y.begin() + blockSize, y.end(), overlap[static_cast<size_t> (c)].begin());
    }
}

void PartitionedConvolver::process (float* left, float* right, int numSamples) noexcept
{
    float* const channels[2] = { left, right };
    int done = 0;
    while (done < numSamples)
    {
        const int m = std::min (blockSize - blockFill, numSamples - done);

        // Idleness is decided at block starts only: a block that has begun still owes the
        // overlap of the blocks before it, even once the last head slot has been freed.
        if (!blockStarted && isIdle())
        {
            silenceWhileIdle (left + done, right + done, m);
            done += m;
            continue;
        }

        if (!blockStarted)
        {
            startBlock();
            blockStarted = true;
        }

        const IrPartitions* oldSet = slotSet (blockOldSlot);
        const IrPartitions* newSet = switching ? slotSet (blockNewSlot) : nullptr;
        transformInput (channels, done, m);
        accumulateHeadSpectra (oldSet, newSet);
        const float* bins[2][2] = { { re (acc.data(), 0), re (acc.data(), 1) }, { im (acc.data(), 0), im (acc.data(), 1) } };
        float* out[2] = { resultBuffer[0].data(), resultBuffer[1].data() };
        work.transforms += 2;
        fft.inverse (2, bins[0], bins[1], out);
        writeOutput (channels, done, m);
        spreadNextBlockWork (m);

        blockFill += m;
        done += m;
        if (blockFill == blockSize)
            endBlock();
    }
}

void PartitionedConvolver::startBlock() noexcept
{
    if (pendingHistory != nullptr && retireRoom() >= 1)
    {
        adoptHistory (pendingHistory);
        pendingHistory = nullptr;
    }

    if (fadeRemaining <= 0 && previousTail != nullptr && retireRoom() >= 1)
    {
        retire (previousTail, nullptr);
        previousTail = nullptr;
    }

    switching = false;
    // A delivery is adopted only when everything it can give back fits the retire queue;
    // otherwise it stays pending for a later block.
    if (pending && retireRoom() >= deliveryRetirements)
    {
        const int s = assignSlot (pendingHead);
        blockOldSlot = currentSlot;
        blockNewSlot = s;
        currentSlot = s;
        switching = blockOldSlot != s;
        if (tailWaiting)
            retire (waitingTail, nullptr);
        waitingTail = pendingTail;
        tailWaiting = true;
        pendingHead = pendingTail = nullptr;
        pending = false;
    }
    else
    {
        blockOldSlot = currentSlot;
        blockNewSlot = -1;
    }

    if (tailWaiting && fadeRemaining <= 0 && (previousTail == nullptr || retireRoom() >= 1))
    {
        retire (previousTail, nullptr);
        previousTail = nullptr;
        startTailCrossfade();
    }

    freeIdleSlots();
    computeHeadSums();
    computeTailOutput();
    planNextBlock();
}

void PartitionedConvolver::computeHeadSums() noexcept
{
    // The blocks from two back were summed over the calls of the last block; the block just
    // finished goes through the head's partition 1 now.
    if (!headJob.valid || headJob.target != blockCounter || headJob.lastJ != headTermsAt (blockCounter))
        restartHeadJob (blockCounter);
    while (headJob.nextJ <= headJob.lastJ)
        stepHeadJob();
    headSum = headJob.sum;
    headJob.valid = false;

    if (headPartitionCount < 2 || historyFillAt (blockCounter) < 1)
        return;
    const int e = entryAt (0, blockCounter);
    const IrPartitions* a = slotSet (history->headSlot[static_cast<size_t> (e)]);
    const IrPartitions* b = slotSet (history->nextSlot[static_cast<size_t> (e)]);
    const bool useA = a != nullptr && 1 < a->partitionCount;
    if (useA)
        multiplyAdd (headSum.data(), history->entry (e), a->partition (1), 2);
    const int f = history->fadeIndex[static_cast<size_t> (e)];
    if (f >= 0)
    {
        const float* w = fadeRing.data() + static_cast<size_t> (f) * stride;
        if (b != nullptr && 1 < b->partitionCount)
            multiplyAdd (headSum.data(), w, b->partition (1), 2);
        if (useA)
            multiplySubtract (headSum.data(), w, a->partition (1), 2);
    }
}

void PartitionedConvolver::computeTailSet (const IrPartitions* set, int overlapIndex, int outIndex) noexcept
{
    auto& outputs = tailSetOut[static_cast<size_t> (outIndex)];
    if (set == nullptr || set->partitionCount == 0)
    {
        for (auto& b : outputs)
            b.fill (0.0f);
        return;
    }

    const auto& result = finishTailJob (*set, headPartitionCount - 1);
    for (int c = 0; c < 2; ++c)
    {
        const auto& y = result[static_cast<size_t> (c)];
        auto& over = tailOverlap[static_cast<size_t> (overlapIndex)][static_cast<size_t> (c)];
        auto& out = outputs[static_cast<size_t> (c)];
        for (int i = 0; i < blockSize; ++i)
            out[static_cast<size_t> (i)] = y[static_cast<size_t> (i)] + over[static_cast<size_t> (i)];
        std::copy (y.begin() + blockSize, y.end(), over.begin());
    }
}

void PartitionedConvolver::computeTailOutput() noexcept
{
    const int cur = currentTailIndex;
    const int prev = 1 - cur;
    computeTailSet (currentTail, cur, 0);

    if (fadeRemaining < 1)
    {
        for (int c = 0; c < 2; ++c)
            tailOut[static_cast<size_t> (c)] = tailSetOut[0][static_cast<size_t> (c)];
        return;
    }

    computeTailSet (previousTail, prev, 1);
    const float before = correlation;
    if (currentTail != nullptr && previousTail != nullptr)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const double n = tailSetOut[0][static_cast<size_t> (c)][static_cast<size_t> (i)];
                const double o = tailSetOut[1][static_cast<size_t> (c)][static_cast<size_t> (i)];
                sumCross += n * o;
                sumNew += n * n;
                sumOld += o * o;
            }
        if (sumNew > 4e-20 && sumOld > 4e-20)
            correlation = static_cast<float> (std::clamp (sumCross / std::sqrt (sumNew * sumOld), 0.0, 1.0));
    }

    for (int k = 0; k < blockSize; ++k)
    {
        const float p = static_cast<float> (k + 1 + fadeLength - fadeRemaining) / static_cast<float> (fadeLength);
        const float r = before + (correlation - before) * static_cast<float> (k + 1) / static_cast<float> (blockSize);
        const float h = p * p + (1.0f - p) * (1.0f - p) + 2.0f * p * (1.0f - p) * r;
        const float g = 1.0f / std::sqrt (h);
        for (int c = 0; c < 2; ++c)
            tailOut[static_cast<size_t> (c)][static_cast<size_t> (k)] = (p * tailSetOut[0][static_cast<size_t> (c)][static_cast<size_t> (k)] + (1.0f - p) * tailSetOut[1][static_cast<size_t> (c)][static_cast<size_t> (k)]) * g;
    }
    fadeRemaining = fadeRemaining > blockSize ? fadeRemaining - blockSize : 0;
}

void PartitionedConvolver::startTailCrossfade() noexcept
{
    previousTail = currentTail;
    currentTail = waitingTail;
    waitingTail = nullptr;
    tailWaiting = false;
    currentTailIndex = 1 - currentTailIndex;

    auto& overlaps = tailOverlap[static_cast<size_t> (currentTailIndex)];
    if (currentTail == nullptr || currentTail->partitionCount == 0)
    {
        for (auto& over : overlaps)
            over.fill (0.0f);
    }
    else
    {
        // the sum this tail would have given the block just finished
        const auto& result = finishTailJob (*currentTail, headPartitionCount);
        for (int c = 0; c < 2; ++c)
            std::copy (result[static_cast<size_t> (c)].begin() + blockSize, result[static_cast<size_t> (c)].end(), overlaps[static_cast<size_t> (c)].begin());
    }

    trimFadingJobs();
    const bool either = currentTail != nullptr || previousTail != nullptr;
    fadeLength = fadeRemaining = either ? switchBlockCount * blockSize : 0;
    sumCross = sumNew = sumOld = 0.0;
    correlation = currentTail != nullptr && previousTail != nullptr ? 1.0f : 0.0f;
}

void PartitionedConvolver::storeBlockInHistory() noexcept
{
    const int capacity = history->capacity;
    historyHead = wrap (historyHead + 1, capacity);
    // A switch block with nothing played before it is stored as it was heard, windowed
    // through its new head only, so that the tail hears the input start as softly as the
    // head does.
    const bool firstAfterSilence = switching && blockOldSlot < 0 && historyFill == 0;
    std::memcpy (history->entry (historyHead), (firstAfterSilence ? windowedSpectrum : blockSpectrum).data(), sizeof (float) * stride);
    history->headSlot[static_cast<size_t> (historyHead)] = firstAfterSilence ? blockNewSlot : blockOldSlot;
    history->nextSlot[static_cast<size_t> (historyHead)] = switching && !firstAfterSilence ? blockNewSlot : -1;
    history->fadeIndex[static_cast<size_t> (historyHead)] = -1;
    if (switching && !firstAfterSilence)
    {
        const int r = fadeRingWrite;
        fadeRingWrite = (fadeRingWrite + 1) % fadeRingSize;
        std::memcpy (fadeRing.data() + static_cast<size_t> (r) * stride, windowedSpectrum.data(), sizeof (float) * stride);
        history->fadeIndex[static_cast<size_t> (historyHead)] = r;
    }
    historyFill = std::min (capacity, historyFill + 1);
}

void PartitionedConvolver::endBlock() noexcept
{
    if (history != nullptr)
        storeBlockInHistory();

    if (blockOldSlot >= 0)
        slots[static_cast<size_t> (blockOldSlot)].lastUsed = blockCounter;
    if (switching && blockNewSlot >= 0)
        slots[static_cast<size_t> (blockNewSlot)].lastUsed = blockCounter;

    ++blockCounter;
    for (auto& b : inputBlock)
        std::fill (b.begin(), b.begin() + blockSize, 0.0f);
    blockFill = 0;
    blockStarted = false;
}

void PartitionedConvolver::reset() noexcept
{
    invalidateJobs (nullptr);
    if (pendingHistory != nullptr && retireRoom() >= 1)
    {
        adoptHistory (pendingHistory);
        pendingHistory = nullptr;
    }
    blockFill = 0;
    historyHead = -1;
    historyFill = 0;
    blockStarted = false;
    zeroSignalState();

    if (previousTail != nullptr && retireRoom() >= 1)
    {
        retire (previousTail, nullptr);
        previousTail = nullptr;
    }
    fadeRemaining = fadeLength = 0;

    // The pending delivery is newer than a waiting tail, so it is the one that stays.
    if (tailWaiting && retireRoom() >= 1 + (currentTail != nullptr ? 1 : 0))
    {
        retire (currentTail, nullptr);
        currentTail = waitingTail;
        waitingTail = nullptr;
        tailWaiting = false;
    }
    if (pending && !tailWaiting && retireRoom() >= 2)
    {
        currentSlot = assignSlot (pendingHead);
        retire (currentTail, nullptr);
        currentTail = pendingTail;
        pendingHead = pendingTail = nullptr;
        pending = false;
    }

    for (int i = 0; i < static_cast<int> (slots.size()); ++i)
    {
        auto& slot = slots[static_cast<size_t> (i)];
        if (slot.set != nullptr && i != currentSlot && retireRoom() >= 1)
        {
            retire (slot.set, nullptr);
            slot = {};
        }
    }
    blockOldSlot = currentSlot;
    switching = false;
    blockNewSlot = -1;
}
//==============================================================================
// The coming block's head and tail sums depend only on blocks already stored, so they are
// worked through a step at a time over the calls of the block before it; a block start finishes
// whatever is left (all of it after a delivery the block before could not foresee).

int PartitionedConvolver::historyFillAt (uint64_t target) const noexcept
{
    // Between now and the target's start, the block being played (when target is the next one)
    // is stored; a history adopted at that start keeps every entry.
    if (history == nullptr)
        return 0;
    return std::min (history->capacity, historyFill + static_cast<int> (target - blockCounter));
}

int PartitionedConvolver::entryAt (int lag, uint64_t target) const noexcept
{
    // lag counts back from the newest block at the target's start.
    return wrap (historyHead - lag + static_cast<int> (target - blockCounter), history->capacity);
}

int PartitionedConvolver::headTermsAt (uint64_t target) const noexcept
{
    return std::min (headPartitionCount - 1, historyFillAt (target));
}

void PartitionedConvolver::restartHeadJob (uint64_t target) noexcept
{
    headJob.valid = true;
    headJob.target = target;
    headJob.lastJ = headTermsAt (target);
    headJob.nextJ = 2;
    headJob.sum.fill (0.0f);
}

void PartitionedConvolver::stepHeadJob() noexcept
{
    // Block j blocks before the target goes through the head it was played with, and a switch
    // block's windowed part moves from that head to the next one.
    const int j = headJob.nextJ++;
    const int e = entryAt (j - 1, headJob.target);
    const IrPartitions* a = slotSet (history->headSlot[static_cast<size_t> (e)]);
    const IrPartitions* b = slotSet (history->nextSlot[static_cast<size_t> (e)]);
    const bool useA = a != nullptr && j < a->partitionCount;
    if (useA)
        multiplyAdd (headJob.sum.data(), history->entry (e), a->partition (j), 2);
    const int f = history->fadeIndex[static_cast<size_t> (e)];
    if (f >= 0)
    {
        const float* w = fadeRing.data() + static_cast<size_t> (f) * stride;
        if (b != nullptr && j < b->partitionCount)
            multiplyAdd (headJob.sum.data(), w, b->partition (j), 2);
        if (useA)
            multiplySubtract (headJob.sum.data(), w, a->partition (j), 2);
    }
}

int PartitionedConvolver::tailTermsAt (const IrPartitions& set, int firstLag, uint64_t target) const noexcept
{
    return std::clamp (historyFillAt (target) - firstLag, 0, set.partitionCount);
}

PartitionedConvolver::TailJob* PartitionedConvolver::findTailJob (const IrPartitions& set, int firstLag, uint64_t target, int& which) noexcept
{
    const int terms = tailTermsAt (set, firstLag, target);
    for (auto& job : *tailJobs)
    {
        if (job.set != &set || job.firstLag != firstLag || target < job.target || target > job.lastTarget())
            continue;
        const int lane = static_cast<int> (target - job.target);
        if (job.terms[static_cast<size_t> (lane)] == terms)
        {
            which = lane;
            return &job;
        }
    }
    return nullptr;
}

PartitionedConvolver::TailJob& PartitionedConvolver::planTailJob (const IrPartitions& set, int firstLag, uint64_t target, int lanes, uint64_t reuseBelow) noexcept
{
    TailJob* chosen = nullptr;
    for (auto& job : *tailJobs)
        if (job.set == nullptr || job.lastTarget() < reuseBelow)
        {
            chosen = &job;
            break;
        }
    // Not expected: the table holds what a crossfade with a delivery waiting needs. The job
    // with the earliest target goes; a sum still needed from it is made again when needed.
    jassert (chosen != nullptr);
    for (auto& job : *tailJobs)
        if (chosen == nullptr || (chosen->set != nullptr && job.lastTarget() < chosen->lastTarget()))
            chosen = &job;
    chosen->set = &set;
    chosen->target = target;
    chosen->lanes = std::clamp (lanes, 1, maxJobLanes);
    chosen->firstLag = firstLag;
    for (int w = 0; w < chosen->lanes; ++w)
    {
        chosen->terms[static_cast<size_t> (w)] = tailTermsAt (set, firstLag, target + static_cast<uint64_t> (w));
        chosen->acc[static_cast<size_t> (w)].fill (0.0f);
    }
    chosen->done = 0;
    chosen->ahead = false;
    chosen->inverted = 0;
    chosen->transformed = false;
    return *chosen;
}

void PartitionedConvolver::planUnlessCovered (const IrPartitions* set, int firstLag, uint64_t target) noexcept
{
    int which = 0;
    if (set != nullptr && set->partitionCount > 0 && findTailJob (*set, firstLag, target, which) == nullptr)
        planTailJob (*set, firstLag, target, 1, blockCounter + 1);
}

const PartitionedConvolver::StereoResult& PartitionedConvolver::finishTailJob (const IrPartitions& set, int firstLag) noexcept
{
    int which = 0;
    TailJob* job = findTailJob (set, firstLag, blockCounter, which);
    if (job == nullptr)
        job = &planTailJob (set, firstLag, blockCounter, 1, blockCounter);
    while (!job->transformed)
        stepTailJob (*job);
    return job->y[static_cast<size_t> (which)];
}

void PartitionedConvolver::stepTailJob (TailJob& job) noexcept
{
    if (job.done < job.steps())
    {
        const int lag = job.firstLag + job.done;
        const float* h = job.set->partition (job.done);
        float* sums[maxJobLanes] = {};
        const float* inputs[maxJobLanes] = {};
        int count = 0;
        for (int w = 0; w < job.lanes; ++w)
            if (job.done < job.terms[static_cast<size_t> (w)])
            {
                sums[count] = job.acc[static_cast<size_t> (w)].data();
                inputs[count] = history->entry (entryAt (lag, job.target + static_cast<uint64_t> (w)));
                ++count;
            }
        work.multiplyAdds += static_cast<uint64_t> (count);
        if (count == 1)
            kernels.add (sums[0], inputs[0], h, 2);
        else
            kernels.addMany (sums, inputs, h, count, 2);
        ++job.done;
        return;
    }
    // Two blocks' stereo sums per step, in one pass of the transform; a job with no block left
    // to transform is done, so that finishing it always ends.
    const int w = job.inverted;
    const int pair = std::min (2, job.lanes - w);
    if (pair < 1)
    {
        job.transformed = true;
        return;
    }
    float* a0 = job.acc[static_cast<size_t> (w)].data();
    float* a1 = job.acc[static_cast<size_t> (w + pair - 1)].data();
    const float* binsRe[4] = { re (a0, 0), re (a0, 1), re (a1, 0), re (a1, 1) };
    const float* binsIm[4] = { im (a0, 0), im (a0, 1), im (a1, 0), im (a1, 1) };
    auto& y0 = job.y[static_cast<size_t> (w)];
    auto& y1 = job.y[static_cast<size_t> (w + pair - 1)];
    float* out[4] = { y0[0].data(), y0[1].data(), y1[0].data(), y1[1].data() };
    work.transforms += static_cast<uint64_t> (2 * pair);
    fft.inverse (2 * pair, binsRe, binsIm, out);
    job.inverted += pair;
    job.transformed = job.inverted >= job.lanes;
}

void PartitionedConvolver::planNextBlock() noexcept
{
    // What the next block starts need, unless a delivery changes it: the head sum; the current
    // tail's sums for the blocks ahead; the previous tail while its fade goes on; a tail that
    // can start its crossfade.
    restartHeadJob (blockCounter + 1);
    planCurrentTail();
    if (fadeRemaining >= 1)
        planUnlessCovered (previousTail, headPartitionCount - 1, blockCounter + 1);
    planIncomingTail();
}

void PartitionedConvolver::planCurrentTail() noexcept
{
    // In steady state one job makes the sums of maxJobLanes blocks, spread over the
    // maxJobLanes blocks before its first is due, so that each block does one block's sum and
    // each partition is read once per maxJobLanes blocks. A new job starts when the last one's
    // spreading ends. After a start or a switch the jobs are shorter, one block longer than
    // the time left before they are due, so that they grow to full size over a few blocks at
    // a third to a half more than the steady work.
    const IrPartitions* set = currentTail;
    if (set == nullptr || set->partitionCount == 0)
        return;
    const int firstLag = headPartitionCount - 1;
    const uint64_t next = blockCounter + 1;
    planUnlessCovered (set, firstLag, next);
    for (const auto& job : *tailJobs)
        if (job.ahead && job.set == set && job.firstLag == firstLag && job.target > blockCounter)
            return;
    for (uint64_t t = next + 1; t <= next + maxJobLanes; ++t)
    {
        int which = 0;
        if (findTailJob (*set, firstLag, t, which) != nullptr)
            continue;
        // The jobs grow once the previous tail has faded out, so that the growth does not
        // add to the work of two tails.
        const int lead = static_cast<int> (t - blockCounter);
        planTailJob (*set, firstLag, t, std::min (maxJobLanes, lead + (fadeRemaining > 0 ? 0 : 1)), next).ahead = true;
        return;
    }
}

void PartitionedConvolver::planIncomingTail() noexcept
{
    const IrPartitions* incoming = pending ? pendingTail : tailWaiting ? waitingTail
                                                                       : nullptr;
    if (fadeRemaining > 0)
        return;
    planUnlessCovered (incoming, headPartitionCount - 1, blockCounter + 1);
    planUnlessCovered (incoming, headPartitionCount, blockCounter + 1);
    // Its sum for the block after is spread over this block and the next, so that the first
    // crossfade block does not also carry it beside both tails' running jobs.
    planUnlessCovered (incoming, headPartitionCount - 1, blockCounter + 2);
}

void PartitionedConvolver::trimFadingJobs() noexcept
{
    // The tail that fades out is heard for switchBlocks blocks from this one; its jobs make
    // no sums for blocks after that.
    const uint64_t end = blockCounter + static_cast<uint64_t> (switchBlockCount);
    for (auto& job : *tailJobs)
    {
        if (job.set == nullptr || job.set != previousTail || job.transformed)
            continue;
        if (job.target >= end)
            job.set = nullptr;
        else
        {
            job.lanes = std::min (job.lanes, static_cast<int> (end - job.target));
            // The transforms already made may cover every block the job keeps.
            job.transformed = job.inverted >= job.lanes;
        }
    }
}

void PartitionedConvolver::invalidateJobs (const IrPartitions* set) noexcept
{
    // null: every job (the history was forgotten); otherwise the jobs of a set given back.
    for (auto& job : *tailJobs)
        if (set == nullptr || job.set == set)
            job.set = nullptr;
    if (set == nullptr)
        headJob.valid = false;
}

void PartitionedConvolver::spreadNextBlockWork (int count) noexcept
{
    // Each job gets an even share of what it has left per sample still to come before its
    // target starts; the call that completes the block before does the rest.
    const uint64_t next = blockCounter + 1;
    const int left = blockSize - blockFill;
    if (headJob.valid && headJob.target == next)
    {
        const int remaining = std::max (headJob.lastJ - headJob.nextJ + 1, 0);
        for (int units = (remaining * count + left - 1) / left; units > 0; --units)
            stepHeadJob();
    }
    for (auto& job : *tailJobs)
    {
        if (job.set == nullptr || job.transformed || job.target < next)
            continue;
        const int samples = static_cast<int> (job.target - next) * blockSize + left;
        const int remaining = job.steps() - job.done + inverseUnits * job.inversesLeft();
        for (int units = (remaining * count + samples - 1) / samples; units > 0 && !job.transformed;)
        {
            units -= job.done < job.steps() ? 1 : inverseUnits;
            stepTailJob (job);
        }
    }
}
} // namespace rev
