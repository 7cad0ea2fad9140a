#include "rooms/PartitionedConvolver.h"

#include "rooms/ShapedIr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace rev
{
namespace
{
constexpr int spectrumSize = IrPartitions::spectrumSize;
constexpr int blockSize = IrPartitions::partitionSize;
constexpr int fftSize = 2 * blockSize;
constexpr int binCount = blockSize + 1;

// acc += x * h over a padded spectrum (sign +1) or acc -= x * h (sign -1).
template <bool subtract>
inline void multiplyAccumulate (float* __restrict accRe, float* __restrict accIm, const float* __restrict xRe,
                                const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm) noexcept
{
#if defined(__SSE__)
    for (int i = 0; i < spectrumSize; i += 4)
    {
        const __m128 xr = _mm_loadu_ps (xRe + i), xi = _mm_loadu_ps (xIm + i);
        const __m128 hr = _mm_loadu_ps (hRe + i), hi = _mm_loadu_ps (hIm + i);
        const __m128 pr = _mm_sub_ps (_mm_mul_ps (xr, hr), _mm_mul_ps (xi, hi));
        const __m128 pi = _mm_add_ps (_mm_mul_ps (xi, hr), _mm_mul_ps (xr, hi));
        if constexpr (subtract)
        {
            _mm_storeu_ps (accRe + i, _mm_sub_ps (_mm_loadu_ps (accRe + i), pr));
            _mm_storeu_ps (accIm + i, _mm_sub_ps (_mm_loadu_ps (accIm + i), pi));
        }
        else
        {
            _mm_storeu_ps (accRe + i, _mm_add_ps (_mm_loadu_ps (accRe + i), pr));
            _mm_storeu_ps (accIm + i, _mm_add_ps (_mm_loadu_ps (accIm + i), pi));
        }
    }
#else
    for (int i = 0; i < spectrumSize; ++i)
    {
        const float pr = xRe[i] * hRe[i] - xIm[i] * hIm[i];
        const float pi = xIm[i] * hRe[i] + xRe[i] * hIm[i];
        if constexpr (subtract)
        {
            accRe[i] -= pr;
            accIm[i] -= pi;
        }
        else
        {
            accRe[i] += pr;
            accIm[i] += pi;
        }
    }
#endif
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
    parts->re.assign (static_cast<size_t> (count) * 2 * spectrumSize, 0.0f);
    parts->im.assign (static_cast<size_t> (count) * 2 * spectrumSize, 0.0f);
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
            const size_t offset = (static_cast<size_t> (c) * static_cast<size_t> (count) + static_cast<size_t> (k)) * spectrumSize;
            fft.forward (buffer.data(), parts->re.data() + offset, parts->im.data() + offset);
        }
    }
    return parts;
}

PartitionedConvolver::PartitionedConvolver()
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
        delete set;
        delete h;
    }
}

void PartitionedConvolver::freeHeld()
{
    for (auto& slot : slots)
    {
        delete slot.set;
        slot = {};
    }
    for (auto** p : { &currentTail, &previousTail, &waitingTail, &pendingHead, &pendingTail })
    {
        delete *p;
        *p = nullptr;
    }
    delete history;
    delete pendingHistory;
    history = pendingHistory = nullptr;
    historyCapacity.store (0, std::memory_order_release);
}

