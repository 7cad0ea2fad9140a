#include "rooms/PartitionedConvolver.h"

#include "rooms/ShapedIr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace rev
{
namespace
{
constexpr int spectrumSize = IrPartitions::spectrumSize;
constexpr int blockSize = IrPartitions::partitionSize;
constexpr int fftSize = 2 * blockSize;

constexpr int stride = IrPartitions::partitionStride;

// Tail transforms of up to 16384 points, as 1024-point transforms of the samples interleaved by
// the transform's length over 1024 (its "ways") and passes over the bins.
constexpr int maxTailBlocks = 16;
constexpr int subSize = 1024;
constexpr int subBins = subSize / 2 + 1;
constexpr int maxTransform = maxTailBlocks * subSize;
// The steps are small beside a call's own work: one 1024-point transform, the butterflies of
// a pass over a run of 1024-point bins, half a partition's channel.
constexpr int lanesPerStep = 1;
// A transform step may take up to this many lanes at once when its share covers them (batchCost).
constexpr int maxLanes = 4;
constexpr int passColumns = 32;
constexpr int transformWeight = 2 * 3; // in halves of a stereo multiply-add

/** The weight of a pass of complex multiply-adds, in halves of a stereo multiply-add. */
int passWeight (int products) noexcept
{
    return std::max (products / (blockSize + 1), 1);
}

/** e^(-2 pi i j / maxTransform) for j < maxTransform, interleaved re, im; made on first use (the
    convolver's prepare), static storage. */
const float* tailTwiddles() noexcept
{
    struct Table
    {
        std::array<float, 2 * maxTransform> values{};
        Table()
        {
            for (int j = 0; j < maxTransform; ++j)
            {
                const double a = -2.0 * juce::MathConstants<double>::pi * j / maxTransform;
                values[static_cast<size_t> (2 * j)] = static_cast<float> (std::cos (a));
                values[static_cast<size_t> (2 * j + 1)] = static_cast<float> (std::sin (a));
            }
        }
    };
    static const Table table;
    return table.values.data();
}

/** e^(-2 pi i q kk / maxTransform) for q < maxTailBlocks and kk < subSize, as real and imaginary
    rows (q's row at q x subSize): the twiddles between the interleaved 1024-point transforms,
    contiguous in kk. Made on first use (the convolver's prepare), static storage. */
struct PassTwiddles
{
    std::array<float, maxTailBlocks * subSize> re{}, im{};
};

const PassTwiddles& passTwiddles() noexcept
{
    struct Table : PassTwiddles
    {
        Table()
        {
            for (int q = 0; q < maxTailBlocks; ++q)
                for (int kk = 0; kk < subSize; ++kk)
                {
                    const double a = -2.0 * juce::MathConstants<double>::pi * q * kk / maxTransform;
                    re[static_cast<size_t> (q * subSize + kk)] = static_cast<float> (std::cos (a));
                    im[static_cast<size_t> (q * subSize + kk)] = static_cast<float> (std::sin (a));
                }
        }
    };
    static const Table table;
    return table;
}

int subSteps (int ways) noexcept
{
    return (ways + lanesPerStep - 1) / lanesPerStep;
}
/** What a step of `lanes` transforms costs, one of which costs `single`: lanes run side by side in
    one vector, four for about half again the time of one, and their gathers, scatters and ring
    entries come on top. */
int batchCost (int single, int lanes) noexcept
{
    return (single * (lanes + 2) + 2) / 3;
}
/** The most lanes, up to `available`, that a step's credit covers; at least one. */
int lanesFor (int credit, int single, int available) noexcept
{
    int lanes = 1;
    while (lanes < available && batchCost (single, lanes + 1) <= credit)
        ++lanes;
    return lanes;
}
/** The cost of `transforms` transforms in steps of up to maxLanes, as the shares reckon them. */
int batchedCost (int single, int transforms) noexcept
{
    int units = 0;
    for (int left = transforms; left > 0; left -= maxLanes)
        units += batchCost (single, std::min (left, maxLanes));
    return units;
}
/** The 1024-point bins a join runs over: every one of them, but only the first half and the
    middle when the transform is itself 1024 points. */
int joinColumnCount (int ways) noexcept
{
    return ways == 1 ? subBins : subSize;
}
int joinSteps (int ways) noexcept
{
    return (joinColumnCount (ways) + passColumns - 1) / passColumns;
}
int partSteps() noexcept
{
    return (subBins + passColumns - 1) / passColumns;
}
/** A pass over passColumns bins: the twiddles, then the butterflies of a transform of `ways`
    points; scalar and gathered, so weighed at about twice its products. */
int passStepWeight (int ways) noexcept
{
    int stages = 0;
    for (int n = ways; n > 1; n /= 2)
        ++stages;
    return passWeight (2 * passColumns * (ways + ways * stages / 2));
}
int joinWeight (int ways) noexcept
{
    return passStepWeight (ways);
}
int partWeight (int ways) noexcept
{
    return passStepWeight (ways);
}
/** A partition's channel is summed in pieces of this many spectra: at most four, which the
    share of the calls of a span covers at every length of the span. */
int pieceSpectra (int ways) noexcept
{
    return std::clamp (ways / 2, 1, 4);
}
/** Where a piece holds two spectra or more, a step sums two partitions over half as many spectra:
    the sum is read and written once for both, and the step's work is the same. */
bool pairsPartitions (int ways) noexcept
{
    return pieceSpectra (ways) >= 2;
}
/** The spectra of a step's piece. */
int stepSpectra (int ways) noexcept
{
    return pairsPartitions (ways) ? pieceSpectra (ways) / 2 : pieceSpectra (ways);
}
int stepPiecesPerChannel (int ways) noexcept
{
    return ways / stepSpectra (ways);
}
/** The partitions a sum step takes at once, and the steps of a set's sums. */
int partitionsPerStep (int ways) noexcept
{
    return pairsPartitions (ways) ? 2 : 1;
}
int sumStepCount (int ways, int partitions) noexcept
{
    const int groups = (partitions + partitionsPerStep (ways) - 1) / partitionsPerStep (ways);
    return 2 * stepPiecesPerChannel (ways) * groups;
}

// What the steps cost the calls they fall in, in halves of a head multiply-add, where that
// differs from the work counted. With the tail in partitions of sixteen blocks (from about
// 70 kHz), whose spectra far exceed the cache, the tail's pieces and passes stream their spectra
// from memory, its transforms gather or scatter their samples a cache line apart, and the head's
// forward transform writes a ring entry that has left the cache (measured with six 4 s rooms at
// 96 kHz). The calls share the work by these costs, so that steps that take longer than their
// arithmetic do not make their calls slower. With shorter partitions the costs measured differ
// by kind, and the counted weights share the calls as evenly in time.
bool sharedAtCost (int ways) noexcept
{
    return ways == maxTailBlocks;
}
// A tail transform's cost where its gathers and scatters go to memory: the dearest step.
constexpr int streamedTransformCost = 14;
int headForwardCost (int ways) noexcept
{
    return sharedAtCost (ways) ? 11 : transformWeight;
}
constexpr int headInverseCost = transformWeight;
int tailTransformCost (int ways) noexcept
{
    return sharedAtCost (ways) ? streamedTransformCost : transformWeight;
}
int pieceCost (int ways) noexcept
{
    return sharedAtCost (ways) ? pieceSpectra (ways) * 3 / 2 : pieceSpectra (ways);
}
int joinCost (int ways) noexcept
{
    return sharedAtCost (ways) ? joinWeight (ways) * 7 / 4 : joinWeight (ways);
}
int partCost (int ways) noexcept
{
    return sharedAtCost (ways) ? partWeight (ways) * 3 / 2 : partWeight (ways);
}
// Samples before they are due by which the window's transforms, the tail's sums and the head's
// work aim to be done, where the steps are shared at their costs.
constexpr int windowLead = blockSize / 2;
constexpr int tailJobLead = blockSize / 4;
constexpr int headLead = blockSize / 16;
int leadFor (int lead, int ways) noexcept
{
    return sharedAtCost (ways) ? lead : 0;
}
// Credit enough for any step, for work that is due.
constexpr int dueCredit = maxLanes * streamedTransformCost;

int bitReversed (int r, int ways) noexcept
{
    int out = 0;
    for (int bit = 1, mirror = ways / 2; bit < ways; bit *= 2, mirror /= 2)
        if ((r & bit) != 0)
            out |= mirror;
    return out;
}

/** In place, for each of passColumns columns: the transform of `ways` (a power of two up to maxTailBlocks)
    complex values, rows in bit-reversed order in, natural order out; row r at r x passColumns.
    sign -1 forward (e^(-2 pi i / ways)), +1 backward, unscaled. The column count is fixed so
    that the loops run on vectors. */
void butterfly (float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi, float wr, float wi) noexcept
{
    for (int c = 0; c < passColumns; ++c)
    {
        const float tr = br[c] * wr - bi[c] * wi;
        const float ti = br[c] * wi + bi[c] * wr;
        br[c] = ar[c] - tr;
        bi[c] = ai[c] - ti;
        ar[c] += tr;
        ai[c] += ti;
    }
}

void butterflies (float* re, float* im, int ways, float sign) noexcept
{
    const float* w = tailTwiddles();
    for (int m = 2; m <= ways; m *= 2)
        for (int p = 0; p < m / 2; ++p)
        {
            const int t = 2 * (p * (maxTransform / m));
            const float wr = w[t], wi = sign < 0.0f ? w[t + 1] : -w[t + 1];
            for (int s = 0; s < ways; s += m)
                butterfly (re + (s + p) * passColumns, im + (s + p) * passColumns, re + (s + p + m / 2) * passColumns, im + (s + p + m / 2) * passColumns, wr, wi);
        }
}

// The copies between a pass's rows and a partition's runs, in pieces of up to passColumns. Each
// piece is made of copies of fixed lengths (halving from the pass's width), which run on vectors
// where a copy of a variable length would not.
template <int length>
forcedinline void copyFixed (float* __restrict to, const float* __restrict from) noexcept
{
    for (int i = 0; i < length; ++i)
        to[i] = from[i];
}

/** yr[i], yi[i] = the conjugate of xr[-i], xi[-i] for i < length. */
template <int length>
forcedinline void copyConjugatedBackwardsFixed (float* __restrict yr, float* __restrict yi, const float* __restrict xr, const float* __restrict xi) noexcept
{
    for (int i = 0; i < length; ++i)
    {
        yr[i] = xr[-i];
        yi[i] = -xi[-i];
    }
}

/** Calls copy (length, offset) over [0, count), count <= passColumns, in pieces of the fixed
    lengths whose bits make up count. */
template <typename Copy>
forcedinline void inFixedPieces (int count, Copy&& copy) noexcept
{
    static_assert (passColumns == 32);
    if (count == passColumns)
        return copy (std::integral_constant<int, passColumns>{}, 0);
    int i = 0;
    const auto piece = [&] (auto length)
    {
        if ((count & length) != 0)
        {
            copy (length, i);
            i += length;
        }
    };
    piece (std::integral_constant<int, 16>{});
    piece (std::integral_constant<int, 8>{});
    piece (std::integral_constant<int, 4>{});
    piece (std::integral_constant<int, 2>{});
    piece (std::integral_constant<int, 1>{});
}

/** to[i] = from[i] for i < count, count <= passColumns. */
forcedinline void copyFloats (float* to, const float* from, int count) noexcept
{
    inFixedPieces (count, [&] (auto length, int i)
                   { copyFixed<length> (to + i, from + i); });
}

/** yr[i], yi[i] = the conjugate of xr[-i], xi[-i] for i < count, count <= passColumns. */
forcedinline void copyConjugatedBackwards (float* yr, float* yi, const float* xr, const float* xi, int count) noexcept
{
    inFixedPieces (count, [&] (auto length, int i)
                   { copyConjugatedBackwardsFixed<length> (yr + i, yi + i, xr - i, xi - i); });
}

/** The bins of the transform of `ways` x 1024 points whose interleaved samples' spectra are sub
    (way r at r x 2 x spectrumSize: real, then imaginary), from the 1024-point bins
    [from, to): bin kk + 1024 j for every j, as far as the transform's half, into a tail
    partition's runs. A radix-`ways` pass: the twiddles, then a small transform across the ways. */
void joinBinsInto (const float* sub, int ways, int from, int to, float* runs) noexcept
{
    const auto& tw = passTwiddles();
    const int q = maxTailBlocks / ways;
    alignas (64) float re[maxTailBlocks * passColumns], im[maxTailBlocks * passColumns];
    const int columns = to - from;
    for (int r = 0; r < ways; ++r)
    {
        const float* xr = sub + 2 * r * spectrumSize;
        const float* xi = xr + spectrumSize;
        const float* wr = tw.re.data() + q * r * subSize;
        const float* wi = tw.im.data() + q * r * subSize;
        float* __restrict yr = re + bitReversed (r, ways) * passColumns;
        float* __restrict yi = im + bitReversed (r, ways) * passColumns;
        const float* w0 = wr + from;
        const float* w1 = wi + from;
        // Every column of the pass is made (the spectra reach past the last one asked for); the
        // bins above the middle of a real transform mirror those below, and the middle bin's
        // imaginary part is zero either way.
        if (from < subSize / 2)
            for (int c = 0; c < passColumns; ++c)
            {
                const float a = xr[from + c], b = xi[from + c];
                yr[c] = a * w0[c] - b * w1[c];
                yi[c] = a * w1[c] + b * w0[c];
            }
        else
            for (int c = 0; c < passColumns; ++c)
            {
                const float a = xr[subSize - from - c], b = -xi[subSize - from - c];
                yr[c] = a * w0[c] - b * w1[c];
                yi[c] = a * w1[c] + b * w0[c];
            }
    }
    butterflies (re, im, ways, -1.0f);
    // Row j holds the bins from + 1024 j on: consecutive, so at most two pieces of runs, up to
    // the transform's half.
    const int half = ways * blockSize;
    for (int j = 0; j < ways; ++j)
    {
        const int k = from + subSize * j;
        const int count = std::min (columns, half + 1 - k);
        for (int c = 0; c < count;)
        {
            const int at = k + c;
            const int length = std::min (count - c, spectrumSize - at % spectrumSize);
            float* run = runs + 2 * (at / spectrumSize) * spectrumSize + at % spectrumSize;
            copyFloats (run, re + j * passColumns + c, length);
            copyFloats (run + spectrumSize, im + j * passColumns + c, length);
            c += length;
        }
    }
}

/** y = x times the conjugate of w, over count columns (inlined, so a fixed count runs on vectors). */
forcedinline void timesConjugate (float* __restrict yr, float* __restrict yi, const float* __restrict xr, const float* __restrict xi, const float* __restrict wr,
                                  const float* __restrict wi, int count) noexcept
{
    for (int c = 0; c < count; ++c)
    {
        yr[c] = xr[c] * wr[c] + xi[c] * wi[c];
        yi[c] = xi[c] * wr[c] - xr[c] * wi[c];
    }
}

/** The inverse of joining: for the 1024-point bins [from, to), the spectra of the interleaved
    samples (way r at r x 2 x spectrumSize) from a tail partition's runs. */
void partBinsFrom (const float* runs, int ways, int from, int to, float* sub) noexcept
{
    const auto& tw = passTwiddles();
    const int q = maxTailBlocks / ways;
    const int n = ways * subSize;
    alignas (64) float re[maxTailBlocks * passColumns], im[maxTailBlocks * passColumns];
    const int columns = to - from;
    for (int j = 0; j < ways; ++j)
    {
        float* yr = re + bitReversed (j, ways) * passColumns;
        float* yi = im + bitReversed (j, ways) * passColumns;
        // Row j reads the bins from + 1024 j on, in pieces that lie within one run: up to the
        // transform's middle as they are, above it mirrored (read backwards, conjugated).
        const int k = from + subSize * j;
        const int straight = std::clamp (n / 2 + 1 - k, 0, columns);
        for (int c = 0; c < straight;)
        {
            const int at = k + c;
            const int length = std::min (straight - c, spectrumSize - at % spectrumSize);
            const float* run = runs + 2 * (at / spectrumSize) * spectrumSize + at % spectrumSize;
            copyFloats (yr + c, run, length);
            copyFloats (yi + c, run + spectrumSize, length);
            c += length;
        }
        for (int c = straight; c < columns;)
        {
            const int at = n - k - c; // the piece's highest bin
            const int length = std::min (columns - c, at % spectrumSize + 1);
            const float* run = runs + 2 * (at / spectrumSize) * spectrumSize + at % spectrumSize;
            copyConjugatedBackwards (yr + c, yi + c, run, run + spectrumSize, length);
            c += length;
        }
    }
    for (int j = 0; j < ways; ++j)
        for (int c = columns; c < passColumns; ++c)
            re[j * passColumns + c] = im[j * passColumns + c] = 0.0f;
    butterflies (re, im, ways, 1.0f);
    for (int r = 0; r < ways; ++r)
    {
        // times e^(+2 pi i kk r / n)
        const float* wr = tw.re.data() + q * r * subSize + from;
        const float* wi = tw.im.data() + q * r * subSize + from;
        const float* xr = re + r * passColumns;
        const float* xi = im + r * passColumns;
        float* yr = sub + 2 * r * spectrumSize + from;
        if (columns == passColumns)
            timesConjugate (yr, yr + spectrumSize, xr, xi, wr, wi, passColumns);
        else
            timesConjugate (yr, yr + spectrumSize, xr, xi, wr, wi, columns);
    }
}

// The real and imaginary arrays of channel c within a stereo spectrum.
inline float* re (float* stereo, int c) noexcept
{
    return stereo + 2 * c * spectrumSize;
}
inline float* im (float* stereo, int c) noexcept
{
    return stereo + (2 * c + 1) * spectrumSize;
}

constexpr int shortSize = IrPartitions::shortSize;
constexpr int shortBins = IrPartitions::shortSpectrumSize;
// In sixteenths of a stereo multiply-add: a 256-point transform of one channel, and the stereo
// multiply-add of a short partition (a quarter of the bins of a long one).
constexpr int shortTransformWork = 10;
constexpr int shortProductWork = 4;

/** sum += x times h (or -=), both channels of a short partition's spectra. */
void shortMultiplyAdd (float* __restrict sum, const float* __restrict x, const float* __restrict h, bool subtract) noexcept
{
    const float sign = subtract ? -1.0f : 1.0f;
    for (int c = 0; c < 2; ++c)
    {
        float* __restrict sr = sum + 2 * c * shortBins;
        float* __restrict si = sr + shortBins;
        const float* xr = x + 2 * c * shortBins;
        const float* xi = xr + shortBins;
        const float* hr = h + 2 * c * shortBins;
        const float* hi = hr + shortBins;
        for (int i = 0; i < shortBins; ++i)
        {
            sr[i] += sign * (xr[i] * hr[i] - xi[i] * hi[i]);
            si[i] += sign * (xr[i] * hi[i] + xi[i] * hr[i]);
        }
    }
}

inline int wrap (int index, int size) noexcept
{
    const int r = index % size;
    return r < 0 ? r + size : r;
}

void raiseWanted (std::atomic<int32_t>& wanted, int blocks) noexcept
{
    auto now = wanted.load (std::memory_order_acquire);
    while (now < blocks && !wanted.compare_exchange_weak (now, blocks, std::memory_order_acq_rel))
    {
    }
}
} // namespace

int directPartitionCount (double sampleRate)
{
    return std::max (static_cast<int> (std::ceil (0.35 * sampleRate / blockSize)), 8);
}

int tailPartitionBlocks (double sampleRate)
{
    // A tail partition of n samples meets input windows of 2n, and its output for a span is made
    // over the span before, so the tail must start at least 2n after the input, and one block
    // more so that an incoming tail's next span can be made ahead; a window's transform is spread
    // over the span it starts in, n more.
    const int headBlocks = directPartitionCount (sampleRate);
    int blocks = 1;
    while (blocks < maxTailBlocks && 6 * blocks + 1 <= headBlocks)
        blocks *= 2;
    return blocks;
}

void scatterBins (const float* re, const float* im, float* runs, int blocks) noexcept
{
    const int bins = blocks * blockSize + 1;
    for (int r = 0; r < blocks; ++r)
    {
        float* runRe = runs + 2 * r * spectrumSize;
        float* runIm = runRe + spectrumSize;
        const int from = r * spectrumSize;
        const int n = std::clamp (bins - from, 0, spectrumSize);
        std::copy (re + from, re + from + n, runRe);
        std::copy (im + from, im + from + n, runIm);
        std::fill (runRe + n, runRe + spectrumSize, 0.0f);
        std::fill (runIm + n, runIm + spectrumSize, 0.0f);
    }
}

std::unique_ptr<IrPartitions> makeTailPartitions (const ShapedIr& shaped, int first, int blocks)
{
    const int length = shaped.ir.getNumSamples();
    const int partition = blocks * blockSize;
    const int start = std::max (first, 0) * blockSize;
    const int count = std::max (length - start + partition - 1, 0) / partition;

    auto parts = std::make_unique<IrPartitions>();
    parts->firstPartition = first;
    parts->partitionCount = count;
    parts->irLength = length;
    parts->blocksPerPartition = blocks;
    parts->values = AlignedFloats (static_cast<size_t> (count) * parts->stride());
    const int channels = shaped.ir.getNumChannels();
    if (count == 0 || channels == 0)
        return parts;

    const rvb::RealFft fft (2 * partition);
    std::vector<float> buffer (static_cast<size_t> (2 * partition)), binsRe (static_cast<size_t> (partition + 1)), binsIm (binsRe.size());
    for (int c = 0; c < 2; ++c)
    {
        const float* x = shaped.ir.getReadPointer (std::min (c, channels - 1));
        for (int k = 0; k < count; ++k)
        {
            // the partition in the first half, zeros after: overlap-save keeps the second half
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            const int from = start + k * partition;
            const int n = std::min (partition, length - from);
            std::copy (x + from, x + from + n, buffer.begin());
            fft.forward (buffer.data(), binsRe.data(), binsIm.data());
            scatterBins (binsRe.data(), binsIm.data(), parts->partition (k) + static_cast<size_t> (2 * c * blocks * spectrumSize), blocks);
        }
    }
    return parts;
}

namespace
{
void makeShortPartitions (const ShapedIr& shaped, IrPartitions& parts)
{
    constexpr int size = IrPartitions::shortSize;
    constexpr int bins = IrPartitions::shortSpectrumSize;
    const int length = shaped.ir.getNumSamples();
    const int channels = shaped.ir.getNumChannels();
    parts.shortValues = AlignedFloats (static_cast<size_t> (IrPartitions::shortPartitions) * IrPartitions::shortStride);
    const rvb::RealFft fft (2 * size);
    std::vector<float> buffer (static_cast<size_t> (2 * size));
    for (int c = 0; c < 2; ++c)
    {
        const float* x = shaped.ir.getReadPointer (std::min (c, channels - 1));
        for (int k = 0; k < IrPartitions::shortPartitions; ++k)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            const int start = k * size;
            const int n = std::clamp (length - start, 0, size);
            std::copy (x + start, x + start + n, buffer.begin());
            float* real = parts.shortPartition (k) + 2 * c * bins;
            fft.forward (buffer.data(), real, real + bins);
        }
    }
}
} // namespace

