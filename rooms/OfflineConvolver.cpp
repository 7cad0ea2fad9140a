/*
 * Convolves stereo input with a fixed room by overlap-save over equal partitions. Setting a room
 * turns it into spectra once; after that, each call is paired with a neighbour where possible, cut
 * at partition ends, and each piece is transformed, multiplied, transformed back and copied over
 * its input. The fill position, the block index and the cached sum of older blocks tie the steps
 * together: the sum holds for one block only, and advancing past a partition's end moves all three
 * on.
 */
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
        // A run has room for more than its share of the bins, so the last ones are partly filled
        // or empty; the clamp keeps the copy inside both arrays.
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
        for (auto* v : { &samples[at], &output[at] })
            v->assign (static_cast<size_t> (2 * partitionSize), 0.0f);
        for (auto* v : { &re[at], &im[at] })
            v->assign (static_cast<size_t> (partitionSize + 1), 0.0f);
    }
}

const float* OfflineConvolver::roomSpectrum (int channel, int k) const noexcept
{
    return room->data() + (static_cast<size_t> (channel) * static_cast<size_t> (partitionCount) + static_cast<size_t> (k)) * spectrumFloats;
}

// The ring has one slot per partition: with 3 partitions, block 7 takes slot 1 and replaces block
// 4, which no partition reaches any more. Needs a room, since the slot is a remainder by
// partitionCount.
float* OfflineConvolver::inputSpectrum (int channel, std::int64_t block) noexcept
{
    const auto slot = static_cast<size_t> (block % partitionCount);
    return input.data() + (static_cast<size_t> (channel) * static_cast<size_t> (partitionCount) + slot) * spectrumFloats;
}

void OfflineConvolver::setIr (const juce::AudioBuffer<float>& ir)
{
    const int length = ir.getNumSamples();
    const int channels = ir.getNumChannels();
    // Rounded up, so a room one sample longer than a partition gets two.
    partitionCount = channels > 0 ? (length + partitionSize - 1) / partitionSize : 0;
    auto spectra = std::make_shared<AlignedFloats> (static_cast<size_t> (2 * partitionCount) * spectrumFloats, 0.0f);
    input.assign (spectra->size(), 0.0f);
    // A new buffer replaces the old one rather than being written over it, so a convolver that
    // shares the earlier room keeps its spectra unchanged.
    room = spectra;
    for (int k = 0; k < partitionCount; ++k)
    {
        for (int c = 0; c < 2; ++c)
        {
            // The partition in the first half, zeros after: overlap-save keeps the second half.
            auto& w = output[static_cast<size_t> (c)];
            // The output buffers serve as scratch here; the inverse transform fills them again
            // before any sample is read from them.
            std::fill (w.begin(), w.end(), 0.0f);
            const float* x = ir.getReadPointer (std::min (c, channels - 1));
            const int from = k * partitionSize;
            std::copy (x + from, x + from + std::min (partitionSize, length - from), w.begin());
        }
        const float* in[2] = { output[0].data(), output[1].data() };
        float* r[2] = { re[0].data(), re[1].data() };
        float* i[2] = { im[0].data(), im[1].data() };
        fft.forward (2, in, r, i);
        for (int c = 0; c < 2; ++c)
            scatterBins (r[c], i[c], spectra->data() + (static_cast<size_t> (c * partitionCount + k)) * spectrumFloats, runs);
    }
    reset();
}

void OfflineConvolver::shareIr (const OfflineConvolver& other)
{
    partitionCount = other.partitionCount;
    room = other.room;
    // Only the room is shared. The input ring is this convolver's own, and its length must match
    // the new partitionCount, by which its slots are found.
    input.assign (static_cast<size_t> (2 * partitionCount) * spectrumFloats, 0.0f);
    reset();
}

void OfflineConvolver::clear()
{
    partitionCount = 0;
    room.reset();
    input.clear();
    reset();
}

// The older, spectrum, sum and output buffers may keep stale values: clearing olderValid forces
// the sum to be made again, and the others are written before they are read.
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
    OfflineConvolver* self = this;
    processTogether (&self, &left, &right, 1, numSamples);
}

void OfflineConvolver::processTogether (OfflineConvolver* const* convolvers, float* const* lefts, float* const* rights, int count,
                                        int numSamples) noexcept
{
    numSamples = std::max (numSamples, 0);
    for (int k = 0; k < count; ++k)
    {
        if (convolvers[k]->hasIr())
            continue;
        std::fill (lefts[k], lefts[k] + numSamples, 0.0f);
        std::fill (rights[k], rights[k] + numSamples, 0.0f);
    }
    // Pairs of convolvers at the same place share each transform's four lanes.
    for (int k = 0; k < count;)
    {
        if (!convolvers[k]->hasIr())
        {
            ++k;
            continue;
        }
        int next = k + 1;
        while (next < count && !convolvers[next]->hasIr())
            ++next;
        // Equal fill now means equal fill throughout the call, as both advance by the same pieces.
        // Only the next convolver with a room is considered: fills of 0, 0, 100 give a pair and a
        // single, while 0, 100, 0 give three singles.
        if (next < count && convolvers[next]->fill == convolvers[k]->fill)
        {
            OfflineConvolver* pair[2] = { convolvers[k], convolvers[next] };
            float* l[2] = { lefts[k], lefts[next] };
            float* r[2] = { rights[k], rights[next] };
            processGroup (pair, l, r, 2, numSamples);
            k = next + 1;
        }
        else
        {
            processGroup (convolvers + k, lefts + k, rights + k, 1, numSamples);
            k = next;
        }
    }
}

