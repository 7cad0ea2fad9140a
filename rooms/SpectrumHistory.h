#pragma once

#include "rooms/IrPartitions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rev
{
/** A convolver's frequency-domain delay line: a ring of the spectra of the last blocks played,
    with the head slots each block was played through. Entry e is one aligned run of both
    channels' real and imaginary arrays, laid out as a partition of IrPartitions.

    Made by the render thread, larger than the impulse response needs, when a convolver's ring is
    too small; owned by the convolver once handed over, given back through its retire queue. */
struct SpectrumHistory
{
    /** capacity: blocks the ring holds (at least 1). */
    explicit SpectrumHistory (int blocks)
        : capacity (std::max (blocks, 1))
        , values (static_cast<size_t> (capacity) * IrPartitions::partitionStride)
        , headSlot (static_cast<size_t> (capacity), -1)
        , nextSlot (static_cast<size_t> (capacity), -1)
        , fadeIndex (static_cast<size_t> (capacity), -1)
    {
    }

    float* entry (int e) noexcept { return values.data() + static_cast<size_t> (e) * IrPartitions::partitionStride; }
    const float* entry (int e) const noexcept { return values.data() + static_cast<size_t> (e) * IrPartitions::partitionStride; }
    float* real (int channel, int e) noexcept { return entry (e) + 2 * channel * IrPartitions::spectrumSize; }
    float* imag (int channel, int e) noexcept { return real (channel, e) + IrPartitions::spectrumSize; }

    int32_t capacity;
    AlignedFloats values;           // capacity x IrPartitions::partitionStride
    std::vector<int32_t> headSlot;  // head slot current when the block was played, -1 none
    std::vector<int32_t> nextSlot;  // the new head's slot when the block was a switch block
    std::vector<int32_t> fadeIndex; // fade ring entry of a switch block's windowed spectrum
};
} // namespace rev
