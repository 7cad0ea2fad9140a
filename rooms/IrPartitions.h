#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rev
{
struct ShapedIr;

/** The spectra of consecutive 512-sample partitions of one impulse response, both channels: the
    513 bins of a 1024-point real transform split into real and imaginary arrays padded to 516
    values (the last 3 stay 0). Channel c, covered partition k starts at (c x partitionCount + k)
    x 516.

    Built by the render thread; owned by the convolver once handed to it, and handed back through
    its retire queue to be freed off the audio thread. */
struct IrPartitions
{
    static constexpr int partitionSize = 512;
    static constexpr int spectrumSize = 516;

    int32_t firstPartition = 0;
    int32_t partitionCount = 0;
    int32_t irLength = 0;
    std::vector<float> re, im;

    const float* real (int channel, int partition) const noexcept
    {
        return re.data() + (static_cast<size_t> (channel) * static_cast<size_t> (partitionCount) + static_cast<size_t> (partition)) * spectrumSize;
    }
    const float* imag (int channel, int partition) const noexcept
    {
        return im.data() + (static_cast<size_t> (channel) * static_cast<size_t> (partitionCount) + static_cast<size_t> (partition)) * spectrumSize;
    }
};

/** The partitions [first, first + count) of a shaped room (first clamped to the room's partitions;
    a negative or too large count takes the rest). The samples are used at unit gain; a mono
    buffer feeds both channels. Render thread (allocates). */
std::unique_ptr<IrPartitions> makeIrPartitions (const ShapedIr& shaped, int first, int count);
} // namespace rev