void OfflineConvolver::processGroup (OfflineConvolver* const* group, float* const* lefts, float* const* rights, int count, int numSamples) noexcept
{
    for (int done = 0; done < numSamples;)
    {
        const int from = group[0]->fill;
        // No piece crosses a partition's end: with 100 samples left in the partition, a call of
        // 250 is done as 100 and then 150. The group's first member speaks for all, since their
        // fills are equal.
        const int m = std::min (numSamples - done, partitionSize - from);
        float* channels[2][2];
        for (int g = 0; g < count; ++g)
        {
            channels[g][0] = lefts[g] + done;
            channels[g][1] = rights[g] + done;
            // The input is copied aside before convolveBlocks writes the result over the same
            // channels.
            for (int c = 0; c < 2; ++c)
                std::copy_n (channels[g][c], m, group[g]->samples[static_cast<size_t> (c)].data() + partitionSize + from);
        }
        float* const* outs[2] = { channels[0], channels[1] };
        convolveBlocks (group, outs, count, from, from + m);
        for (int g = 0; g < count; ++g)
            group[g]->advance (m);
        done += m;
    }
}

void OfflineConvolver::prepareBlock() noexcept
{
    if (olderValid)
        return;
    // What the blocks before this one add to it, once per block.
    for (int c = 0; c < 2; ++c)
    {
        auto& sumOfOlder = older[static_cast<size_t> (c)];
        std::fill (sumOfOlder.begin(), sumOfOlder.end(), 0.0f);
        // Stops at the blocks that have come: in block 2 of a room with 5 partitions, block 1 goes
        // through partition 1 and block 0 through partition 2.
        for (int k = 1; k < partitionCount && k <= blockIndex; ++k)
            kernels.add (sumOfOlder.data(), inputSpectrum (c, blockIndex - k), roomSpectrum (c, k), runs);
    }
    olderValid = true;
}

void OfflineConvolver::multiplyBlock (int to) noexcept
{
    // A complete block's spectrum joins the input history and its sum is the last use of older.
    const bool complete = to == partitionSize;
    for (int c = 0; c < 2; ++c)
    {
        const auto at = static_cast<size_t> (c);
        // The ring slot written here held the block partitionCount blocks back, which
        // prepareBlock's sum no longer reads.
        float* current = complete ? inputSpectrum (c, blockIndex) : spectrum[at].data();
        scatterBins (re[at].data(), im[at].data(), current, runs);
        float* acc = older[at].data();
        if (!complete)
        {
            // Later calls in this block still need the sum of older blocks alone, so an unfinished
            // block adds its own product to a copy.
            std::copy (older[at].begin(), older[at].end(), sum[at].begin());
            acc = sum[at].data();
        }
        kernels.add (acc, current, roomSpectrum (c, 0), runs);
        gatherBins (acc, re[at].data(), im[at].data(), runs);
    }
}

void OfflineConvolver::convolveBlocks (OfflineConvolver* const* group, float* const* const* channels, int count, int from, int to) noexcept
{
    const float* in[4]{};
    float *r[4]{}, *i[4]{}, *out[4]{};
    for (int g = 0; g < count; ++g)
    {
        group[g]->prepareBlock();
        for (int c = 0; c < 2; ++c)
        {
            const auto at = static_cast<size_t> (c);
            in[2 * g + c] = group[g]->samples[at].data();
            r[2 * g + c] = group[g]->re[at].data();
            i[2 * g + c] = group[g]->im[at].data();
            out[2 * g + c] = group[g]->output[at].data();
        }
    }
    // One member's transform serves the whole group, as all are made for the same size; each
    // member fills two lanes, left then right.
    const auto& fft = group[0]->fft;
    fft.forward (2 * count, in, r, i);
    for (int g = 0; g < count; ++g)
        group[g]->multiplyBlock (to);
    fft.inverse (2 * count, r, i, out);
    // The first half of the result is wrapped and is dropped. Of the second half only the new
    // samples are taken: earlier ones have been given out, and later ones still lack their input.
    for (int g = 0; g < count; ++g)
        for (int c = 0; c < 2; ++c)
            std::copy (out[2 * g + c] + partitionSize + from, out[2 * g + c] + partitionSize + to, channels[g][c]);
}

void OfflineConvolver::advance (int count) noexcept
{
    fill += count;
    if (fill < partitionSize)
        return;
    // The block becomes the previous one; the next starts from zeros.
    for (auto& s : samples)
    {
        std::copy_n (s.data() + partitionSize, partitionSize, s.data());
        std::fill (s.data() + partitionSize, s.data() + 2 * partitionSize, 0.0f);
    }
    ++blockIndex;
    fill = 0;
    // The call that completed the block added that block's own product into older, so the sum must
    // be built afresh for the next one.
    olderValid = false;
}
} // namespace rev
