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
{
    for (int c = 0; c < 2; ++c)
    {
        const auto at = static_cast<size_t> (c);
        for (auto* v : { &older[at], &spectrum[at], &sum[at] })
            v->assign (static_cast<size_t> (spectrumFloats), 0.0f);
        for (auto* v : { &samples[at], &window[at] })
            v->assign (static_cast<size_t> (2 * partitionSize), 0.0f);
        for (auto* v : { &re[at], &im[at] })
            v->assign (static_cast<size_t> (partitionSize + 1), 0.0f);
    }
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
    for (int k = 0; k < partitionCount; ++k)
    {
        for (int c = 0; c < 2; ++c)
        {
            // The partition in the first half, zeros after: overlap-save keeps the second half.
            auto& w = window[static_cast<size_t> (c)];
            std::fill (w.begin(), w.end(), 0.0f);
            const float* x = ir.getReadPointer (std::min (c, channels - 1));
            const int from = k * partitionSize;
            std::copy (x + from, x + from + std::min (partitionSize, length - from), w.begin());
        }
        transformWindows();
        for (int c = 0; c < 2; ++c)
            scatterBins (re[static_cast<size_t> (c)].data(), im[static_cast<size_t> (c)].data(), roomSpectrum (c, k), runs);
    }
    reset();
}

void OfflineConvolver::transformWindows() noexcept
{
    const float* in[2] = { window[0].data(), window[1].data() };
    float* r[2] = { re[0].data(), re[1].data() };
    float* i[2] = { im[0].data(), im[1].data() };
    fft.forward (2, in, r, i);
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
        const auto at = static_cast<size_t> (c);
        if (!olderValid)
        {
            // What the blocks before this one add to it, once per block.
            std::fill (older[at].begin(), older[at].end(), 0.0f);
            for (int k = 1; k < partitionCount && k <= blockIndex; ++k)
                kernels.add (older[at].data(), inputSpectrum (c, blockIndex - k), roomSpectrum (c, k), runs);
        }
        // The previous block and this one so far, zeros after what has come.
        std::copy_n (samples[at].data(), partitionSize + to, window[at].data());
        std::fill (window[at].data() + partitionSize + to, window[at].data() + 2 * partitionSize, 0.0f);
    }
    olderValid = true;
    transformWindows();

    for (int c = 0; c < 2; ++c)
    {
        const auto at = static_cast<size_t> (c);
        float* current = complete ? inputSpectrum (c, blockIndex) : spectrum[at].data();
        scatterBins (re[at].data(), im[at].data(), current, runs);
        std::copy (older[at].begin(), older[at].end(), sum[at].begin());
        kernels.add (sum[at].data(), current, roomSpectrum (c, 0), runs);
        gatherBins (sum[at].data(), re[at].data(), im[at].data(), runs);
    }
    const float* r[2] = { re[0].data(), re[1].data() };
    const float* i[2] = { im[0].data(), im[1].data() };
    float* out[2] = { window[0].data(), window[1].data() };
    fft.inverse (2, r, i, out);
    for (int c = 0; c < 2; ++c)
        std::copy (window[static_cast<size_t> (c)].data() + partitionSize + from, window[static_cast<size_t> (c)].data() + partitionSize + to, channels[c]);
}
} // namespace rev
