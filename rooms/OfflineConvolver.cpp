#include "rooms/OfflineConvolver.h"

#include <algorithm>

namespace rev
{
namespace
{
constexpr int spectrumSize = IrPartitions::spectrumSize;

/** The inverse of scatterBins: the runs of one channel's spectrum back into bins. */
void gatherBins (const float* runs, float* re, float* im, int blocks) noexcept
{
    const int bins = blocks * IrPartitions::partitionSize + 1;
    for (int r = 0; r < blocks; ++r)
    {
        const float* runRe = runs + 2 * r * spectrumSize;
        const float* runIm = runRe + spectrumSize;
        const int from = r * spectrumSize;
        const int n = std::clamp (bins - from, 0, spectrumSize);
        std::copy (runRe, runRe + n, re + from);
        std::copy (runIm, runIm + n, im + from);
    }
}
} // namespace

OfflineConvolver::OfflineConvolver()
    : kernels (detail::spectralKernels (detail::bestSpectralKernel()))
    , spectrum (static_cast<size_t> (spectrumFloats))
    , sum (static_cast<size_t> (spectrumFloats))
    , re (static_cast<size_t> (partitionSize + 1))
    , im (static_cast<size_t> (partitionSize + 1))
    , window (static_cast<size_t> (2 * partitionSize))
{
    for (auto* v : { &older[0], &older[1] })
        v->assign (static_cast<size_t> (spectrumFloats), 0.0f);
    for (auto* v : { &samples[0], &samples[1] })
        v->assign (static_cast<size_t> (2 * partitionSize), 0.0f);
}

float* OfflineConvolver::roomSpectrum (int channel, int k) noexcept
{
    return room.data() + (static_cast<size_t> (channel) * static_cast<size_t> (partitionCount) + static_cast<size_t> (k)) * spectrumFloats;
}

float* OfflineConvolver::inputSpectrum (int channel, std::int64_t block) noexcept
{
    const auto slot = static_cast<size_t> (block % partitionCount);
    return input.data() + (static_cast<size_t> (channel) * static_cast<size_t> (partitionCount) + slot) * spectrumFloats;
}

void OfflineConvolver::setIr (const juce::AudioBuffer<float>& ir)
{
    const int length = ir.getNumSamples();
    const int channels = ir.getNumChannels();
    partitionCount = channels > 0 ? (length + partitionSize - 1) / partitionSize : 0;
    room.assign (static_cast<size_t> (2 * partitionCount) * spectrumFloats, 0.0f);
    input.assign (room.size(), 0.0f);
    for (int c = 0; c < 2 && partitionCount > 0; ++c)
    {
        const float* x = ir.getReadPointer (std::min (c, channels - 1));
        for (int k = 0; k < partitionCount; ++k)
        {
            // The partition in the first half, zeros after: overlap-save keeps the second half.
            std::fill (window.begin(), window.end(), 0.0f);
            const int from = k * partitionSize;
            std::copy (x + from, x + from + std::min (partitionSize, length - from), window.begin());
            fft.forward (window.data(), re.data(), im.data());
            scatterBins (re.data(), im.data(), roomSpectrum (c, k), runs);
        }
    }
    reset();
}

void OfflineConvolver::clear()
{
    partitionCount = 0;
    room.clear();
    input.clear();
    reset();
}

void OfflineConvolver::reset() noexcept
{
    std::fill (input.begin(), input.end(), 0.0f);
    for (auto& s : samples)
        std::fill (s.begin(), s.end(), 0.0f);
    blockIndex = 0;
    fill = 0;
    olderValid = false;
}

void OfflineConvolver::process (float* left, float* right, int numSamples) noexcept
{
    if (!hasIr())
    {
        std::fill (left, left + std::max (numSamples, 0), 0.0f);
        std::fill (right, right + std::max (numSamples, 0), 0.0f);
        return;
    }
    for (int done = 0; done < numSamples;)
    {
        const int m = std::min (numSamples - done, partitionSize - fill);
        float* channels[2] = { left + done, right + done };
        for (int c = 0; c < 2; ++c)
            std::copy_n (channels[c], m, samples[static_cast<size_t> (c)].data() + partitionSize + fill);
        convolveBlock (channels, fill, fill + m);
        fill += m;
        if (fill == partitionSize)
        {
            for (auto& s : samples)
                std::copy_n (s.data() + partitionSize, partitionSize, s.data());
            ++blockIndex;
            fill = 0;
            olderValid = false;
        }
        done += m;
    }
}

void OfflineConvolver::convolveBlock (float* const* channels, int from, int to) noexcept
{
    const bool complete = to == partitionSize;
    for (int c = 0; c < 2; ++c)
    {
        auto& olderSum = older[static_cast<size_t> (c)];
        if (!olderValid)
        {
            // What the blocks before this one add to it, once per block.
            std::fill (olderSum.begin(), olderSum.end(), 0.0f);
            for (int k = 1; k < partitionCount && k <= blockIndex; ++k)
                kernels.add (olderSum.data(), inputSpectrum (c, blockIndex - k), roomSpectrum (c, k), runs);
        }

        // The previous block and this one so far, zeros after what has come.
        const float* x = samples[static_cast<size_t> (c)].data();
        std::copy_n (x, partitionSize + to, window.data());
        std::fill (window.data() + partitionSize + to, window.data() + 2 * partitionSize, 0.0f);
        fft.forward (window.data(), re.data(), im.data());
        float* current = complete ? inputSpectrum (c, blockIndex) : spectrum.data();
        scatterBins (re.data(), im.data(), current, runs);

        std::copy (olderSum.begin(), olderSum.end(), sum.begin());
        kernels.add (sum.data(), current, roomSpectrum (c, 0), runs);
        gatherBins (sum.data(), re.data(), im.data(), runs);
        fft.inverse (re.data(), im.data(), window.data());
        std::copy (window.data() + partitionSize + from, window.data() + partitionSize + to, channels[c]);
    }
    olderValid = true;
}
} // namespace rev
