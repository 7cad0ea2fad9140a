#pragma once

#include "core/realtime/AlignedFloats.h"
#include "rooms/IrPartitions.h"
#include "rooms/detail/RealFft.h"
#include "rooms/detail/SpectralKernels.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>

namespace rev
{
/** Stereo convolution of one part's room send with a room that stays fixed, for rendering
    offline (an exporter's stem mixer): uniform partitions of partitionSize samples, so that a
    call of whole partitions costs one forward and one inverse transform per partition (both
    channels at once), where the zero-latency convolver spends many small ones. Each call's output is
    complete for the input it brings (a call that ends inside a partition costs one transform
    more), so it gives what the zero-latency convolver gives within float rounding.

    Channel c convolves with the room's channel c (a mono room feeds both).

    Threads: one thread at a time, with a full-sized stack (the transforms take 512 KiB of it),
    never the audio thread. setIr allocates; process and reset do not. */
class OfflineConvolver
{
public:
    static constexpr int partitionSize = rvb::RealFft::maxSize / 2;

    OfflineConvolver();

    /** Takes the room's samples (copied into spectra); an empty room convolves to silence. Forgets
        the input. */
    void setIr (const juce::AudioBuffer<float>& room);

    /** Convolves with the room another convolver was given (whose spectra both then hold, read
        only). Forgets the input. */
    void shareIr (const OfflineConvolver& other);

    /** Forgets the room and the input. */
    void clear();

    /** Forgets the input: the next sample is convolved as if silence came before it. */
    void reset() noexcept;

    bool hasIr() const noexcept { return partitionCount > 0; }

    /** Convolves in place; any number of samples. */
    void process (float* left, float* right, int numSamples) noexcept;

    /** Convolves each convolver's channels in place, numSamples each, as process would; two
        convolvers that stand at the same place in their partitions share their transforms. */
    static void processTogether (OfflineConvolver* const* convolvers, float* const* lefts, float* const* rights, int count,
                                 int numSamples) noexcept;

private:
    static constexpr int runs = partitionSize / IrPartitions::partitionSize;
    /** Floats of one channel's spectrum: its bins in runs of real and imaginary arrays, as a tail
        partition of IrPartitions holds them, so that the convolver's kernels serve it. */
    static constexpr int spectrumFloats = 2 * runs * IrPartitions::spectrumSize;

    const float* roomSpectrum (int channel, int k) const noexcept;
    float* inputSpectrum (int channel, std::int64_t block) noexcept;
    static void processGroup (OfflineConvolver* const* group, float* const* lefts, float* const* rights, int count, int numSamples) noexcept;
    /** The group's output for its blocks' samples [from, to), which have come. */
    static void convolveBlocks (OfflineConvolver* const* group, float* const* const* channels, int count, int from, int to) noexcept;
    void prepareBlock() noexcept;
    void multiplyBlock (int to) noexcept;
    void advance (int count) noexcept;

    rvb::RealFft fft{ 2 * partitionSize };
    const detail::SpectralKernels& kernels;
    int partitionCount = 0;
    std::shared_ptr<const AlignedFloats> room; // 2 channels x partitionCount spectra
    AlignedFloats input;                       // 2 channels x partitionCount spectra, block b at b modulo partitionCount
    std::int64_t blockIndex = 0;
    int fill = 0;
    bool olderValid = false;
    std::array<AlignedFloats, 2> older;   // the current block's sum over the blocks before it
    std::array<AlignedFloats, 2> samples; // per channel: the previous block, then the current one, zeros after what has come
    std::array<AlignedFloats, 2> spectrum, sum, re, im, output;
};
} // namespace rev
