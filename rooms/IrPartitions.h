#pragma once

#include "core/realtime/AlignedFloats.h"

#include <cstdint>
#include <memory>

namespace rev
{
struct ShapedIr;

/** The spectra of consecutive partitions of one impulse response, both channels. A partition of
    the head is 512 samples: the 513 bins of a 1024-point real transform, split into real and
    imaginary arrays padded with zeros to 528 values (a whole number of 64-byte lines), one
    aligned run of four arrays, left real, left imaginary, right real, right imaginary, so that
    the convolver streams through it once for both channels. A partition of the tail is
    blocksPerPartition times as long: its bins (of a transform twice its length) are cut into
    runs of 528, each stored as a real and an imaginary array, left channel's runs first, so that
    the same kernels serve it as blocksPerPartition head partitions would.

    A set that starts at the room's first sample also holds the room's first two partitions again
    in eight short partitions of 128 samples (the 129 bins of 256-point transforms, padded to
    144 values, laid out per partition like a long one), which the convolver's first level
    runs on so that a call shorter than a block needs only short transforms.

    Built by the render thread and never written after; a set may be held by several convolvers
    at once (IrPartitionShare). Each hold is handed to a convolver as a raw pointer, comes back
    through its retire queue, and is given back with releaseIrPartitions off the audio thread. */
struct IrPartitions
{
    static constexpr int partitionSize = 512;
    static constexpr int spectrumSize = 528;
    /** Floats of one partition: both channels' real and imaginary arrays. */
    static constexpr int partitionStride = 4 * spectrumSize;

    static constexpr int shortSize = 128;
    static constexpr int shortPartitions = 2 * partitionSize / shortSize;
    static constexpr int shortSpectrumSize = 144;
    /** Floats of one short partition: both channels' real and imaginary arrays. */
    static constexpr int shortStride = 4 * shortSpectrumSize;

    int32_t firstPartition = 0;
    int32_t partitionCount = 0;
    int32_t irLength = 0;
    int32_t blocksPerPartition = 1; // partition length over 512
    AlignedFloats values;           // partitionCount x stride()
    AlignedFloats shortValues;      // shortPartitions x shortStride from the room's start, else empty

    size_t stride() const noexcept { return static_cast<size_t> (blocksPerPartition) * partitionStride; }
    const float* partition (int k) const noexcept { return values.data() + static_cast<size_t> (k) * stride(); }
    float* partition (int k) noexcept { return values.data() + static_cast<size_t> (k) * stride(); }
    /** Channel c of partition k: its first run of 528 bins (of blocksPerPartition runs). */
    const float* real (int channel, int k) const noexcept { return partition (k) + 2 * channel * blocksPerPartition * spectrumSize; }
    const float* imag (int channel, int k) const noexcept { return real (channel, k) + spectrumSize; }
    bool hasShortPartitions() const noexcept { return !shortValues.empty(); }
    const float* shortPartition (int k) const noexcept { return shortValues.data() + static_cast<size_t> (k) * shortStride; }
    float* shortPartition (int k) noexcept { return shortValues.data() + static_cast<size_t> (k) * shortStride; }
};

/** The partitions [first, first + count) of a shaped room (first clamped to the room's partitions;
    a negative or too large count takes the rest). The samples are used at unit gain; a mono
    buffer feeds both channels. Render thread (allocates). */
std::unique_ptr<IrPartitions> makeIrPartitions (const ShapedIr& shaped, int first, int count);

/** The room from 512-sample partition `first` to its end in partitions of blocks x 512 samples,
    as the convolver's tail takes it. Render thread (allocates). */
std::unique_ptr<IrPartitions> makeTailPartitions (const ShapedIr& shaped, int first, int blocks);

/** Bins of a real transform of 2 x blocks x 512 points, scattered into the runs of 528 that a
    tail partition's channel is stored in. */
void scatterBins (const float* re, const float* im, float* runs, int blocks) noexcept;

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
