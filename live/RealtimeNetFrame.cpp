/*
 * Computes the stages of one network frame over all bands, from spectrum bins to attention and
 * feed-forward results. Each band owns one row of `hidden`, which carries the residual sum, and
 * one row of `normed`, which holds the latest sublayer's output until the next norm stage adds it
 * to `hidden` and overwrites it with normalised input. Stages therefore have to run in order,
 * while bands or heads within a stage write separate ranges and can be spread over the pool. Time
 * attention also keeps per-band rings of past keys and values, advanced once per frame after every
 * band has used them.
 */
#include "live/detail/RealtimeNetImpl.h"

#include <algorithm>
#include <cmath>

namespace rvb
{
void RealtimeNet::Impl::linear (const Linear& lin, int rows, const float* x, int xStride, float* y, int yStride, bool gelu,
                                const Linear* following)
{
    // `rows` here counts input rows (bands), while the layer's output count comes from `lin.rows`.
    const rtk::DenseLayer layer{ lin.weight, lin.bias, lin.packed, lin.rows, lin.cols };
    if (following == nullptr)
        return rtk::parallelLinear (*kernels, pool, layer, rows, x, xStride, y, yStride, gelu);
    const rtk::DenseLayer next{ following->weight, following->bias, following->packed, following->rows, following->cols };
    // `next` only steers what is fetched ahead, so a wrong or absent follower costs time but
    // leaves the results unchanged.
    rtk::parallelLinear (*kernels, pool, layer, rows, x, xStride, y, yStride, gelu, &next);
}

void RealtimeNet::Impl::normStage (const RowStage& stage)
{
    // Runs of a few adjacent rows that the threads claim as they become free, so a thread that
    // runs slower takes fewer of them.
    const int rows = static_cast<int> (bandWidths.size()), parts = pieceCount (rows);
    forEach (pool, parts, [this, &stage, rows, parts] (int part)
             {
                 // The integer bounds cover every row exactly once even when the division is
                 // uneven: 62 rows in 16 parts give 0..2 for part 0 and 3..6 for part 1.
                 for (int band = rows * part / parts; band < rows * (part + 1) / parts; ++band)
                     normRow (stage, band); });
}

int RealtimeNet::Impl::pieceCount (int items, int perThread) const
{
    // Never more pieces than items, so no piece is empty; a single thread gets one piece, and zero
    // items give zero pieces.
    return std::min (items, pool.threadCount() > 1 ? perThread * pool.threadCount() : 1);
}

void RealtimeNet::Impl::normRow (const RowStage& stage, int band)
{
    const int d = shape.width;
    float* row = hidden.data() + static_cast<size_t> (band) * static_cast<size_t> (d);
    float* out = normed.data() + static_cast<size_t> (band) * static_cast<size_t> (d);
    // `out` still holds the previous sublayer's output here, so this has to come before the
    // normalisation that overwrites it.
    if (stage.addsResidual)
        for (int i = 0; i < d; ++i)
            row[i] += out[i];
    if (stage.modulation >= 0 && shape.conditioned)
    {
        // Each modulation index owns 2 * d floats, d scales followed by d shifts. A scale and
        // shift of zero leave the row unchanged.
        const float* scale = conditions.data() + static_cast<size_t> (stage.modulation) * 2 * static_cast<size_t> (d);
        const float* shift = scale + d;
        for (int i = 0; i < d; ++i)
            row[i] = row[i] * (1.0f + scale[i]) + shift[i];
    }
    // The norm reads `hidden` but writes `normed`, so the residual sum itself stays unnormalised.
    rtk::layerNorm (row, d, stage.weight, stage.bias, out);
    if (stage.gelu)
        kernels->geluInPlace (out, d);
}

void RealtimeNet::Impl::bandLevels (int band)
{
    const auto b = static_cast<size_t> (band);
    const int s = bandStarts[b], w = bandWidths[b], n = 4 * w, bins = shape.bins;
    float* gather = gathered.data() + b * static_cast<size_t> (shape.bandStride);
    double squares = 0.0;
    for (int p = 0; p < 4; ++p)
        for (int k = 0; k < w; ++k)
        {
            // The spectrum is four planes of `bins` floats; the band's slice of each is laid end
            // to end, giving n = 4 * w values.
            const float value = taskSpectrum[p * bins + s + k];
            gather[p * w + k] = value;
            squares += static_cast<double> (value) * value;
        }
    const float meanSquare = static_cast<float> (squares / n);
    // Half the log of the mean square is the log of the RMS. The small constant keeps silence
    // finite, at about -11.5.
    const float level = 0.5f * std::log (meanSquare + 1e-10f);
    float dLast = 0.0f, dSmooth = 0.0f;
    // The first frame has no earlier level, so it seeds the smoothed level and leaves both
    // differences at zero.
    if (!isPastFirstFrame)
        smoothedLevel[b] = level;
    else
    {
        dLast = level - lastLevel[b];
        smoothedLevel[b] = (1.0f - shape.smoothing) * smoothedLevel[b] + shape.smoothing * level;
        // Taken after the smoothing update: with smoothing 0.1, an old value of -2 and a level of
        // -1, the smoothed level becomes -1.9 and the difference 0.9.
        dSmooth = level - smoothedLevel[b];
    }
    lastLevel[b] = level;
    float* input = bandIn.data() + b * static_cast<size_t> (shape.bandStride);
    rtk::layerNorm (gather, n, bandNormWeights[b], bandNormBiases[b], input);
    // The two level differences follow the n normalised values and bypass the norm, so a band's
    // stride must hold at least 4 * w + 2 floats.
    input[n] = dLast;
    input[n + 1] = dSmooth;
}

void RealtimeNet::Impl::bandInputPiece (const BandPiece& piece)
{
    const auto b = static_cast<size_t> (piece.band);
    const auto& lin = bandInputs[b];
    // Computes only outputs [first, end) of the band's row, so several pieces can fill one row;
    // the band's `bandLevels` must have finished first.
    kernels->linearRows (1, piece.first, piece.end, lin.cols, bandIn.data() + b * static_cast<size_t> (shape.bandStride), lin.cols,
                         lin.weight, lin.cols, lin.bias, hidden.data() + b * static_cast<size_t> (shape.width), shape.width);
}

void RealtimeNet::Impl::bandAttention (int head)
{
    const int d = shape.width, hw = shape.headWidth, B = static_cast<int> (bandWidths.size());
    float* s = scores.data() + static_cast<size_t> (head) * static_cast<size_t> (B) * static_cast<size_t> (B);
    // Each `qkv` row holds d query, d key and d value floats, hence the offsets of d and 2 * d and
    // the stride of 3 * d. A head uses its own hw columns of each.
    const float* q = qkv.data() + head * hw;
    // Produces a B x B table in which row i scores band i's query against every band's key; the
    // softmax then makes each row sum to one.
    kernels->matMul (true, B, B, hw, 1.0f / std::sqrt (static_cast<float> (hw)), q, 3 * d, q + d, 3 * d, s, B);
    kernels->softmaxRows (s, B, B, B);
    kernels->matMul (false, B, hw, B, 1.0f, s, B, q + 2 * d, 3 * d, attention.data() + head * hw, d);
}

void RealtimeNet::Impl::feedForward (const float* normWeight, const float* normBias, const Linear& up, const Linear& down,
                                     const Linear* following)
{
    const int B = static_cast<int> (bandWidths.size()), d = shape.width;
    normStage ({ true, -1, normWeight, normBias, false });
    linear (up, B, normed.data(), d, ffBlock.data(), up.rows, true, &down);
    // The result stays in `normed`; it reaches `hidden` only when a later norm stage runs with
    // `addsResidual`.
    linear (down, B, ffBlock.data(), up.rows, normed.data(), d, false, following);
}

void RealtimeNet::Impl::timeAttentionBand (int band, TimeCache& cache)
{
    const int d = shape.width, H = shape.heads, hw = shape.headWidth, half = hw / 2, slots = shape.cacheSlots;
    const int past = shape.context - 1, m = cache.fill;
    const float scale = 1.0f / std::sqrt (static_cast<float> (hw));
    const size_t B = bandWidths.size();
    float* row = qkv.data() + static_cast<size_t> (band) * 3 * static_cast<size_t> (d);
    // The band's heads run one after another and reuse this same score area.
    float* s = scores.data() + static_cast<size_t> (band) * static_cast<size_t> (H) * std::max (B, static_cast<size_t> (shape.context));
    for (int h = 0; h < H; ++h)
    {
        float* q = row + h * hw;
        float* k = row + d + h * hw;
        const float* v = row + 2 * d + h * hw;
        for (int i = 0; i < half; ++i)
        {
            const float c = rotaryCos[i], sn = rotarySin[i];
            const float q0 = q[i], q1 = q[i + half], k0 = k[i], k1 = k[i + half];
            // Rotates each pair (i, i + half) by this frame's angle. Keys are cached already
            // rotated, so a score depends on the distance in frames and not on the slot order in
            // the ring.
            q[i] = q0 * c - q1 * sn;
            q[i + half] = q0 * sn + q1 * c;
            k[i] = k0 * c - k1 * sn;
            k[i + half] = k0 * sn + k1 * c;
        }
        const size_t blockIndex = static_cast<size_t> (band) * static_cast<size_t> (H) + static_cast<size_t> (h);
        float* keys = cache.keys.data() + blockIndex * static_cast<size_t> (hw) * static_cast<size_t> (slots);
        float* values = cache.values.data() + blockIndex * static_cast<size_t> (std::max (past, 0)) * static_cast<size_t> (hw);
        kernels->cacheScores (q, keys, hw, slots, m, scale, s);
        float current = 0.0f;
        for (int i = 0; i < hw; ++i)
            current += q[i] * k[i];
        // The current frame is scored apart from the cache and placed after the m cached scores.
        // With an empty cache it is the only entry, gets weight one, and the output is simply v.
        s[m] = scale * current;
        kernels->softmaxRows (s, 1, m + 1, m + 1);
        kernels->cacheMix (s, m, values, v, hw, attention.data() + static_cast<size_t> (band) * static_cast<size_t> (d) + h * hw);
        if (past >= 1)
            for (int i = 0; i < hw; ++i)
            {
                // Stored only after scoring and mixing, because in a full ring this slot still
                // holds the oldest frame in use. Keys are laid out by component and then slot,
                // values by slot and then component.
                keys[static_cast<size_t> (i) * static_cast<size_t> (slots) + static_cast<size_t> (cache.write)] = k[i];
                values[static_cast<size_t> (cache.write) * static_cast<size_t> (hw) + static_cast<size_t> (i)] = v[i];
            }
    }
}

void RealtimeNet::Impl::timeAttention (int layerIndex, TimeCache& cache)
{
    const auto& layer = layers[static_cast<size_t> (layerIndex)];
    const int B = static_cast<int> (bandWidths.size()), d = shape.width;
    normStage ({ true, 2 * layerIndex + 1, layer.norms[Layer::timeAttentionWeight], layer.norms[Layer::timeAttentionBias], false });
    linear (layer.linears[Layer::timeQkv], B, normed.data(), d, qkv.data(), 3 * d, false, &layer.linears[Layer::timeOut]);
    for (int k = 0; k < shape.headWidth / 2; ++k)
    {
        // The angle is formed in double, since it grows with the frame count and a float product
        // would lose the phase.
        const double angle = static_cast<double> (inverseFrequencies[static_cast<size_t> (k)]) * static_cast<double> (frameCounter);
        rotaryCos[k] = static_cast<float> (std::cos (angle));
        rotarySin[k] = static_cast<float> (std::sin (angle));
    }
    // Runs of a few adjacent bands that the threads claim as they become free: each run reads its
    // share of the caches, which come from memory every hop, as one stream.
    const int parts = pieceCount (B);
    forEach (pool, parts, [&] (int part)
             {
                 for (int band = B * part / parts; band < B * (part + 1) / parts; ++band)
                     timeAttentionBand (band, cache); });
    const int past = shape.context - 1;
    if (past >= 1)
    {
        // Advanced once, after all bands have written the same slot. With a context of 4, `write`
        // goes 0, 1, 2, 0 and `fill` stops at 3; a context of 1 keeps no past, and the guard
        // avoids a modulo by zero.
        cache.write = (cache.write + 1) % past;
        cache.fill = std::min (past, cache.fill + 1);
    }
    linear (layer.linears[Layer::timeOut], B, attention.data(), d, normed.data(), d, false, &layer.linears[Layer::timeUp]);
    // The last layer has no successor, so this also keeps the index below from running past
    // `layers`.
    const bool isLast = layerIndex + 1 == shape.layers;
    feedForward (layer.norms[Layer::timeFeedForwardWeight], layer.norms[Layer::timeFeedForwardBias], layer.linears[Layer::timeUp],
                 layer.linears[Layer::timeDown], isLast ? nullptr : &layers[static_cast<size_t> (layerIndex) + 1].linears[Layer::bandQkv]);
}
} // namespace rvb
