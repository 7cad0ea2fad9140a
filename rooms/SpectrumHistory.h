#pragma once

#include "rooms/IrPartitions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rev
{
/** A convolver's input history for rooms of up to `capacity` 512-sample blocks, in three parts:
    - the head's frequency-domain delay line: a ring of the spectra of the last blocks played,
      with the head slots each block was played through; entry e is one aligned run of both
      channels' real and imaginary arrays, laid out as a partition of IrPartitions;
    - the tail's: a ring of the spectra of the input in windows of two tail partitions, one
      entry per tail partition of input, laid out as a tail partition;
    - the last samples played (both channels), which the tail's windows are transformed from over
      the span after them.

    Made by the render thread, larger than the impulse response needs, when a convolver's ring is
    too small; owned by the convolver once handed over, given back through its retire queue. */
struct SpectrumHistory
{
    /** blocks: 512-sample blocks of room covered (at least 1); tailBlocks: the tail partition's
        length over 512 at the convolver's rate; headBlocks: entries of the head's ring (0: one per
        block covered; a convolver needs its head partition count and one more). */
    explicit SpectrumHistory (int blocks, int tailBlocks = 2, int headBlocks = 0)
        : capacity (std::max (blocks, 1))
        , headCapacity (headBlocks > 0 ? std::min (capacity, headBlocks) : capacity)
        , blocksPerTailPartition (std::max (tailBlocks, 1))
        , tailCapacity ((capacity + blocksPerTailPartition - 1) / blocksPerTailPartition + 3)
        , inputLength ((3 * blocksPerTailPartition + 2) * IrPartitions::partitionSize)
        , values (static_cast<size_t> (headCapacity) * IrPartitions::partitionStride)
        , tailValues (static_cast<size_t> (tailCapacity) * static_cast<size_t> (blocksPerTailPartition) * IrPartitions::partitionStride)
        , input (2 * static_cast<size_t> (inputLength))
        , headSlot (static_cast<size_t> (headCapacity), -1)
        , nextSlot (static_cast<size_t> (headCapacity), -1)
        , fadeIndex (static_cast<size_t> (headCapacity), -1)
    {
    }

    float* entry (int e) noexcept { return values.data() + static_cast<size_t> (e) * IrPartitions::partitionStride; }
    const float* entry (int e) const noexcept { return values.data() + static_cast<size_t> (e) * IrPartitions::partitionStride; }
    float* real (int channel, int e) noexcept { return entry (e) + 2 * channel * IrPartitions::spectrumSize; }
    float* imag (int channel, int e) noexcept { return real (channel, e) + IrPartitions::spectrumSize; }

    size_t tailStride() const noexcept { return static_cast<size_t> (blocksPerTailPartition) * IrPartitions::partitionStride; }
    float* tailEntry (int64_t window) noexcept { return tailValues.data() + static_cast<size_t> (window % tailCapacity) * tailStride(); }
    const float* tailEntry (int64_t window) const noexcept { return tailValues.data() + static_cast<size_t> (window % tailCapacity) * tailStride(); }
    float* samples (int channel) noexcept { return input.data() + static_cast<size_t> (channel) * static_cast<size_t> (inputLength); }

    int32_t capacity;
    int32_t headCapacity;
    int32_t blocksPerTailPartition;
    int32_t tailCapacity;
    int32_t inputLength;            // samples per channel of the input ring
    AlignedFloats values;           // headCapacity x IrPartitions::partitionStride
    AlignedFloats tailValues;       // tailCapacity x tailStride()
    AlignedFloats input;            // 2 x inputLength, sample t of the input at t modulo inputLength
    std::vector<int32_t> headSlot;  // head slot current when the block was played, -1 none
    std::vector<int32_t> nextSlot;  // the new head's slot when the block was a switch block
    std::vector<int32_t> fadeIndex; // fade ring entry of a switch block's windowed spectrum
};
} // namespace rev
