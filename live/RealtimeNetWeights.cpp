/*
 * Binds the model's tensors to the network and prepares everything a frame needs besides the
 * stream state. Weights are looked up by numeric ids at fixed strides, then optionally packed for
 * faster reading. Buffer sizes, work pieces, window and rotation frequencies follow from the
 * checked shape. The weights must be bound before the pieces are built, because those are cut
 * according to the rows and columns of the band layers.
 */
#include "live/RealtimeRuntime.h"
#include "live/detail/PackedWeights.h"
#include "live/detail/RealtimeNetImpl.h"
#include "native/src/model/ModelFile.h"

#include <algorithm>
#include <cmath>

namespace rvb
{
void RealtimeNet::Impl::readWeights()
{
    const int d = shape.width, F = shape.feedForward, S = shape.binFeatures;
    // Loading can happen more than once, so entries of the previous model have to go before new
    // ones are appended.
    bandNormWeights.clear();
    bandNormBiases.clear();
    bandInputs.clear();
    bandOutputs.clear();
    layers.clear();
    conditionOutputs.clear();
    for (size_t b = 0; b < bandWidths.size(); ++b)
    {
        // Two channels with a real and an imaginary part give four values a bin; the band's input
        // layer takes two further inputs.
        const int n = 4 * bandWidths[b];
        // Each band has a stride of 8 ids: norm weight and bias come first, then the input layer's
        // weight and bias at 2 and 3.
        const auto id = static_cast<std::uint32_t> (0x1020000 + 8 * b);
        bandNormWeights.push_back (vectorTensor (id, n));
        bandNormBiases.push_back (vectorTensor (id + 1, n));
        bandInputs.push_back (makeLinear (id + 2, d, n + 2));
        bandOutputs.push_back (makeLinear (static_cast<std::uint32_t> (0x1030000 + 2 * b), bandWidths[b] * S, d));
    }
    // Rows and columns of a layer's eight linears, as two equal groups of four. The order must
    // match the indices used to pick from layer.linears.
    const int shapes[8][2] = { { 3 * d, d }, { d, d }, { F * d, d }, { d, F * d }, { 3 * d, d }, { d, d }, { F * d, d }, { d, F * d } };
    layers.resize (static_cast<size_t> (shape.layers));
    for (int l = 0; l < shape.layers; ++l)
    {
        const auto base = static_cast<std::uint32_t> (0x1010000 + 64 * l);
        auto& layer = layers[static_cast<size_t> (l)];
        // Norms take the first 8 ids of a layer's 64. The linears follow in pairs, so linear 3 has
        // its weight at base + 14 and its bias at base + 15.
        for (std::uint32_t k = 0; k < 8; ++k)
            layer.norms[k] = vectorTensor (base + k, d);
        for (std::uint32_t k = 0; k < 8; ++k)
            layer.linears[k] = makeLinear (base + 8 + 2 * k, shapes[k][0], shapes[k][1]);
    }
    // Takes addresses of elements in layers and bandOutputs, so both vectors must be complete by
    // now and must not be resized afterwards.
    packWeights();
    finalNormWeight = vectorTensor (0x1000030, d);
    finalNormBias = vectorTensor (0x1000031, d);
    coefficientHead = makeLinear (0x1000010, shape.taps * shape.channels * 2, S);
    gainHead = makeLinear (0x1000012, 1, S);
    if (shape.conditioned)
    {
        conditionInput = makeLinear (0x1000020, shape.conditionWidth, 4);
        // Two outputs for each layer, each 2 * d values wide, which is the block size setStrength
        // writes.
        for (int j = 0; j < 2 * shape.layers; ++j)
            conditionOutputs.push_back (makeLinear (static_cast<std::uint32_t> (0x1000100 + 2 * j), 2 * d, shape.conditionWidth));
    }
}

void RealtimeNet::Impl::packWeights()
{
    // A null store also tells the output stage that the bands' weights don't form a single stream,
    // so one from an earlier load must not survive.
    packed.reset();
    if (isa != rev::rtIsaAvx2)
        return;
    std::vector<Linear*> list, copied;
    for (auto& layer : layers)
        for (auto& lin : layer.linears)
            list.push_back (&lin);
    // The band output layers are read once a hop, one after the other: back to back on huge pages
    // they stream from memory as one run.
    for (auto& lin : bandOutputs)
        copied.push_back (&lin);
    packed = sharedPackedWeights (name, list, copied);
}

// Allocates and zeroes the work buffers, and sets the band stride and cache slots that reset needs
// later. The roundings must stay in step with checkBufferSizes, which applies its limit before
// anything is allocated here.
void RealtimeNet::Impl::sizeBuffers()
{
    const auto& s = shape;
    const size_t bands = bandWidths.size(), d = static_cast<size_t> (s.width);
    const int widest = *std::max_element (bandWidths.begin(), bandWidths.end());
    shape.bandStride = (4 * widest + 2 + 15) / 16 * 16;
    // Rounds the past frames up to a multiple of 32: a context of 40 keeps 39 and gets 64 slots.
    shape.cacheSlots = (s.context - 1 + 31) / 32 * 32;
    const auto fill = [] (rev::AlignedFloats& buffer, size_t count)
    { buffer.assign (count, 0.0f); };
    fill (gathered, static_cast<size_t> (shape.bandStride) * bands);
    fill (bandIn, static_cast<size_t> (shape.bandStride) * bands);
    fill (hidden, bands * d);
    fill (normed, bands * d);
    fill (attention, bands * d);
    fill (qkv, 3 * bands * d);
    fill (ffBlock, static_cast<size_t> (s.feedForward) * bands * d);
    fill (scores, bands * static_cast<size_t> (s.heads) * std::max (bands, static_cast<size_t> (s.context)));
    fill (features, static_cast<size_t> (s.binFeatures) * static_cast<size_t> (s.bins));
    // Two blocks of 2 * d values for each layer.
    fill (conditions, static_cast<size_t> (s.layers) * 4 * d);
    fill (conditionUnits, static_cast<size_t> (std::max (s.conditionWidth, 1)));
    fill (coefficients, static_cast<size_t> (s.taps * s.channels * 2) * static_cast<size_t> (s.bins));
    fill (gains, static_cast<size_t> (s.bins));
    fill (frameBuffer, static_cast<size_t> (s.fftSize));
    fill (synthesisBuffer, static_cast<size_t> (s.fftSize));
    fill (inputSpectrum, static_cast<size_t> (s.bins) * 4);
    fill (outputSpectrum, static_cast<size_t> (s.bins) * 4);
}

void RealtimeNet::Impl::buildPieces()
{
    // About 96 K weights (384 KB) a piece in multiples of 8 outputs: small enough to share well
    // between threads, large enough that a piece streams its weights at full speed.
    constexpr long long weightsPerPiece = 96 * 1024;
    const auto split = [] (std::vector<BandPiece>& pieces, int band, int outputs, int inputs)
    {
        const long long perOutput = std::max (inputs, 1);
        // With 1026 inputs, 95 outputs would fit and 88 are taken, so 512 outputs make five pieces
        // of 88 and one of 72. Very wide inputs would round down to 0, hence the minimum of 8.
        const int step = static_cast<int> (std::max<long long> (8, weightsPerPiece / perOutput / 8 * 8));
        for (int first = 0; first < outputs; first += step)
            pieces.push_back ({ band, first, std::min (outputs, first + step) });
    };
    inputPieces.clear();
    // Running row totals with one entry more than there are bands; the last is the overall row
    // count, which also ends the band loop in bandOutputRows.
    outputRowStarts.assign (1, 0);
    for (size_t b = 0; b < bandWidths.size(); ++b)
    {
        split (inputPieces, static_cast<int> (b), bandInputs[b].rows, bandInputs[b].cols);
        outputRowStarts.push_back (outputRowStarts.back() + bandOutputs[b].rows);
    }
}

void RealtimeNet::Impl::buildTables()
{
    const int half = shape.headWidth / 2;
    inverseFrequencies.resize (static_cast<size_t> (half));
    // Frequencies fall geometrically from 1: a head width of 8 gives 1, 0.1, 0.01 and 0.001.
    for (int k = 0; k < half; ++k)
        inverseFrequencies[static_cast<size_t> (k)] = 1.0f / std::pow (10000.0f, static_cast<float> (2 * k) / static_cast<float> (shape.headWidth));
    const int N = shape.fftSize;
    window.resize (static_cast<size_t> (N));
    windowSquared.resize (static_cast<size_t> (N));
    for (int k = 0; k < N; ++k)
    {
        // A periodic Hann window, divided by N rather than N - 1: N = 4 gives 0, 0.5, 1, 0.5.
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * k / N);
        window[static_cast<size_t> (k)] = static_cast<float> (w);
        // Squares the rounded float, so the sum of squares matches the window values really
        // applied to the samples.
        windowSquared[static_cast<size_t> (k)] = window[static_cast<size_t> (k)] * window[static_cast<size_t> (k)];
    }
    fft = std::make_unique<RealtimeFft> (N);
}
} // namespace rvb
