/*
 * Runs the network on one spectrum frame and turns its result into a filtered spectrum. Band
 * features pass through the layers, which attend across bands and then over time, and the output
 * layers expand them to features for each bin. Two heads derive filter coefficients and a gain
 * from these, and the filter applies them to the current and past input frames. Stages run one
 * after another, with the work inside a stage split over the pool, and they hand data on through
 * shared member buffers. The input enters the history ring last, because the filter expects past
 * frames there.
 */
#include "live/detail/RealtimeNetImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rvb
{
// Both buffers hold four planes of bins: left real, left imaginary, right real, right imaginary.
// They must not overlap, because deepFilter clears the output before it reads the input, and the
// input is copied once more at the end.
void RealtimeNet::Impl::runFrame (const float* input, float* output)
{
    // Kept as members because the pool tasks capture nothing but this; both must stay valid until
    // the frame is done.
    taskSpectrum = input;
    taskOutput = output;
    const int B = static_cast<int> (bandWidths.size()), d = shape.width;
    forEach (pool, B, [this] (int band)
             { bandLevels (band); });
    forEach (pool, static_cast<int> (inputPieces.size()), [this] (int piece)
             { bandInputPiece (inputPieces[static_cast<size_t> (piece)]); });
    // Set after both band passes, so they see false throughout the first frame following a reset.
    isPastFirstFrame = true;
    for (int l = 0; l < shape.layers; ++l)
    {
        const auto& layer = layers[static_cast<size_t> (l)];
        normStage ({ l > 0, 2 * l, layer.norms[Layer::bandAttentionWeight], layer.norms[Layer::bandAttentionBias], false });
        // The trailing argument names the linear layer that a later step uses, here the attention
        // output.
        linear (layer.linears[Layer::bandQkv], B, normed.data(), d, qkv.data(), 3 * d, false, &layer.linears[Layer::bandOut]);
        forEach (pool, shape.heads, [this] (int head)
                 { bandAttention (head); });
        linear (layer.linears[Layer::bandOut], B, attention.data(), d, normed.data(), d, false, &layer.linears[Layer::bandUp]);
        feedForward (layer.norms[Layer::bandFeedForwardWeight], layer.norms[Layer::bandFeedForwardBias], layer.linears[Layer::bandUp],
                     layer.linears[Layer::bandDown], &layer.linears[Layer::timeQkv]);
        timeAttention (l, caches[static_cast<size_t> (l)]);
    }
    normStage ({ shape.layers > 0, -1, finalNormWeight, finalNormBias, true });
    pool.shareOut (
        outputPieceCount(), [] (void* context, WorkerPool& workers, int)
        { static_cast<Impl*> (context)->bandOutputShare (workers); },
        this);
    // Has to finish before the next stage, which turns the raw gains into factors in place.
    forEach (pool, chunkCount(), [this] (int chunk)
             { binHeads (chunk); });
    forEach (pool, chunkCount(), [this] (int chunk)
             { deepFilter (chunk); });

    const size_t spectrum = static_cast<size_t> (shape.bins) * 4;
    // Written after filtering: until then this slot still holds the oldest frame, which the last
    // tap needs when there is more than one slot in use.
    std::memcpy (history.data() + static_cast<size_t> (historyIndex) * spectrum, input, spectrum * sizeof (float));
    historyIndex = (historyIndex + 1) % shape.historyLength;
    ++frameCounter;
}

// Used both to share the work out and to compute piece borders, so the two agree on the number of
// pieces.
int RealtimeNet::Impl::outputPieceCount() const
{
    return pieceCount (outputRowStarts.back(), outputPiecesPerThread);
}

void RealtimeNet::Impl::bandOutputShare (WorkerPool& workers)
{
    // Pieces of adjacent output rows across the bands, claimed as the threads become free. With
    // the weights back to back (the packed store) a piece streams as one, fetching ahead over the
    // bands' seams; its last rows fetch the first rows of the thread's next piece, claimed then.
    const long long total = outputRowStarts.back();
    const int pieces = outputPieceCount();
    // Spreads the rows evenly in 64-bit arithmetic: 100 rows in 3 pieces start at 0, 33 and 66,
    // and the last ends at 100.
    const auto rowOf = [total, pieces] (int piece)
    { return static_cast<int> (total * piece / pieces); };
    const bool isOneStream = packed != nullptr;
    for (int piece = workers.claim(); piece < pieces;)
    {
        // The final rows are held back until the next piece is claimed, because that decides what
        // to fetch during them.
        const int first = rowOf (piece), end = rowOf (piece + 1), tail = std::max (first, end - outputFetchRows);
        bandOutputRows (first, tail, end);
        const int next = workers.claim();
        // When the next piece follows directly, the fetch range simply runs on to that piece's
        // end.
        if (next < pieces && next == piece + 1)
            bandOutputRows (tail, end, rowOf (next + 1));
        else
            for (int row = tail, ahead = next < pieces ? rowOf (next) : total; row < end; row += 8, ahead += 8)
            {
                // Without a next piece, ahead starts at the total and the range is empty, so
                // nothing is fetched.
                if (isOneStream)
                    fetchOutputRows (ahead, std::min<long long> (ahead + 8, next < pieces ? rowOf (next + 1) : total));
                bandOutputRows (row, std::min (row + 8, end), end);
            }
        piece = next;
    }
}

// Treats all band weights as one array of rows with d floats, which holds for the packed store
// alone; callers check for it. The step of 16 floats is one 64-byte cache line. A range that ends
// before it starts fetches nothing.
void RealtimeNet::Impl::fetchOutputRows (int first, int end) const
{
    const size_t d = static_cast<size_t> (shape.width);
    const float* rows = bandOutputs.front().weight + static_cast<size_t> (first) * d;
    for (size_t i = 0; i < static_cast<size_t> (std::max (end - first, 0)) * d; i += 16)
        __builtin_prefetch (rows + i, 0, 3);
}

// Computes rows counted across all bands and applies GELU to just those rows, so each row must be
// requested once a frame. With starts 0, 16, 40, rows 10 to 20 become rows 10 to 16 of band 0 and
// 0 to 4 of band 1.
void RealtimeNet::Impl::bandOutputRows (int first, int end, int fetchEnd)
{
    if (first >= end)
        return;
    const bool isOneStream = packed != nullptr;
    // Finds the last band that starts at or before the first row: for row 20 and starts 0, 16, 40
    // that is band 1.
    auto b = static_cast<size_t> (std::upper_bound (outputRowStarts.begin(), outputRowStarts.end(), first) - outputRowStarts.begin() - 1);
    for (; outputRowStarts[b] < end; ++b)
    {
        const auto& lin = bandOutputs[b];
        const int start = outputRowStarts[b];
        const int from = std::max (first, start) - start, to = std::min (end, start + lin.rows) - start;
        float* out = features.data() + static_cast<size_t> (bandStarts[b]) * static_cast<size_t> (shape.binFeatures);
        // The fetch limit is relative to this band and may lie beyond its own rows, reaching into
        // the weights of the bands after it.
        kernels->streamRows (from, to, lin.cols, normed.data() + b * static_cast<size_t> (shape.width), lin.weight, lin.bias, out,
                             isOneStream ? fetchEnd - start : to);
        kernels->geluInPlace (out + from, to - from);
    }
}

// Chunks are disjoint runs of 129 bins and can run in parallel. With 1025 bins, chunk 7 starts at
// 903 and takes the remaining 122. The gains are left as raw values for deepFilter.
void RealtimeNet::Impl::binHeads (int chunk)
{
    const int first = 129 * chunk, count = std::min (first + 129, shape.bins) - first, S = shape.binFeatures;
    const int perBin = coefficientHead.rows;
    const float* x = features.data() + static_cast<size_t> (first) * static_cast<size_t> (S);
    kernels->linearRows (count, 0, perBin, S, x, S, coefficientHead.weight, S, coefficientHead.bias,
                         coefficients.data() + static_cast<size_t> (first) * static_cast<size_t> (perBin), perBin);
    kernels->linearRows (count, 0, 1, S, x, S, gainHead.weight, S, gainHead.bias, gains.data() + first, 1);
}

// Multiplies each bin by complex coefficients over several frames, sums the products and scales
// the sum by a gain that both channels share. The newest frame used lies lookAhead frames back, so
// the result belongs to that earlier frame.
void RealtimeNet::Impl::deepFilter (int chunk)
{
    const int first = 129 * chunk, end = std::min (first + 129, shape.bins), bins = shape.bins;
    const int perBin = coefficientHead.rows, len = shape.historyLength;
    // The sigmoid maps the raw gains to between 0 and 1 in place, so this must run once after each
    // binHeads.
    for (int k = first; k < end; ++k)
        gains[static_cast<size_t> (k)] = 1.0f / (1.0f + std::exp (-gains[static_cast<size_t> (k)]));
    const size_t spectrum = static_cast<size_t> (bins) * 4;
    for (int c = 0; c < shape.channels; ++c)
    {
        float* outRe = taskOutput + (2 * c) * bins;
        float* outIm = taskOutput + (2 * c + 1) * bins;
        std::fill (outRe + first, outRe + end, 0.0f);
        std::fill (outIm + first, outIm + end, 0.0f);
        for (int j = 0; j < shape.taps; ++j)
        {
            // Counts frames back from the current one, which isn't in the ring yet. With 3 taps, a
            // look-ahead of 2 and 4 slots, index 1 reads slots 3, 2 and 1. Adding len again
            // corrects the negative remainder.
            const int u = shape.lookAhead + j;
            const float* source = u == 0 ? taskSpectrum
                                         : history.data() + static_cast<size_t> ((len + ((historyIndex - u) % len)) % len) * spectrum;
            const float* re = source + (2 * c) * bins;
            const float* im = source + (2 * c + 1) * bins;
            for (int k = first; k < end; ++k)
            {
                // Coefficients are stored by bin, then tap, then channel, as real and imaginary
                // pairs: tap 2 of channel 1 starts at offset 10.
                const float* coefficient = coefficients.data() + static_cast<size_t> (k) * static_cast<size_t> (perBin) + (j * shape.channels + c) * 2;
                const float a = coefficient[0], b = coefficient[1], x = re[k], y = im[k];
                outRe[k] += x * a - y * b;
                outIm[k] += x * b + y * a;
            }
        }
        for (int k = first; k < end; ++k)
        {
            outRe[k] *= gains[static_cast<size_t> (k)];
            outIm[k] *= gains[static_cast<size_t> (k)];
        }
    }
}

// Computes the condition vectors for a strength from p, its square, and the sine and cosine of pi
// times p; 0.5 gives about 0.5, 0.25, 1 and 0. It does nothing for an unconditioned model and
// leaves the stream state alone, so no reset is needed.
void RealtimeNet::Impl::setStrength (float p)
{
    if (!shape.conditioned)
        return;
    const float pi = static_cast<float> (M_PI);
    const float f1 = p * p, f2 = std::sin (pi * p), f3 = std::cos (pi * p);
    const int E = shape.conditionWidth;
    auto& e = conditionUnits;
    for (int i = 0; i < E; ++i)
    {
        const float* w = conditionInput.weight + 4 * i;
        const float x = (((p * w[0] + conditionInput.bias[i]) + f1 * w[1]) + f2 * w[2]) + f3 * w[3];
        // The exact GELU, x times half of 1 + erf(x / sqrt(2)).
        e[static_cast<size_t> (i)] = (std::erf (x * 0.70710677f) + 1.0f) * (x * 0.5f);
    }
    // One block per condition output, two for each layer, with 2 * width values each.
    const size_t block = 2 * static_cast<size_t> (shape.width);
    for (size_t j = 0; j < conditionOutputs.size(); ++j)
    {
        const auto& lin = conditionOutputs[j];
        kernels->linearRows (1, 0, lin.rows, lin.cols, e.data(), E, lin.weight, lin.cols, lin.bias, conditions.data() + j * block,
                             lin.rows);
    }
}
} // namespace rvb
