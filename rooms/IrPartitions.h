#pragma once

#include "core/realtime/AlignedFloats.h"

#include <cstdint>
#include <memory>

namespace rev
{
struct ShapedIr;

/** The spectra of consecutive 512-sample partitions of one impulse response, both channels: the
    513 bins of a 1024-point real transform, split into real and imaginary arrays padded with
    zeros to 528 values (a whole number of 64-byte lines). Covered partition k is one aligned
    run of four arrays, left real, left imaginary, right real, right imaginary, so that the
    convolver streams through it once for both channels.

    Built by the render thread and never written after; a set may be held by several convolvers
    at once (IrPartitionShare). Each hold is handed to a convolver as a raw pointer, comes back
    through its retire queue, and is given back with releaseIrPartitions off the audio thread. */
struct IrPartitions
{
    static constexpr int partitionSize = 512;
    static constexpr int spectrumSize = 528;
    /** Floats of one partition: both channels' real and imaginary arrays. */
    static constexpr int partitionStride = 4 * spectrumSize;

    int32_t firstPartition = 0;
    int32_t partitionCount = 0;
    int32_t irLength = 0;
    AlignedFloats values; // partitionCount x partitionStride

    const float* partition (int k) const noexcept { return values.data() + static_cast<size_t> (k) * partitionStride; }
    float* partition (int k) noexcept { return values.data() + static_cast<size_t> (k) * partitionStride; }
    const float* real (int channel, int k) const noexcept { return partition (k) + 2 * channel * spectrumSize; }
    const float* imag (int channel, int k) const noexcept { return real (channel, k) + spectrumSize; }
};

/** The partitions [first, first + count) of a shaped room (first clamped to the room's partitions;
    a negative or too large count takes the rest). The samples are used at unit gain; a mono
    buffer feeds both channels. Render thread (allocates). */
std::unique_ptr<IrPartitions> makeIrPartitions (const ShapedIr& shaped, int first, int count);

/** Gives back one hold on a set that holder (the convolver it was made for, or null) had: a set of
    IrPartitionShare is freed with its last hold, any other set at once. Never on the audio
    thread (it may free and takes the share's mutex). */
void releaseIrPartitions (IrPartitions* set, const void* holder) noexcept;

/** Gives a held set back for its holder; a set made alone (std::default_delete) converts to it. */
struct IrPartitionsRelease
{
    const void* holder = nullptr;

    IrPartitionsRelease() noexcept = default;
    explicit IrPartitionsRelease (const void* holderOfTheSet) noexcept
        : holder (holderOfTheSet)
    {
    }
    IrPartitionsRelease (std::default_delete<IrPartitions>) noexcept {}

    void operator() (IrPartitions* set) const noexcept { releaseIrPartitions (set, holder); }
};

/** One hold on a partition set, given back when it goes. */
using HeldIrPartitions = std::unique_ptr<IrPartitions, IrPartitionsRelease>;
} // namespace rev