void PartitionedConvolver::prepare (double newRate, int historyBlocks)
{
    sampleRate = newRate;
    headPartitions = directPartitionCount (newRate);
    switchBlocks = std::max (static_cast<int> (std::round (0.04 * newRate / blockSize)), 2);

    freeHeld();
    slots.assign (static_cast<size_t> (headPartitions) + 8, Slot{});
    fadeRingSize = headPartitions + 2;
    fadeRingRe.assign (static_cast<size_t> (fadeRingSize) * 2 * spectrumSize, 0.0f);
    fadeRingIm.assign (static_cast<size_t> (fadeRingSize) * 2 * spectrumSize, 0.0f);
    fadeRingWrite = 0;
    if (historyBlocks > 0)
    {
        history = new SpectrumHistory (historyBlocks);
        historyCapacity.store (history->capacity, std::memory_order_release);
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
    for (auto* s : { &blockRe, &blockIm, &windowedRe, &windowedIm, &headSumRe, &headSumIm })
        for (auto& spectrum : *s)
            spectrum.fill (0.0f);
    for (auto* s : { &accRe, &accIm })
        for (auto& spectrum : *s)
            spectrum.fill (0.0f);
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
        if (blockCounter - slot.lastUsed < static_cast<uint64_t> (headPartitions) || retireRoom() < 1)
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
        for (int c = 0; c < 2; ++c)
        {
            std::memcpy (newHistory->real (c, i), history->real (c, from), sizeof (float) * spectrumSize);
            std::memcpy (newHistory->imag (c, i), history->imag (c, from), sizeof (float) * spectrumSize);
        }
        newHistory->headSlot[static_cast<size_t> (i)] = history->headSlot[static_cast<size_t> (from)];
        newHistory->nextSlot[static_cast<size_t> (i)] = history->nextSlot[static_cast<size_t> (from)];
        newHistory->fadeIndex[static_cast<size_t> (i)] = history->fadeIndex[static_cast<size_t> (from)];
    }
    historyHead = kept - 1;
    historyFill = kept;
    retire (nullptr, history);
    history = newHistory;
    historyCapacity.store (newHistory->capacity, std::memory_order_release);
}

//==============================================================================
void PartitionedConvolver::forgetState() noexcept
{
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
    float* re[4] = { blockRe[0].data(), blockRe[1].data(), windowedRe[0].data(), windowedRe[1].data() };
    float* im[4] = { blockIm[0].data(), blockIm[1].data(), windowedIm[0].data(), windowedIm[1].data() };
    fft.forward (switching ? 4 : 2, in, re, im);
}

forcedinline void PartitionedConvolver::accumulateHeadSpectra (const IrPartitions* oldSet, const IrPartitions* newSet) noexcept
{
    // The older blocks' sum through the head, plus this block through its first partition; while
    // switching, the block's windowed part moves from the old head to the new one.
    for (int c = 0; c < 2; ++c)
    {
        float* aRe = accRe[static_cast<size_t> (c)].data();
        float* aIm = accIm[static_cast<size_t> (c)].data();
        std::copy (headSumRe[static_cast<size_t> (c)].begin(), headSumRe[static_cast<size_t> (c)].end(), aRe);
        std::copy (headSumIm[static_cast<size_t> (c)].begin(), headSumIm[static_cast<size_t> (c)].end(), aIm);
        if (oldSet != nullptr && oldSet->partitionCount > 0)
            multiplyAccumulate<false> (aRe, aIm, blockRe[static_cast<size_t> (c)].data(), blockIm[static_cast<size_t> (c)].data(), oldSet->real (c, 0), oldSet->imag (c, 0));
        if (switching)
        {
            const float* wRe = windowedRe[static_cast<size_t> (c)].data();
            const float* wIm = windowedIm[static_cast<size_t> (c)].data();
            if (newSet != nullptr && newSet->partitionCount > 0)
                multiplyAccumulate<false> (aRe, aIm, wRe, wIm, newSet->real (c, 0), newSet->imag (c, 0));
            if (oldSet != nullptr && oldSet->partitionCount > 0)
                multiplyAccumulate<true> (aRe, aIm, wRe, wIm, oldSet->real (c, 0), oldSet->imag (c, 0));
        }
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
        inverseBothChannels();
        writeOutput (channels, done, m);

        blockFill += m;
        done += m;
        if (blockFill == blockSize)
            endBlock();
    }
}

void PartitionedConvolver::inverseBothChannels() noexcept
{
    const float* re[2] = { accRe[0].data(), accRe[1].data() };
    const float* im[2] = { accIm[0].data(), accIm[1].data() };
    float* out[2] = { resultBuffer[0].data(), resultBuffer[1].data() };
    fft.inverse (2, re, im, out);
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
}