std::unique_ptr<IrPartitions> makeIrPartitions (const ShapedIr& shaped, int first, int count)
{
    const int length = shaped.ir.getNumSamples();
    const int total = (length + blockSize - 1) / blockSize;
    first = std::clamp (first, 0, total);
    if (count < 0 || count > total - first)
        count = total - first;

    auto parts = std::make_unique<IrPartitions>();
    parts->firstPartition = first;
    parts->partitionCount = count;
    parts->irLength = length;
    parts->values = AlignedFloats (static_cast<size_t> (count) * stride);
    const int channels = shaped.ir.getNumChannels();
    if (count == 0 || channels == 0)
        return parts;

    const rvb::RealFft fft (fftSize);
    std::vector<float> buffer (static_cast<size_t> (fftSize));
    for (int c = 0; c < 2; ++c)
    {
        const float* x = shaped.ir.getReadPointer (std::min (c, channels - 1));
        for (int k = 0; k < count; ++k)
        {
            std::fill (buffer.begin(), buffer.end(), 0.0f);
            const int start = (first + k) * blockSize;
            const int n = std::min (blockSize, length - start);
            std::copy (x + start, x + start + n, buffer.begin());
            fft.forward (buffer.data(), re (parts->partition (k), c), im (parts->partition (k), c));
        }
    }
    if (first == 0)
        makeShortPartitions (shaped, *parts);
    return parts;
}

