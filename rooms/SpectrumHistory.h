#pragma once

#include "rooms/IrPartitions.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace rev
{
/** A convolver's tail input spectra for rooms of up to `capacity` 512-sample blocks: a ring of
    the spectra of the input in windows of two tail partitions, one entry per tail partition of
    input, laid out as a tail partition, and the sums of the tail's spans being made from them.
    Zeroed when made, which is the spectra of silence.

    The head's spectra and the last samples played, which the windows are transformed from, stay
    with the convolver; this is the part that only a sounding tail needs. Made by the render
    thread when a convolver has none or needs a larger one; owned by the convolver once handed
    over, given back through its retire queue. */
struct SpectrumHistory
{
    /** blocks: 512-sample blocks of room covered (at least 1); tailBlocks: the tail partition's
        length over 512 at the convolver's rate. */
    explicit SpectrumHistory (int blocks, int tailBlocks = 2)
        : capacity (std::max (blocks, 1))
        , blocksPerTailPartition (std::max (tailBlocks, 1))
        , tailCapacity ((capacity + blocksPerTailPartition - 1) / blocksPerTailPartition + 3)
        , tailValues (static_cast<size_t> (tailCapacity) * static_cast<size_t> (blocksPerTailPartition) * IrPartitions::partitionStride)
    {
        for (auto& sums : jobSums)
            sums = AlignedFloats (tailStride());
        for (auto& parted : jobParted)
            parted = AlignedFloats (static_cast<size_t> (blocksPerTailPartition) * 2 * IrPartitions::spectrumSize);
    }

    /** The spans' sums made at once: the current and the next span of the tail heard, of the one
        fading out and of one just delivered, and two to spare. */
    static constexpr int jobCount = 6;

    size_t tailStride() const noexcept { return static_cast<size_t> (blocksPerTailPartition) * IrPartitions::partitionStride; }
    float* tailEntry (int64_t window) noexcept { return tailValues.data() + static_cast<size_t> (window % tailCapacity) * tailStride(); }
    const float* tailEntry (int64_t window) const noexcept { return tailValues.data() + static_cast<size_t> (window % tailCapacity) * tailStride(); }

    int32_t capacity;
    int32_t blocksPerTailPartition;
    int32_t tailCapacity;
    AlignedFloats tailValues; // tailCapacity x tailStride()
    /** Per span being made: the partitions' products summed, then its output (channel c from
        c x tailStride() / 2). */
    std::array<AlignedFloats, jobCount> jobSums;
    /** Per span being made: the channel being transformed back, its bins parted into 1024-point
        spectra. */
    std::array<AlignedFloats, jobCount> jobParted;
};
} // namespace rev