void PartitionedConvolver::computeHeadSums() noexcept
{
    const int capacity = history != nullptr ? history->capacity : 0;
    for (int c = 0; c < 2; ++c)
    {
        float* sumRe = headSumRe[static_cast<size_t> (c)].data();
        float* sumIm = headSumIm[static_cast<size_t> (c)].data();
        std::fill (sumRe, sumRe + spectrumSize, 0.0f);
        std::fill (sumIm, sumIm + spectrumSize, 0.0f);
        for (int j = 1; j < headPartitions && j - 1 < historyFill && j - 1 < capacity; ++j)
        {
            const int e = wrap (historyHead - j + 1, capacity);
            const IrPartitions* a = slotSet (history->headSlot[static_cast<size_t> (e)]);
            const IrPartitions* b = slotSet (history->nextSlot[static_cast<size_t> (e)]);
            const bool useA = a != nullptr && j < a->partitionCount;
            if (useA)
                multiplyAccumulate<false> (sumRe, sumIm, history->real (c, e), history->imag (c, e), a->real (c, j), a->imag (c, j));
            const int f = history->fadeIndex[static_cast<size_t> (e)];
            if (f >= 0)
            {
                const float* wRe = fadeRingRe.data() + (static_cast<size_t> (f) * 2 + static_cast<size_t> (c)) * spectrumSize;
                const float* wIm = fadeRingIm.data() + (static_cast<size_t> (f) * 2 + static_cast<size_t> (c)) * spectrumSize;
                if (b != nullptr && j < b->partitionCount)
                    multiplyAccumulate<false> (sumRe, sumIm, wRe, wIm, b->real (c, j), b->imag (c, j));
                if (useA)
                    multiplyAccumulate<true> (sumRe, sumIm, wRe, wIm, a->real (c, j), a->imag (c, j));
            }
        }
    }
}

void PartitionedConvolver::convolveTailWithHistory (const IrPartitions& set, int firstLag) noexcept
{
    const int capacity = history != nullptr ? history->capacity : 0;
    for (int c = 0; c < 2; ++c)
    {
        float* aRe = accRe[static_cast<size_t> (c)].data();
        float* aIm = accIm[static_cast<size_t> (c)].data();
        std::fill (aRe, aRe + spectrumSize, 0.0f);
        std::fill (aIm, aIm + spectrumSize, 0.0f);
        for (int k = 0; k < set.partitionCount; ++k)
        {
            const int lag = firstLag + k;
            if (lag >= historyFill || lag >= capacity)
                break;
            const int e = wrap (historyHead - lag, capacity);
            multiplyAccumulate<false> (aRe, aIm, history->real (c, e), history->imag (c, e), set.real (c, k), set.imag (c, k));
        }
    }
    inverseBothChannels();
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

    convolveTailWithHistory (*set, headPartitions - 1);
    for (int c = 0; c < 2; ++c)
    {
        const auto& y = resultBuffer[static_cast<size_t> (c)];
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
        convolveTailWithHistory (*currentTail, headPartitions);
        for (int c = 0; c < 2; ++c)
            std::copy (resultBuffer[static_cast<size_t> (c)].begin() + blockSize, resultBuffer[static_cast<size_t> (c)].end(), overlaps[static_cast<size_t> (c)].begin());
    }

    const bool either = currentTail != nullptr || previousTail != nullptr;
    fadeLength = fadeRemaining = either ? switchBlocks * blockSize : 0;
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
    const auto& storedRe = firstAfterSilence ? windowedRe : blockRe;
    const auto& storedIm = firstAfterSilence ? windowedIm : blockIm;
    for (int c = 0; c < 2; ++c)
    {
        std::memcpy (history->real (c, historyHead), storedRe[static_cast<size_t> (c)].data(), sizeof (float) * spectrumSize);
        std::memcpy (history->imag (c, historyHead), storedIm[static_cast<size_t> (c)].data(), sizeof (float) * spectrumSize);
    }
    history->headSlot[static_cast<size_t> (historyHead)] = firstAfterSilence ? blockNewSlot : blockOldSlot;
    history->nextSlot[static_cast<size_t> (historyHead)] = switching && !firstAfterSilence ? blockNewSlot : -1;
    history->fadeIndex[static_cast<size_t> (historyHead)] = -1;
    if (switching && !firstAfterSilence)
    {
        const int r = fadeRingWrite;
        fadeRingWrite = (fadeRingWrite + 1) % fadeRingSize;
        for (int c = 0; c < 2; ++c)
        {
            std::memcpy (fadeRingRe.data() + (static_cast<size_t> (r) * 2 + static_cast<size_t> (c)) * spectrumSize, windowedRe[static_cast<size_t> (c)].data(), sizeof (float) * spectrumSize);
            std::memcpy (fadeRingIm.data() + (static_cast<size_t> (r) * 2 + static_cast<size_t> (c)) * spectrumSize, windowedIm[static_cast<size_t> (c)].data(), sizeof (float) * spectrumSize);
        }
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
} // namespace rev
