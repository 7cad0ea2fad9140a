#pragma once

#include "rooms/IrPartitions.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace rev
{
/** A convolver's frequency-domain delay line: a ring of the spectra of the last blocks played,
    with the head slots each block was played through. Channel c, entry e at (c x capacity + e)
    x 516.

    Made by the render thread, larger than the impulse response needs, when a convolver's ring is
    too small; owned by the convolver once handed over, given back through its retire queue. */
struct SpectrumHistory
{
    /** capacity: blocks the ring holds (at least 1). */
    explicit SpectrumHistory (int blocks)
        : capacity (std::max (blocks, 1))
        , re (static_cast<size_t> (capacity) * 2 * IrPartitions::spectrumSize, 0.0f)
        , im (static_cast<size_t> (capacity) * 2 * IrPartitions::spectrumSize, 0.0f)
        , headSlot (static_cast<size_t> (capacity), -1)
        , nextSlot (static_cast<size_t> (capacity), -1)
        , fadeIndex (static_cast<size_t> (capacity), -1)
    {
    }

    float* real (int channel, int entry) noexcept
    {
        return re.data() + (static_cast<size_t> (channel) * static_cast<size_t> (capacity) + static_cast<size_t> (entry)) * IrPartitions::spectrumSize;
    }
    float* imag (int channel, int entry) noexcept
    {
        return im.data() + (static_cast<size_t> (channel) * static_cast<size_t> (capacity) + static_cast<size_t> (entry)) * IrPartitions::spectrumSize;
    }

    int32_t capacity;
    std::vector<float> re, im;
    std::vector<int32_t> headSlot;  // head slot current when the block was played, -1 none
    std::vector<int32_t> nextSlot;  // the new head's slot when the block was a switch block
    std::vector<int32_t> fadeIndex; // fade ring entry of a switch block's windowed spectrum
};
} // namespace rev