PartitionedConvolver::PartitionedConvolver()
    : kernels (detail::spectralKernels (detail::bestSpectralKernel()))
{
    for (int i = 0; i < blockSize; ++i)
        fadeWindow[static_cast<size_t> (i)] = static_cast<float> (0.5 - 0.5 * std::cos ((i + 0.5) * juce::MathConstants<double>::pi / blockSize));
}

PartitionedConvolver::~PartitionedConvolver()
{
    freeHeld();
    delete withdrawOffer();
    IrPartitions* set = nullptr;
    SpectrumHistory* h = nullptr;
    while (popRetired (set, h))
    {
        releaseIrPartitions (set, this);
        delete h;
    }
}

void PartitionedConvolver::freeHeld()
{
    for (auto& slot : slots)
    {
        releaseIrPartitions (slot.set, this);
        slot = {};
    }
    for (auto** p : { &currentTail, &previousTail, &waitingTail, &pendingHead, &pendingTail })
    {
        releaseIrPartitions (*p, this);
        *p = nullptr;
    }
    delete history;
    delete pendingHistory;
    history = pendingHistory = nullptr;
    historySamples.store (0, std::memory_order_release);
    delete withdrawOffer();
    historyWanted.store (false, std::memory_order_release);
}

forcedinline void PartitionedConvolver::multiplyAdd (float* sum, const float* x, const float* h, int spectra) noexcept
{
    work.multiplyAdds += 1;
    costHalves += 2;
    kernels.add (sum, x, h, spectra);
}

forcedinline void PartitionedConvolver::multiplySubtract (float* sum, const float* x, const float* h, int spectra) noexcept
{
    work.multiplyAdds += 1;
    costHalves += 2;
    kernels.subtract (sum, x, h, spectra);
}

void PartitionedConvolver::prepare (double newRate, int historyBlocks, HistorySupply newSupply)
{
    sampleRate = newRate;
    headPartitionCount = directPartitionCount (newRate);
    switchBlockCount = std::max (static_cast<int> (std::round (0.04 * newRate / blockSize)), 2);
    const int blocks = tailPartitionBlocks (newRate);
    tailBlocks = blocks;

    freeHeld();
    supply = newSupply;
    wantedBlocks.store (std::max (historyBlocks, 0), std::memory_order_release);
    work = {};
    slots.assign (static_cast<size_t> (headPartitionCount) + 8, Slot{});
    fadeRingSize = headPartitionCount + 2;
    fadeRing = AlignedFloats (static_cast<size_t> (fadeRingSize) * stride);
    fadeRingWrite = 0;

    // A window is transformed over the tail partition after its two, and the ring reaches a
    // quarter of a second further back, for spectra that come on demand.
    played.headCapacity = headPartitionCount + 1;
    played.values = AlignedFloats (static_cast<size_t> (played.headCapacity) * stride);
    for (auto* v : { &played.headSlot, &played.nextSlot, &played.fadeIndex })
        v->assign (static_cast<size_t> (played.headCapacity), -1);
    played.inputLength = (3 * blocks + 2 + static_cast<int> (std::ceil (0.25 * newRate / blockSize))) * blockSize;
    played.input = AlignedFloats (2 * static_cast<size_t> (played.inputLength));
    lastSoundBlock = owedFrom = lastMissedSpan = -1;
    missedWindows = missedSpans = 0;
    if (historyBlocks > 0 && supply == HistorySupply::atPrepare)
    {
        history = new SpectrumHistory (historyBlocks, blocks);
        historySamples.store (history->capacity, std::memory_order_release);
    }
    (void) tailTwiddles();
    (void) passTwiddles();
    subSpectra = AlignedFloats (static_cast<size_t> (blocks * 2 * spectrumSize));
    laneSamples = AlignedFloats (static_cast<size_t> (maxLanes * subSize));
    for (size_t i = 0; i < tailJobs.size(); ++i)
        tailJobs[i].index = static_cast<int> (i);
    halfMultiplyAdds = costHalves = 0;
    tailNewest = -1;
    tailWindows = 0;

    currentSlot = blockOldSlot = blockNewSlot = -1;
    switching = pending = tailWaiting = blockStarted = false;
    blockFill = 0;
    historyHead = -1;
    historyFill = 0;
    blockCounter = 0;
    fadeRemaining = fadeLength = 0;
    sumCross = sumNew = sumOld = 0.0;
    correlation = 1.0f;
    zeroSignalState();
    shortRing = AlignedFloats (static_cast<size_t> (2 * shortRingSize) * IrPartitions::shortStride);
    shortWork = 0;
    forgetShortLevel();
    invalidateJobs (nullptr);
}

void PartitionedConvolver::zeroSignalState() noexcept
{
    for (auto* buffers : { &inputBlock, &finishedBlock, &windowedInput, &resultBuffer, &nextResult })
        for (auto& b : *buffers)
            b.fill (0.0f);
    for (auto& b : overlap)
        b.fill (0.0f);
    for (auto& b : tailOut)
        b.fill (0.0f);
    for (auto& set : tailSetOut)
        for (auto& b : set)
            b.fill (0.0f);
}

//==============================================================================
int PartitionedConvolver::retireRoom() const noexcept
{
    return retireFifo.getFreeSpace();
}

void PartitionedConvolver::retire (IrPartitions* set, SpectrumHistory* historyToFree) noexcept
{
    if (set == nullptr && historyToFree == nullptr)
        return;
    if (set != nullptr)
        invalidateJobs (set);
    // Callers check retireRoom() first: the audio thread must neither free nor lose an object.
    jassert (retireFifo.getFreeSpace() > 0);
    const auto scope = retireFifo.write (1);
    if (scope.blockSize1 > 0)
        retired[static_cast<size_t> (scope.startIndex1)] = { set, historyToFree };
    else if (scope.blockSize2 > 0)
        retired[static_cast<size_t> (scope.startIndex2)] = { set, historyToFree };
}

bool PartitionedConvolver::popRetired (IrPartitions*& set, SpectrumHistory*& historyOut) noexcept
{
    const auto scope = retireFifo.read (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;
    const auto& entry = retired[static_cast<size_t> (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    set = entry.set;
    historyOut = entry.history;
    return true;
}

bool PartitionedConvolver::canAcceptDelivery() const noexcept
{
    return retireRoom() >= 3;
}

bool PartitionedConvolver::setIr (IrPartitions* head, IrPartitions* tail, SpectrumHistory* newHistory) noexcept
{
    const int needed = (pending ? 2 : 0) + (newHistory != nullptr && pendingHistory != nullptr ? 1 : 0);
    if (retireRoom() < needed)
        return false;

    if (pending)
    {
        retire (pendingHead, nullptr);
        retire (pendingTail, nullptr);
    }
    pendingHead = head;
    pendingTail = tail;
    pending = true;
    // Inside a block, the rest of its calls can already work on the new tail's first sums.
    if (blockStarted)
        planIncomingTail();

    if (newHistory != nullptr)
    {
        if (pendingHistory != nullptr && pendingHistory->capacity >= newHistory->capacity)
        {
            retire (nullptr, newHistory);
        }
        else
        {
            retire (nullptr, pendingHistory);
            pendingHistory = newHistory;
        }
    }
    return true;
}

bool PartitionedConvolver::hasIr() const noexcept
{
    if (pending || tailWaiting || currentTail != nullptr || previousTail != nullptr || currentSlot >= 0)
        return true;
    return std::any_of (slots.begin(), slots.end(), [] (const Slot& s)
                        { return s.set != nullptr; });
}

bool PartitionedConvolver::isIdle() const noexcept
{
    return !hasIr() || played.headCapacity == 0;
}

const IrPartitions* PartitionedConvolver::slotSet (int slot) const noexcept
{
    return slot >= 0 && slot < static_cast<int> (slots.size()) ? slots[static_cast<size_t> (slot)].set : nullptr;
}

int PartitionedConvolver::assignSlot (IrPartitions* set) noexcept
{
    if (set == nullptr)
        return -1;
    for (size_t i = 0; i < slots.size(); ++i)
        if (slots[i].set == nullptr)
        {
            slots[i] = { set, blockCounter };
            return static_cast<int> (i);
        }
    retire (set, nullptr);
    return -1;
}

void PartitionedConvolver::freeIdleSlots() noexcept
{
    for (int i = 0; i < static_cast<int> (slots.size()); ++i)
    {
        auto& slot = slots[static_cast<size_t> (i)];
        if (slot.set == nullptr || i == currentSlot || i == blockOldSlot || i == blockNewSlot)
            continue;
        if (blockCounter - slot.lastUsed < static_cast<uint64_t> (headPartitionCount) || retireRoom() < 1)
            continue;
        retire (slot.set, nullptr);
        slot = {};
    }
}

void PartitionedConvolver::adoptHistory (SpectrumHistory* newHistory) noexcept
{
    const int capacity = history != nullptr ? history->capacity : 0;
    // Spectra made for another rate cannot hold this rate's windows.
    if (capacity >= newHistory->capacity || newHistory->blocksPerTailPartition != tailBlocks)
    {
        retire (nullptr, newHistory);
        return;
    }
    raiseWanted (wantedBlocks, newHistory->capacity);

    tailWindows = std::min<int64_t> (tailWindows, newHistory->tailCapacity - 1);
    if (history != nullptr)
    {
        finishTailWindow();
        for (int64_t w = tailNewest - tailWindows + 1; w <= tailNewest; ++w)
            std::memcpy (newHistory->tailEntry (w), history->tailEntry (w), sizeof (float) * history->tailStride());
        // The spans being made go on in the new spectra.
        for (size_t i = 0; i < tailJobs.size(); ++i)
        {
            std::swap (newHistory->jobSums[i], history->jobSums[i]);
            std::swap (newHistory->jobParted[i], history->jobParted[i]);
        }
        retire (nullptr, history);
    }
    else
    {
        // The windows made without spectra: the silent ones are the zeros it was made with, the
        // others are transformed from the samples held.
        dropLostWindows();
        if (owedFrom >= 0)
            for (int64_t w = std::max (owedFrom, tailNewest - tailWindows + 1); w <= tailNewest; ++w)
                transformWindow (w, newHistory->tailEntry (w));
        owedFrom = -1;
        soundWithoutSpectra = false;
    }
    history = newHistory;
    historySamples.store (newHistory->capacity, std::memory_order_release);
}

void PartitionedConvolver::wantHistoryCapacity (int blocks) noexcept
{
    raiseWanted (wantedBlocks, blocks);
}

bool PartitionedConvolver::offerHistory (SpectrumHistory* spectra) noexcept
{
    // The time goes first: an offer is never seen older than it is.
    offeredAtMs.store (juce::Time::getMillisecondCounter(), std::memory_order_release);
    SpectrumHistory* none = nullptr;
    return offeredHistory.compare_exchange_strong (none, spectra, std::memory_order_acq_rel);
}

void PartitionedConvolver::offerWantedHistory (double rate)
{
    if (hasOffer())
        return;
    auto spectra = std::make_unique<SpectrumHistory> (std::max (wantedHistoryCapacity(), 1), tailPartitionBlocks (rate));
    if (offerHistory (spectra.get()))
        (void) spectra.release();
}

uint32_t PartitionedConvolver::offerAgeMs() const noexcept
{
    return juce::Time::getMillisecondCounter() - offeredAtMs.load (std::memory_order_acquire);
}

void PartitionedConvolver::takeOfferedHistory() noexcept
{
    // An offer made ahead waits until the input sounds. The request goes first, so that a render
    // thread that sees it gone takes back an offer only while it has not been taken.
    if (offeredHistory.load (std::memory_order_acquire) == nullptr || retireRoom() < 1 || (history == nullptr && !soundWithoutSpectra))
        return;
    historyWanted.store (false, std::memory_order_release);
    if (auto* offered = offeredHistory.exchange (nullptr, std::memory_order_acq_rel))
        adoptHistory (offered);
}

void PartitionedConvolver::updateHistoryRequest (bool blockSounded) noexcept
{
    if (supply != HistorySupply::onDemand)
        return;
    const int held = std::max (history != nullptr ? history->capacity : 0, pendingHistory != nullptr ? pendingHistory->capacity : 0);
    if (held == 0 && blockSounded)
        soundWithoutSpectra = true;
    const bool wanted = held == 0 ? soundWithoutSpectra : held < wantedBlocks.load (std::memory_order_acquire);
    if (wanted && offeredHistory.load (std::memory_order_acquire) == nullptr && !historyWanted.load (std::memory_order_relaxed))
        historyWanted.store (true, std::memory_order_release);
}

bool PartitionedConvolver::isTailSilent() const noexcept
{
    // Every window held, the one being made, those still to be made (the next starts at most two
    // tail partitions back) and every window a sum still to be heard reads lie after the last
    // sound: all of them are of silence.
    if (lastSoundBlock >= static_cast<int64_t> (blockCounter) - 2 * tailBlocks)
        return false;
    if (tailWindows > 0 && !isWindowSilent (tailNewest - tailWindows + 1))
        return false;
    if (windowDue >= 0 && !isWindowSilent (windowDue))
        return false;
    const int64_t now = tailSpanOf (blockCounter);
    for (const auto& job : tailJobs)
        if (job.set != nullptr && job.target >= now && !isWindowSilent (job.target - job.set->partitionCount + 1))
            return false;
    return true;
}

void PartitionedConvolver::giveBackSpectra() noexcept
{
    if (history == nullptr || retireRoom() < 1)
        return;
    // The window being made is of silence: it counts as made.
    if (windowDue >= 0)
    {
        tailNewest = windowDue;
        ++tailWindows;
        windowDue = -1;
    }
    for (auto& job : tailJobs)
    {
        job.set = nullptr;
        job.owed = 0;
    }
    retire (nullptr, history);
    history = nullptr;
    historySamples.store (0, std::memory_order_release);
    owedFrom = -1;
    soundWithoutSpectra = false;
}

//==============================================================================
void PartitionedConvolver::forgetState() noexcept
{
    invalidateJobs (nullptr);
    blockFill = 0;
    historyFill = 0;
    blockStarted = false;
    for (auto* buffers : { &inputBlock, &resultBuffer, &nextResult })
        for (auto& b : *buffers)
            b.fill (0.0f);
    for (auto& b : overlap)
        b.fill (0.0f);
    forgetShortLevel();
    forgetTailInput();
}

void PartitionedConvolver::forgetShortLevel() noexcept
{
    shortHead = -1;
    shortFill = 0;
    for (auto* buffers : { &shortInput, &shortWindowed, &shortResult })
        for (auto& b : *buffers)
            b.fill (0.0f);
    for (auto& b : shortOverlap)
        b.fill (0.0f);
    shortNext.fill (0.0f);
    shortNextJ = shortNextLast = 0;
    blockForward.due = false;
}

void PartitionedConvolver::forgetTailInput() noexcept
{
    windowDue = -1;
    tailNewest = -1;
    tailWindows = 0;
    std::fill (played.input.begin(), played.input.end(), 0.0f);
    lastSoundBlock = owedFrom = -1;
    soundWithoutSpectra = false;
    // What is forgotten is silence: on demand, the spectra go.
    if (supply == HistorySupply::onDemand)
        giveBackSpectra();
}

// The stages of process(), defined here so that they inline into it.
forcedinline void PartitionedConvolver::silenceWhileIdle (float* left, float* right, int count) noexcept
{
    std::fill (left, left + count, 0.0f);
    std::fill (right, right + count, 0.0f);
    if (blockFill != 0 || historyFill != 0 || tailWindows != 0 || shortFill != 0 || (supply == HistorySupply::onDemand && history != nullptr))
        forgetState();
}

forcedinline void PartitionedConvolver::takeInput (float* const* channels, int offset, int count) noexcept
{
    // A sample that is not finite would poison the history for the whole length of the room;
    // it is taken as silence instead.
    const int at = blockFill % shortSize;
    for (int c = 0; c < 2; ++c)
    {
        const float* from = channels[c] + offset;
        float* to = inputBlock[static_cast<size_t> (c)].data() + blockFill;
        float* shortTo = shortInput[static_cast<size_t> (c)].data() + at;
        for (int j = 0; j < count; ++j)
            shortTo[j] = to[j] = std::isfinite (from[j]) ? from[j] : 0.0f;
        if (switching)
        {
            float* windowed = shortWindowed[static_cast<size_t> (c)].data() + at;
            const float* w = fadeWindow.data() + blockFill;
            for (int j = 0; j < count; ++j)
                windowed[j] = shortTo[j] * w[j];
        }
    }
}

forcedinline void PartitionedConvolver::addShortTerms (float* sum, const float* plain, const float* windowed, int oldSlot, int newSlot, int k) noexcept
{
    // Through the head it was played with; a switch block's windowed part moves from that head
    // to the next one.
    const IrPartitions* a = slotSet (oldSlot);
    const IrPartitions* b = slotSet (newSlot);
    const bool useA = a != nullptr && a->hasShortPartitions();
    if (useA)
        shortMultiplyAdd (sum, plain, a->shortPartition (k), false);
    if (windowed != nullptr)
    {
        if (b != nullptr && b->hasShortPartitions())
            shortMultiplyAdd (sum, windowed, b->shortPartition (k), false);
        if (useA)
            shortMultiplyAdd (sum, windowed, a->shortPartition (k), true);
    }
    shortWork += static_cast<uint64_t> (shortProductWork * ((useA ? 1 : 0) + (windowed != nullptr ? 2 : 0)));
}

forcedinline void PartitionedConvolver::convolveShort() noexcept
{
    // The short block so far (and its windowed part while switching) through the first short
    // partition, with the older short blocks' sum; both channels in one pass of the transforms.
    const float* in[4] = { shortInput[0].data(), shortInput[1].data(), shortWindowed[0].data(), shortWindowed[1].data() };
    float* x = shortSpectrum.data();
    float* w = shortWindowedSpectrum.data();
    float* bins[2][4] = { { x, x + 2 * shortBins, w, w + 2 * shortBins }, { x + shortBins, x + 3 * shortBins, w + shortBins, w + 3 * shortBins } };
    const int lanes = switching ? 4 : 2;
    shortFft.forward (lanes, in, bins[0], bins[1]);
    shortAcc = shortSum;
    addShortTerms (shortAcc.data(), x, switching ? w : nullptr, blockOldSlot, switching ? blockNewSlot : -1, 0);
    float* a = shortAcc.data();
    const float* sums[2][2] = { { a, a + 2 * shortBins }, { a + shortBins, a + 3 * shortBins } };
    float* out[2] = { shortResult[0].data(), shortResult[1].data() };
    shortFft.inverse (2, sums[0], sums[1], out);
    shortWork += static_cast<uint64_t> (shortTransformWork * (lanes + 2));
}

forcedinline void PartitionedConvolver::writeOutput (float* const* channels, int offset, int count) noexcept
{
    const int at = blockFill % shortSize;
    for (int c = 0; c < 2; ++c)
    {
        float* io = channels[c] + offset;
        const float* y = resultBuffer[static_cast<size_t> (c)].data() + blockFill;
        const float* over = overlap[static_cast<size_t> (c)].data() + blockFill;
        const float* tail = tailOut[static_cast<size_t> (c)].data() + blockFill;
        const float* early = shortResult[static_cast<size_t> (c)].data() + at;
        const float* earlyOver = shortOverlap[static_cast<size_t> (c)].data() + at;
        for (int j = 0; j < count; ++j)
            io[j] = (y[j] + over[j] + tail[j]) + (early[j] + earlyOver[j]);
    }
}

void PartitionedConvolver::startShortBlock() noexcept
{
    // The older short blocks were summed over the calls of the last one; the one just finished
    // goes through the second short partition now.
    while (shortNextJ <= shortNextLast)
        stepShortJob();
    shortSum = shortNext;
    if (shortFill >= 1)
    {
        const float* e = shortRing.data() + static_cast<size_t> (2 * shortHead) * IrPartitions::shortStride;
        const auto& entry = shortEntries[static_cast<size_t> (shortHead)];
        addShortTerms (shortSum.data(), e, entry.windowed ? e + IrPartitions::shortStride : nullptr, entry.oldSlot, entry.newSlot, 1);
    }
    shortNext.fill (0.0f);
    shortNextJ = 2;
    shortNextLast = std::min (IrPartitions::shortPartitions - 1, shortFill + 1);
}

void PartitionedConvolver::stepShortJob() noexcept
{
    // Term j of the next short block's sum: the block j - 1 short blocks before it, which is
    // j - 2 before the newest stored.
    const int j = shortNextJ++;
    const int e = wrap (shortHead - (j - 2), shortRingSize);
    const float* spectra = shortRing.data() + static_cast<size_t> (2 * e) * IrPartitions::shortStride;
    const auto& entry = shortEntries[static_cast<size_t> (e)];
    addShortTerms (shortNext.data(), spectra, entry.windowed ? spectra + IrPartitions::shortStride : nullptr, entry.oldSlot, entry.newSlot, j);
}

void PartitionedConvolver::endShortBlock() noexcept
{
    shortHead = (shortHead + 1) % shortRingSize;
    shortFill = std::min (shortRingSize, shortFill + 1);
    float* e = shortRing.data() + static_cast<size_t> (2 * shortHead) * IrPartitions::shortStride;
    std::memcpy (e, shortSpectrum.data(), sizeof (float) * IrPartitions::shortStride);
    if (switching)
        std::memcpy (e + IrPartitions::shortStride, shortWindowedSpectrum.data(), sizeof (float) * IrPartitions::shortStride);
    shortEntries[static_cast<size_t> (shortHead)] = { blockOldSlot, switching ? blockNewSlot : -1, switching };
    for (int c = 0; c < 2; ++c)
    {
        const auto& y = shortResult[static_cast<size_t> (c)];
        std::copy (y.begin() + shortSize, y.end(), shortOverlap[static_cast<size_t> (c)].begin());
        std::fill (shortInput[static_cast<size_t> (c)].begin(), shortInput[static_cast<size_t> (c)].begin() + shortSize, 0.0f);
        std::fill (shortWindowed[static_cast<size_t> (c)].begin(), shortWindowed[static_cast<size_t> (c)].begin() + shortSize, 0.0f);
    }
}

void PartitionedConvolver::spreadShortWork (int count) noexcept
{
    // The next short block's sum, in proportion to the samples this call brings.
    const int left = shortSize - blockFill % shortSize;
    const int remaining = std::max (shortNextLast - shortNextJ + 1, 0);
    for (int steps = (remaining * count + left - 1) / left; steps > 0; --steps)
        stepShortJob();
}

void PartitionedConvolver::process (float* left, float* right, int numSamples) noexcept
{
    float* const channels[2] = { left, right };
    int done = 0;
    callStartedBlock = false;
    while (done < numSamples)
    {
        const int m = std::min ({ blockSize - blockFill, numSamples - done, shortSize - blockFill % shortSize });

        // Idleness is decided at block starts only: a block that has begun still owes the
        // overlap of the blocks before it, even once the last head slot has been freed.
        if (!blockStarted && isIdle())
        {
            silenceWhileIdle (left + done, right + done, m);
            done += m;
            continue;
        }

        if (!blockStarted)
        {
            startBlock();
            blockStarted = true;
            callStartedBlock = true;
        }
        if (blockFill % shortSize == 0)
            startShortBlock();

        takeInput (channels, done, m);
        convolveShort();
        writeOutput (channels, done, m);
        spreadNextBlockWork (m);
        spreadShortWork (m);

        blockFill += m;
        done += m;
        if (blockFill % shortSize == 0)
            endShortBlock();
        if (blockFill == blockSize)
            endBlock();
    }
}

void PartitionedConvolver::startBlock() noexcept
{
    if (pendingHistory != nullptr && retireRoom() >= 1)
    {
        adoptHistory (pendingHistory);
        pendingHistory = nullptr;
    }
    takeOfferedHistory();
    if (history == nullptr)
        dropLostWindows();
    else if (supply == HistorySupply::onDemand && isTailSilent())
        giveBackSpectra();

    if (fadeRemaining <= 0 && previousTail != nullptr && retireRoom() >= 1)
    {
        retire (previousTail, nullptr);
        previousTail = nullptr;
    }

    switching = false;
    // A delivery is adopted only when everything it can give back fits the retire queue;
    // otherwise it stays pending for a later block.
    if (pending && retireRoom() >= deliveryRetirements)
    {
        const int s = assignSlot (pendingHead);
        blockOldSlot = currentSlot;
        blockNewSlot = s;
        currentSlot = s;
        switching = blockOldSlot != s;
        if (tailWaiting)
            retire (waitingTail, nullptr);
        waitingTail = pendingTail;
        tailWaiting = true;
        pendingHead = pendingTail = nullptr;
        pending = false;
    }
    else
    {
        blockOldSlot = currentSlot;
        blockNewSlot = -1;
    }

    if (tailWaiting && fadeRemaining <= 0 && (previousTail == nullptr || retireRoom() >= 1))
    {
        retire (previousTail, nullptr);
        previousTail = nullptr;
        startTailCrossfade();
    }

    freeIdleSlots();
    startTailWindow();
    computeHeadSums();
    computeTailOutput();
    planNextBlock();
}

void PartitionedConvolver::computeHeadSums() noexcept
{
    // The blocks from two back were transformed, summed and transformed back over the calls of
    // the last block; what is left (all of it after a change that block could not foresee) is
    // done now. The last two blocks are the short level's.
    if (!headJob.valid || headJob.target != blockCounter || headJob.lastJ != headTermsAt (blockCounter))
        restartHeadJob (blockCounter);
    while (headJob.nextJ <= headJob.lastJ)
        stepHeadTerms();
    if (headInverted < 2)
        stepHeadInverse (2);
    resultBuffer = nextResult;
    headJob.valid = false;
}

void PartitionedConvolver::stepHeadInverse (int channels) noexcept
{
    const int first = headInverted;
    channels = std::min (channels, 2 - first);
    headInverted += channels;
    if (headJob.lastJ < 2)
    {
        for (int c = first; c < first + channels; ++c)
            nextResult[static_cast<size_t> (c)].fill (0.0f);
        return;
    }
    float* sum = headJob.sum.data();
    const float* binsRe[2]{};
    const float* binsIm[2]{};
    float* out[2]{};
    for (int l = 0; l < channels; ++l)
    {
        binsRe[l] = re (sum, first + l);
        binsIm[l] = im (sum, first + l);
        out[l] = nextResult[static_cast<size_t> (first + l)].data();
    }
    work.transforms += static_cast<uint64_t> (channels);
    costHalves += static_cast<uint64_t> (batchCost (headInverseCost, channels));
    fft.inverse (channels, binsRe, binsIm, out);
}

void PartitionedConvolver::stepBlockForward (int channels) noexcept
{
    // The block finished last, channels at a time in one pass: its spectrum for the head's ring,
    // and a switch block's windowed part for the fade ring (or for the ring itself when nothing
    // was played before it).
    const int first = blockForward.channelsDone;
    channels = std::min (channels, 2 - first);
    blockForward.channelsDone += channels;
    blockForward.due = blockForward.channelsDone < 2;
    const bool windowed = blockForward.windowedEntry || blockForward.fade >= 0;
    if (windowed)
        for (int c = first; c < first + channels; ++c)
            for (int i = 0; i < blockSize; ++i)
                windowedInput[static_cast<size_t> (c)][static_cast<size_t> (i)] = finishedBlock[static_cast<size_t> (c)][static_cast<size_t> (i)] * fadeWindow[static_cast<size_t> (i)];
    const float* in[4]{};
    float* binsRe[4]{};
    float* binsIm[4]{};
    int lanes = 0;
    auto lane = [&] (const float* samples, float* spectrum, int c)
    {
        in[lanes] = samples;
        binsRe[lanes] = re (spectrum, c);
        binsIm[lanes] = im (spectrum, c);
        ++lanes;
    };
    float* entry = played.entry (blockForward.entry);
    for (int c = first; c < first + channels; ++c)
    {
        lane ((blockForward.windowedEntry ? windowedInput : finishedBlock)[static_cast<size_t> (c)].data(), entry, c);
        if (blockForward.fade >= 0)
            lane (windowedInput[static_cast<size_t> (c)].data(), fadeRing.data() + static_cast<size_t> (blockForward.fade) * stride, c);
    }
    work.transforms += static_cast<uint64_t> (lanes);
    costHalves += static_cast<uint64_t> (batchCost (headForwardCost (tailBlocks), lanes));
    fft.forward (lanes, in, binsRe, binsIm);
}

void PartitionedConvolver::finishBlockForward() noexcept
{
    if (blockForward.due)
        stepBlockForward (2);
    blockForward.due = false;
}

void PartitionedConvolver::computeTailSet (const IrPartitions* set, int outIndex) noexcept
{
    auto& outputs = tailSetOut[static_cast<size_t> (outIndex)];
    const int64_t span = tailSpanOf (blockCounter);
    // Without spectra the tail is silent: rightly so until a window owed is due.
    if (history == nullptr && set != nullptr && set->partitionCount > 0 && owedFrom >= 0 && span >= owedFrom && span > lastMissedSpan)
    {
        ++missedSpans;
        lastMissedSpan = span;
    }
    if (set == nullptr || set->partitionCount == 0 || history == nullptr || history->blocksPerTailPartition != tailBlocks)
    {
        for (auto& b : outputs)
            b.fill (0.0f);
        return;
    }
    const auto& job = finishTailJob (*set, span);
    const auto offset = static_cast<size_t> (blockCounter % static_cast<uint64_t> (tailBlocks)) * blockSize;
    const auto& sums = history->jobSums[static_cast<size_t> (job.index)];
    for (int c = 0; c < 2; ++c)
    {
        const float* y = sums.data() + static_cast<size_t> (c) * (sums.size() / 2) + offset;
        std::copy (y, y + blockSize, outputs[static_cast<size_t> (c)].begin());
    }
}

void PartitionedConvolver::computeTailOutput() noexcept
{
    computeTailSet (currentTail, 0);

    if (fadeRemaining < 1)
    {
        for (int c = 0; c < 2; ++c)
            tailOut[static_cast<size_t> (c)] = tailSetOut[0][static_cast<size_t> (c)];
        return;
    }

    computeTailSet (previousTail, 1);
    const float before = correlation;
    if (currentTail != nullptr && previousTail != nullptr)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const double n = tailSetOut[0][static_cast<size_t> (c)][static_cast<size_t> (i)];
                const double o = tailSetOut[1][static_cast<size_t> (c)][static_cast<size_t> (i)];
                sumCross += n * o;
                sumNew += n * n;
                sumOld += o * o;
            }
        if (sumNew > 4e-20 && sumOld > 4e-20)
            correlation = static_cast<float> (std::clamp (sumCross / std::sqrt (sumNew * sumOld), 0.0, 1.0));
    }

    for (int k = 0; k < blockSize; ++k)
    {
        const float p = static_cast<float> (k + 1 + fadeLength - fadeRemaining) / static_cast<float> (fadeLength);
        const float r = before + (correlation - before) * static_cast<float> (k + 1) / static_cast<float> (blockSize);
        const float h = p * p + (1.0f - p) * (1.0f - p) + 2.0f * p * (1.0f - p) * r;
        const float g = 1.0f / std::sqrt (h);
        for (int c = 0; c < 2; ++c)
            tailOut[static_cast<size_t> (c)][static_cast<size_t> (k)] = (p * tailSetOut[0][static_cast<size_t> (c)][static_cast<size_t> (k)] + (1.0f - p) * tailSetOut[1][static_cast<size_t> (c)][static_cast<size_t> (k)]) * g;
    }
    fadeRemaining = fadeRemaining > blockSize ? fadeRemaining - blockSize : 0;
}

void PartitionedConvolver::startTailCrossfade() noexcept
{
    // Overlap-save leaves nothing to prime: the new tail's span is made from the stored windows.
    previousTail = currentTail;
    currentTail = waitingTail;
    waitingTail = nullptr;
    tailWaiting = false;

    const bool either = currentTail != nullptr || previousTail != nullptr;
    fadeLength = fadeRemaining = either ? switchBlockCount * blockSize : 0;
    sumCross = sumNew = sumOld = 0.0;
    correlation = currentTail != nullptr && previousTail != nullptr ? 1.0f : 0.0f;
}

void PartitionedConvolver::storeBlockInHistory() noexcept
{
    const int capacity = played.headCapacity;
    historyHead = wrap (historyHead + 1, capacity);
    // A switch block with nothing played before it is stored as it was heard, windowed
    // through its new head only, so that the tail hears the input start as softly as the
    // head does. Its spectra are made over the calls of the next block.
    const bool firstAfterSilence = switching && blockOldSlot < 0 && historyFill == 0;
    played.headSlot[static_cast<size_t> (historyHead)] = firstAfterSilence ? blockNewSlot : blockOldSlot;
    played.nextSlot[static_cast<size_t> (historyHead)] = switching && !firstAfterSilence ? blockNewSlot : -1;
    played.fadeIndex[static_cast<size_t> (historyHead)] = -1;
    int fade = -1;
    if (switching && !firstAfterSilence)
    {
        fade = fadeRingWrite;
        fadeRingWrite = (fadeRingWrite + 1) % fadeRingSize;
        played.fadeIndex[static_cast<size_t> (historyHead)] = fade;
    }
    historyFill = std::min (capacity, historyFill + 1);
    finishBlockForward();
    for (int c = 0; c < 2; ++c)
        std::copy (inputBlock[static_cast<size_t> (c)].begin(), inputBlock[static_cast<size_t> (c)].begin() + blockSize, finishedBlock[static_cast<size_t> (c)].begin());
    blockForward = { true, historyHead, fade, firstAfterSilence, 0 };
}

void PartitionedConvolver::endBlock() noexcept
{
    const bool sounded = storeTailInput();
    if (sounded)
        lastSoundBlock = static_cast<int64_t> (blockCounter);
    storeBlockInHistory();
    updateHistoryRequest (sounded);

    if (blockOldSlot >= 0)
        slots[static_cast<size_t> (blockOldSlot)].lastUsed = blockCounter;
    if (switching && blockNewSlot >= 0)
        slots[static_cast<size_t> (blockNewSlot)].lastUsed = blockCounter;

    for (int c = 0; c < 2; ++c)
    {
        // The second half of the head's result for the block is what it adds to the next one.
        const auto& y = resultBuffer[static_cast<size_t> (c)];
        std::copy (y.begin() + blockSize, y.end(), overlap[static_cast<size_t> (c)].begin());
    }
    ++blockCounter;
    for (auto& b : inputBlock)
        std::fill (b.begin(), b.begin() + blockSize, 0.0f);
    blockFill = 0;
    blockStarted = false;
}

void PartitionedConvolver::reset() noexcept
{
    invalidateJobs (nullptr);
    if (pendingHistory != nullptr && retireRoom() >= 1)
    {
        adoptHistory (pendingHistory);
        pendingHistory = nullptr;
    }
    // On demand, an offer not taken goes back with the spectra: the input is forgotten.
    if (supply == HistorySupply::onDemand && retireRoom() >= 2)
    {
        historyWanted.store (false, std::memory_order_release);
        if (auto* offered = offeredHistory.exchange (nullptr, std::memory_order_acq_rel))
            retire (nullptr, offered);
    }
    blockFill = 0;
    historyHead = -1;
    historyFill = 0;
    blockStarted = false;
    zeroSignalState();
    forgetShortLevel();
    forgetTailInput();

    if (previousTail != nullptr && retireRoom() >= 1)
    {
        retire (previousTail, nullptr);
        previousTail = nullptr;
    }
    fadeRemaining = fadeLength = 0;

    // The pending delivery is newer than a waiting tail, so it is the one that stays.
    if (tailWaiting && retireRoom() >= 1 + (currentTail != nullptr ? 1 : 0))
    {
        retire (currentTail, nullptr);
        currentTail = waitingTail;
        waitingTail = nullptr;
        tailWaiting = false;
    }
    if (pending && !tailWaiting && retireRoom() >= 2)
    {
        currentSlot = assignSlot (pendingHead);
        retire (currentTail, nullptr);
        currentTail = pendingTail;
        pendingHead = pendingTail = nullptr;
        pending = false;
    }

    for (int i = 0; i < static_cast<int> (slots.size()); ++i)
    {
        auto& slot = slots[static_cast<size_t> (i)];
        if (slot.set != nullptr && i != currentSlot && retireRoom() >= 1)
        {
            retire (slot.set, nullptr);
            slot = {};
        }
    }
    blockOldSlot = currentSlot;
    switching = false;
    blockNewSlot = -1;
}
//==============================================================================
// The coming block's head and tail sums depend only on blocks already stored, so they are
// worked through a step at a time over the calls of the block before it; a block start finishes
// whatever is left (all of it after a delivery the block before could not foresee).

int PartitionedConvolver::historyFillAt (uint64_t target) const noexcept
{
    // Between now and the target's start, the block being played (when target is the next one)
    // is stored; a history adopted at that start keeps every entry.
    return std::min (played.headCapacity, historyFill + static_cast<int> (target - blockCounter));
}

int PartitionedConvolver::entryAt (int lag, uint64_t target) const noexcept
{
    // lag counts back from the newest block at the target's start.
    return wrap (historyHead - lag + static_cast<int> (target - blockCounter), played.headCapacity);
}

int PartitionedConvolver::headUnitsLeft() const noexcept
{
    // In halves of a stereo multiply-add, the transforms at their costs.
    const int forward = blockForward.due ? batchCost (headForwardCost (tailBlocks), forwardLanes() * (2 - blockForward.channelsDone)) : 0;
    const int terms = 2 * std::max (headJob.lastJ - headJob.nextJ + 1, 0);
    return forward + terms + (headInverted < 2 ? batchCost (headInverseCost, 2 - headInverted) : 0);
}

int PartitionedConvolver::forwardLanes() const noexcept
{
    return blockForward.fade >= 0 ? 2 : 1;
}

int PartitionedConvolver::headTermsAt (uint64_t target) const noexcept
{
    return std::min (headPartitionCount - 1, historyFillAt (target));
}

void PartitionedConvolver::restartHeadJob (uint64_t target) noexcept
{
    headJob.valid = true;
    headJob.target = target;
    headJob.lastJ = headTermsAt (target);
    headJob.nextJ = 2;
    headJob.sum.fill (0.0f);
    headInverted = 0;
    headOwed = 0;
}

void PartitionedConvolver::stepHeadJob() noexcept
{
    // Block j blocks before the target goes through the head it was played with, and a switch
    // block's windowed part moves from that head to the next one.
    const int j = headJob.nextJ++;
    const int e = entryAt (j - 1, headJob.target);
    const IrPartitions* a = slotSet (played.headSlot[static_cast<size_t> (e)]);
    const IrPartitions* b = slotSet (played.nextSlot[static_cast<size_t> (e)]);
    const bool useA = a != nullptr && j < a->partitionCount;
    if (useA)
        multiplyAdd (headJob.sum.data(), played.entry (e), a->partition (j), 2);
    const int f = played.fadeIndex[static_cast<size_t> (e)];
    if (f >= 0)
    {
        const float* w = fadeRing.data() + static_cast<size_t> (f) * stride;
        if (b != nullptr && j < b->partitionCount)
            multiplyAdd (headJob.sum.data(), w, b->partition (j), 2);
        if (useA)
            multiplySubtract (headJob.sum.data(), w, a->partition (j), 2);
    }
}

int PartitionedConvolver::stepHeadTerms() noexcept
{
    // Two plain terms (no switch block among them) in one pass over the sum; otherwise one.
    const int j = headJob.nextJ;
    if (j + 1 <= headJob.lastJ)
    {
        const int e1 = entryAt (j - 1, headJob.target), e2 = entryAt (j, headJob.target);
        const IrPartitions* a1 = slotSet (played.headSlot[static_cast<size_t> (e1)]);
        const IrPartitions* a2 = slotSet (played.headSlot[static_cast<size_t> (e2)]);
        const bool plain = played.fadeIndex[static_cast<size_t> (e1)] < 0 && played.fadeIndex[static_cast<size_t> (e2)] < 0;
        if (plain && a1 != nullptr && j < a1->partitionCount && a2 != nullptr && j + 1 < a2->partitionCount)
        {
            headJob.nextJ += 2;
            work.multiplyAdds += 2;
            costHalves += 4;
            kernels.addTwo (headJob.sum.data(), played.entry (e1), a1->partition (j), played.entry (e2), a2->partition (j + 1), 2);
            return 2;
        }
    }
    stepHeadJob();
    return 1;
}

void PartitionedConvolver::planNextBlock() noexcept
{
    // What the next block starts need, unless a delivery changes it: the head sum; the current
    // tail's next span; the previous tail's while its fade reaches into it; a tail that can
    // start its crossfade.
    restartHeadJob (blockCounter + 1);
    const int64_t span = tailSpanOf (blockCounter);
    planTailJob (currentTail, span + 1);
    const auto fadeBlocks = static_cast<uint64_t> ((std::max (fadeRemaining, 0) + blockSize - 1) / blockSize);
    if (fadeBlocks > 0 && tailSpanOf (blockCounter + fadeBlocks) > span)
        planTailJob (previousTail, span + 1);
    planIncomingTail();
}

void PartitionedConvolver::planIncomingTail() noexcept
{
    // A tail delivered now starts its crossfade at the next block start unless a fade runs: its
    // output for that block's span is made over the rest of this block, and the span after over
    // this block too when little of that span is left to make it in.
    const IrPartitions* incoming = pending ? pendingTail : tailWaiting ? waitingTail
                                                                       : nullptr;
    if (incoming == nullptr || fadeRemaining > 0 || incoming->partitionCount == 0)
        return;
    const uint64_t next = blockCounter + 1;
    planTailJob (incoming, tailSpanOf (next));
    if (next % static_cast<uint64_t> (tailBlocks) >= static_cast<uint64_t> ((tailBlocks + 1) / 2))
        planTailJob (incoming, tailSpanOf (next) + 1);
}

void PartitionedConvolver::invalidateJobs (const IrPartitions* set) noexcept
{
    // null: every job (the history was forgotten); otherwise the jobs of a set given back.
    for (auto& job : tailJobs)
        if (set == nullptr || job.set == set)
            job.set = nullptr;
    if (set == nullptr)
    {
        headJob.valid = false;
        for (auto& job : tailJobs)
            job.owed = 0;
        headOwed = windowOwed = 0;
    }
}

//==============================================================================
// The tail: overlap-save in partitions of tailBlocks blocks. Window w of the input is the
// transform of the 2 x tailBlocks blocks that end tailBlocks x (w + 1) - d blocks into the
// history, so that partition k's sum for span q (the blocks from q x tailBlocks on) is window
// q - k times the partition, and the second half of the inverse transform is the tail's output
// over the span. Window q is made d - 2 x tailBlocks blocks or more before span q - 1 begins,
// and span q is made over span q - 1.

bool PartitionedConvolver::storeTailInput() noexcept
{
    const int length = played.inputLength;
    const auto at = static_cast<int> ((blockCounter * static_cast<uint64_t> (blockSize)) % static_cast<uint64_t> (length));
    // Like the head's history, a first switch block after silence is kept as it was heard.
    const bool firstAfterSilence = switching && blockOldSlot < 0 && historyFill == 0;
    bool sounded = false;
    for (int c = 0; c < 2; ++c)
    {
        const float* from = inputBlock[static_cast<size_t> (c)].data();
        float* to = played.samples (c) + at;
        if (firstAfterSilence)
            for (int i = 0; i < blockSize; ++i)
                to[i] = from[i] * fadeWindow[static_cast<size_t> (i)];
        else
            std::copy (from, from + blockSize, to);
        sounded = sounded || std::any_of (to, to + blockSize, [] (float x)
                                          { return x != 0.0f; });
    }
    return sounded;
}

void PartitionedConvolver::startTailWindow() noexcept
{
    const auto r = static_cast<uint64_t> (tailBlocks);
    const uint64_t reached = blockCounter + static_cast<uint64_t> (headPartitionCount);
    if (reached % r != 0 || reached < 2 * r)
        return;
    if (history == nullptr)
    {
        // Without spectra the window counts as made; one that may hold sound is owed until they
        // come, and is transformed from the samples held when a sum needs it before.
        const auto window = static_cast<int64_t> (reached / r) - 1;
        if (owedFrom < 0 && !isWindowSilent (window))
            owedFrom = window;
        tailNewest = window;
        ++tailWindows;
        return;
    }
    if (history->blocksPerTailPartition != tailBlocks)
        return;
    finishTailWindow();
    // Its steps are spread over the span's blocks, before the input ring moves past its samples.
    windowDue = static_cast<int64_t> (reached / r) - 1;
    windowEnd = static_cast<int64_t> (blockCounter) * blockSize;
    windowDeadline = blockCounter + r;
    windowSteps = 0;
    windowOwed = 0;
}

void PartitionedConvolver::finishTailWindow() noexcept
{
    while (windowDue >= 0)
        stepTailWindow (dueCredit);
}

int PartitionedConvolver::windowUnitsLeft() const noexcept
{
    const int ways = tailBlocks;
    const int perChannel = subSteps (ways) + joinSteps (ways);
    int units = 0;
    for (int c = windowSteps / perChannel; c < 2; ++c)
    {
        const int at = c == windowSteps / perChannel ? windowSteps % perChannel : 0;
        units += batchedCost (tailTransformCost (ways), std::max (subSteps (ways) - at, 0) * lanesPerStep);
        units += std::min (perChannel - at, joinSteps (ways)) * joinCost (ways);
    }
    return units;
}

int PartitionedConvolver::windowStepWeight() const noexcept
{
    const int perChannel = subSteps (tailBlocks) + joinSteps (tailBlocks);
    return windowSteps % perChannel < subSteps (tailBlocks) ? tailTransformCost (tailBlocks) * lanesPerStep : joinCost (tailBlocks);
}

int PartitionedConvolver::stepTailWindow (int credit) noexcept
{
    // Per channel: the 1024-point transforms of the window's interleaved samples, one at a time
    // or as many lanes at once as the credit covers, then the bins joined in runs of passColumns
    // 1024-point bins. Returns the weight of the step.
    const int ways = tailBlocks;
    const int perChannel = subSteps (ways) + joinSteps (ways);
    const int c = windowSteps / perChannel;
    const int step = windowSteps % perChannel;
    float* sub = subSpectra.data();
    if (step < subSteps (ways))
    {
        const int first = step * lanesPerStep;
        const int lanes = lanesFor (credit, tailTransformCost (ways), std::min (maxLanes, ways - first));
        windowSteps += lanes;
        const float* in[maxLanes]{};
        float* re[maxLanes]{};
        float* im[maxLanes]{};
        gatherWindowLanes (played.samples (c), windowEnd - static_cast<int64_t> (ways) * subSize, first, lanes, in);
        for (int l = 0; l < lanes; ++l)
        {
            re[l] = sub + 2 * (first + l) * spectrumSize;
            im[l] = re[l] + spectrumSize;
        }
        fft.forward (lanes, in, re, im);
        const int weight = batchCost (tailTransformCost (ways), lanes);
        work.transforms += static_cast<uint64_t> (lanes);
        costHalves += static_cast<uint64_t> (weight);
        finishWindowStep();
        return weight;
    }
    ++windowSteps;
    const int j = step - subSteps (ways);
    joinBinsInto (sub, ways, j * passColumns, std::min ((j + 1) * passColumns, joinColumnCount (ways)),
                  history->tailEntry (windowDue) + static_cast<size_t> (2 * c * ways * spectrumSize));
    halfMultiplyAdds += static_cast<uint64_t> (joinWeight (ways));
    costHalves += static_cast<uint64_t> (joinCost (ways));
    finishWindowStep();
    return joinCost (ways);
}

void PartitionedConvolver::gatherWindowLanes (const float* ring, int64_t start, int first, int lanes, const float** in) noexcept
{
    const int length = played.inputLength;
    const int ways = tailBlocks;
    for (int l = 0; l < lanes; ++l)
    {
        float* x = laneSamples.data() + l * subSize;
        const int64_t from = start + first + l;
        int m = 0;
        // before the first block the input was silent
        for (; m < subSize && from + static_cast<int64_t> (m) * ways < 0; ++m)
            x[m] = 0.0f;
        // The ring position steps on by the ways, wrapping, rather than a division per sample.
        if (m < subSize)
        {
            auto at = static_cast<int> ((from + static_cast<int64_t> (m) * ways) % length);
            for (; m < subSize; ++m)
            {
                x[m] = ring[at];
                at += ways;
                if (at >= length)
                    at -= length;
            }
        }
        in[l] = x;
    }
}

int64_t PartitionedConvolver::windowFirstBlock (int64_t window) const noexcept
{
    return static_cast<int64_t> (tailBlocks) * (window - 1) - headPartitionCount;
}

bool PartitionedConvolver::isWindowSilent (int64_t window) const noexcept
{
    return lastSoundBlock < 0 || windowFirstBlock (window) > lastSoundBlock;
}

void PartitionedConvolver::transformWindow (int64_t window, float* entry) noexcept
{
    const int ways = tailBlocks;
    float* sub = subSpectra.data();
    const int64_t start = (windowFirstBlock (window) + 2 * ways) * blockSize - static_cast<int64_t> (ways) * subSize;
    for (int c = 0; c < 2; ++c)
    {
        for (int first = 0; first < ways; first += maxLanes)
        {
            const int lanes = std::min (maxLanes, ways - first);
            const float* in[maxLanes]{};
            float* re[maxLanes]{};
            float* im[maxLanes]{};
            gatherWindowLanes (played.samples (c), start, first, lanes, in);
            for (int l = 0; l < lanes; ++l)
            {
                re[l] = sub + 2 * (first + l) * spectrumSize;
                im[l] = re[l] + spectrumSize;
            }
            fft.forward (lanes, in, re, im);
            work.transforms += static_cast<uint64_t> (lanes);
            costHalves += static_cast<uint64_t> (batchCost (tailTransformCost (ways), lanes));
        }
        for (int j = 0; j < joinSteps (ways); ++j)
        {
            joinBinsInto (sub, ways, j * passColumns, std::min ((j + 1) * passColumns, joinColumnCount (ways)), entry + static_cast<size_t> (2 * c * ways * spectrumSize));
            halfMultiplyAdds += static_cast<uint64_t> (joinWeight (ways));
            costHalves += static_cast<uint64_t> (joinCost (ways));
        }
    }
}

void PartitionedConvolver::dropLostWindows() noexcept
{
    // At a block start the ring holds the blocks before it as far back as its length; a window
    // owed whose first block has left it is lost to the tail, which hears silence in its place.
    const int64_t oldestHeld = static_cast<int64_t> (blockCounter) - played.inputLength / blockSize;
    while (owedFrom >= 0 && owedFrom <= tailNewest && windowFirstBlock (owedFrom) < oldestHeld)
    {
        ++missedWindows;
        ++owedFrom;
    }
    if (owedFrom > tailNewest)
        owedFrom = -1;
}

void PartitionedConvolver::finishWindowStep() noexcept
{
    const int perChannel = subSteps (tailBlocks) + joinSteps (tailBlocks);
    if (windowSteps == 2 * perChannel)
    {
        tailNewest = windowDue;
        tailWindows = std::min<int64_t> (tailWindows + 1, history->tailCapacity - 1);
        windowDue = -1;
    }
}

PartitionedConvolver::TailJob* PartitionedConvolver::findTailJob (const IrPartitions& set, int64_t target) noexcept
{
    for (auto& job : tailJobs)
        if (job.set == &set && job.target == target)
            return &job;
    return nullptr;
}

void PartitionedConvolver::planTailJob (const IrPartitions* set, int64_t target) noexcept
{
    // The sums are made in the tail spectra.
    if (set == nullptr || set->partitionCount == 0 || history == nullptr || findTailJob (*set, target) != nullptr)
        return;
    if (target > tailNewest)
        finishTailWindow();
    // A free entry, else one whose span has been played, else one of a set no longer heard.
    const int64_t now = tailSpanOf (blockCounter);
    auto heard = [this] (const IrPartitions* s)
    { return s == currentTail || s == previousTail || s == pendingTail || s == waitingTail; };
    TailJob* chosen = nullptr;
    for (auto& job : tailJobs)
        if (job.set == nullptr || job.target < now)
        {
            chosen = &job;
            break;
        }
    if (chosen == nullptr)
        for (auto& job : tailJobs)
            if (!heard (job.set))
            {
                chosen = &job;
                break;
            }
    // Every entry can be taken when rooms arrive faster than their spans play; the sums of this
    // one are then made when its span starts. An assertion here would log, and so allocate, on the
    // audio thread.
    if (chosen == nullptr)
        return;
    chosen->set = set;
    chosen->target = target;
    chosen->done = 0;
    chosen->inverted = 0;
    chosen->finished = false;
    chosen->owed = 0;
    auto& sums = history->jobSums[static_cast<size_t> (chosen->index)];
    std::fill (sums.begin(), sums.end(), 0.0f);
}

// Work in halves of a stereo 512-sample multiply-add, each step at its cost: a piece of a
// partition's channel at pieceCost, a 1024-point transform at tailTransformCost, a pass over
// bins at partCost (at sixteen blocks above the work they count).
int PartitionedConvolver::tailStepWeight (const TailJob& job) const noexcept
{
    if (job.done < sumStepCount (tailBlocks, job.set->partitionCount))
        return pieceCost (tailBlocks);
    const int step = job.inverted % (partSteps() + subSteps (tailBlocks));
    return step < partSteps() ? partCost (tailBlocks) : tailTransformCost (tailBlocks) * lanesPerStep;
}

int PartitionedConvolver::tailUnitsLeft (const TailJob& job) const noexcept
{
    const int ways = tailBlocks;
    const int steps = partSteps() + subSteps (ways);
    int inverse = 0;
    for (int c = job.inverted / steps; c < 2; ++c)
    {
        const int at = c == job.inverted / steps ? job.inverted % steps : 0;
        inverse += std::max (partSteps() - at, 0) * partCost (ways);
        inverse += batchedCost (tailTransformCost (ways), std::min (steps - at, subSteps (ways)) * lanesPerStep);
    }
    return (sumStepCount (tailBlocks, job.set->partitionCount) - job.done) * pieceCost (tailBlocks) + inverse;
}

int PartitionedConvolver::stepTailJob (TailJob& job, int credit) noexcept
{
    const IrPartitions& set = *job.set;
    const int ways = tailBlocks;
    auto& sums = history->jobSums[static_cast<size_t> (job.index)];
    if (job.done < sumStepCount (ways, set.partitionCount))
    {
        // A piece of one channel through one partition, or through two consecutive ones; each bin
        // meets the partitions in the same order either way.
        const int pieces = stepPiecesPerChannel (ways);
        const int spectra = stepSpectra (ways);
        const int first = job.done / (2 * pieces) * partitionsPerStep (ways);
        const int c = job.done / pieces % 2;
        const int piece = job.done % pieces;
        ++job.done;
        const auto offset = static_cast<size_t> ((2 * c * ways + 2 * piece * spectra) * spectrumSize);
        auto held = [this, &job, &set] (int k)
        {
            const int64_t window = job.target - k;
            return k < set.partitionCount && window <= tailNewest && window > tailNewest - tailWindows;
        };
        const float* x[2]{};
        const float* h[2]{};
        int terms = 0;
        for (int k = first; k < first + partitionsPerStep (ways); ++k)
            if (held (k))
            {
                x[terms] = history->tailEntry (job.target - k) + offset;
                h[terms] = set.partition (k) + offset;
                ++terms;
            }
        if (terms == 2)
            kernels.addTwo (sums.data() + offset, x[0], h[0], x[1], h[1], spectra);
        else if (terms == 1)
            kernels.add (sums.data() + offset, x[0], h[0], spectra);
        halfMultiplyAdds += static_cast<uint64_t> (terms * spectra);
        costHalves += static_cast<uint64_t> (terms * pieceCost (ways) / partitionsPerStep (ways));
        return pieceCost (ways);
    }
    // Per channel: the bins parted into the spectra of the interleaved output samples, then their
    // 1024-point inverse transforms, one at a time or as many lanes at once as the credit covers,
    // whose second halves are the channel's output for the span. The channel's runs are read
    // before its output takes their place.
    const int steps = partSteps() + subSteps (ways);
    const int c = job.inverted / steps;
    const int step = job.inverted % steps;
    float* runs = sums.data() + static_cast<size_t> (2 * c * ways * spectrumSize);
    float* parted = history->jobParted[static_cast<size_t> (job.index)].data();
    int weight = partCost (ways);
    if (step < partSteps())
    {
        ++job.inverted;
        partBinsFrom (runs, ways, step * passColumns, std::min ((step + 1) * passColumns, subBins), parted);
        halfMultiplyAdds += static_cast<uint64_t> (partWeight (ways));
        costHalves += static_cast<uint64_t> (partCost (ways));
    }
    else
    {
        const int first = (step - partSteps()) * lanesPerStep;
        const int lanes = lanesFor (credit, tailTransformCost (ways), std::min (maxLanes, ways - first));
        job.inverted += lanes;
        weight = batchCost (tailTransformCost (ways), lanes);
        const float* re[maxLanes]{};
        const float* im[maxLanes]{};
        float* out[maxLanes]{};
        for (int l = 0; l < lanes; ++l)
        {
            re[l] = parted + 2 * (first + l) * spectrumSize;
            im[l] = re[l] + spectrumSize;
            out[l] = laneSamples.data() + l * subSize;
        }
        fft.inverse (lanes, re, im, out);
        work.transforms += static_cast<uint64_t> (lanes);
        costHalves += static_cast<uint64_t> (weight);
        float* y = sums.data() + static_cast<size_t> (c) * (sums.size() / 2);
        const float scale = 1.0f / static_cast<float> (ways);
        for (int l = 0; l < lanes; ++l)
            for (int m = subSize / 2; m < subSize; ++m)
                y[(m - subSize / 2) * ways + first + l] = out[l][m] * scale;
    }
    job.finished = job.inverted == 2 * steps;
    return weight;
}

const PartitionedConvolver::TailJob& PartitionedConvolver::finishTailJob (const IrPartitions& set, int64_t target) noexcept
{
    TailJob* job = findTailJob (set, target);
    if (job == nullptr)
    {
        planTailJob (&set, target);
        job = findTailJob (set, target);
    }
    if (job == nullptr)
    {
        // Not expected: every entry holds a sum still heard. The oldest one makes way.
        job = &tailJobs[0];
        for (auto& j : tailJobs)
            if (j.target < job->target)
                job = &j;
        job->set = nullptr;
        planTailJob (&set, target);
        job = findTailJob (set, target);
    }
    while (!job->finished)
        stepTailJob (*job, dueCredit);
    return *job;
}

int PartitionedConvolver::headStepWeight() const noexcept
{
    if (blockForward.due)
        return batchCost (headForwardCost (tailBlocks), forwardLanes());
    return headJob.nextJ <= headJob.lastJ ? 2 : headInverseCost;
}

int PartitionedConvolver::stepHeadWork (int credit) noexcept
{
    // In order: the block finished last transformed, the sum, its inverse transform; two terms of
    // the sum, or a transform for both channels, at once when the credit covers them. Returns the
    // weight of the step.
    const int weight = headStepWeight();
    if (headJob.nextJ <= headJob.lastJ && !blockForward.due)
    {
        if (credit < 2 * weight)
        {
            stepHeadJob();
            return weight;
        }
        return stepHeadTerms() * weight;
    }
    const int perChannel = blockForward.due ? forwardLanes() : 1;
    const int single = blockForward.due ? headForwardCost (tailBlocks) : headInverseCost;
    const int left = 2 - (blockForward.due ? blockForward.channelsDone : headInverted);
    const int channels = left == 2 && credit >= batchCost (single, 2 * perChannel) ? 2 : 1;
    if (blockForward.due)
        stepBlockForward (channels);
    else
        stepHeadInverse (channels);
    return batchCost (single, channels * perChannel);
}

void PartitionedConvolver::spreadNextBlockWork (int count) noexcept
{
    // Each job gets an even share of what it has left per sample still to come before it is due,
    // and makes a step once its share since its last step covers it, so that steps of different
    // weights fall evenly; the call before a job is due does all it has left. A call does little
    // more than the shares it brings: a step beyond that waits for the next call, the job's share
    // kept, so that the steps of several jobs do not all fall in one call.
    const uint64_t next = blockCounter + 1;
    const int left = blockSize - blockFill;
    const bool headOpen = headJob.valid && headJob.target == next;
    // The window's steps wait for a call after the one that started the block, which carries the
    // block start's own work.
    const bool windowOpen = windowDue >= 0 && (!callStartedBlock || count == left);
    const int windowSamples = std::max (static_cast<int> (static_cast<int64_t> (windowDeadline) - static_cast<int64_t> (next)), 0) * blockSize + left;
    auto jobSamples = [this, next, left] (const TailJob& job)
    {
        // due when its span starts, or at the next block start when that lies inside the span
        // (a tail that takes over there)
        const auto start = std::max (static_cast<uint64_t> (job.target) * static_cast<uint64_t> (tailBlocks), next);
        return static_cast<int> (start - next) * blockSize + left;
    };
    auto open = [] (const TailJob& job)
    { return job.set != nullptr && !job.finished; };
    auto share = [count] (int unitsLeft, int samples)
    { return (unitsLeft * count + samples - 1) / samples; };
    // The head's work, the window's and the tail's sums aim to be done a little before they are
    // due, each at its own point of the last block, so that their last steps do not all fall in
    // the call that ends the block.
    auto aimed = [count] (int samples, int lead)
    { return std::max (samples - std::min (lead, samples / 4), count); };

    int allowed = 0;
    if (headOpen)
    {
        const int s = share (headUnitsLeft(), aimed (left, leadFor (headLead, tailBlocks)));
        headOwed += s;
        allowed += s;
    }
    if (windowDue >= 0)
    {
        // Owed over every call, made in those that may step.
        const int s = share (windowUnitsLeft(), aimed (windowSamples, leadFor (windowLead, tailBlocks)));
        windowOwed += s;
        allowed += windowOpen ? s : 0;
    }
    for (auto& job : tailJobs)
        if (open (job))
        {
            const int s = share (tailUnitsLeft (job), aimed (jobSamples (job), leadFor (tailJobLead, tailBlocks)));
            job.owed += s;
            allowed += s;
        }
    allowed += allowed / 8 + 2;

    int spent = 0;
    auto mayStep = [&spent, allowed] (int owed, int weight, bool due)
    { return due || (owed >= weight && spent + weight <= allowed); };
    if (headOpen)
        while (headUnitsLeft() > 0 && mayStep (headOwed, headStepWeight(), count == left))
        {
            const int w = stepHeadWork (count == left ? headUnitsLeft() : std::min (headOwed, allowed - spent));
            headOwed -= w;
            spent += w;
        }
    auto credit = [&spent, allowed] (int owed, bool due)
    { return due ? dueCredit : std::min (owed, allowed - spent); };
    if (windowOpen)
        while (windowDue >= 0 && mayStep (windowOwed, windowStepWeight(), count == windowSamples))
        {
            const int w = stepTailWindow (credit (windowOwed, count == windowSamples));
            windowOwed -= w;
            spent += w;
        }
    for (auto& job : tailJobs)
        if (open (job))
            while (!job.finished && mayStep (job.owed, tailStepWeight (job), count == jobSamples (job)))
            {
                const int w = stepTailJob (job, credit (job.owed, count == jobSamples (job)));
                job.owed -= w;
                spent += w;
            }
}
} // namespace rev
