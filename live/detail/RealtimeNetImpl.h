#pragma once

#include "core/realtime/AlignedFloats.h"
#include "live/RealtimeKernels.h"
#include "live/RealtimeNet.h"
#include "live/WorkerPool.h"
#include "live/detail/HugePageFloats.h"
#include "live/detail/RealtimeFft.h"
#include "native/src/model/LiveShape.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace rvb
{
/** Runs body (i) for every i below count on the pool (inline without workers). */
template <typename Body>
void forEach (WorkerPool& pool, int count, Body&& body)
{
    using Type = std::remove_reference_t<Body>;
    pool.parallelFor (
        count, [] (void* context, unsigned index)
        { (*static_cast<Type*> (context)) (static_cast<int> (index)); },
        &body);
}

/** One dense layer, y = W x + b; every pointer points into the model object or the packed copy. */
struct RealtimeNet::Linear
{
    const float* weight = nullptr;
    const float* bias = nullptr;
    std::int32_t rows = 0;
    std::int32_t cols = 0;
    const float* packed = nullptr;
};

/** Layer norm vectors (weight, bias) and Linears in the order the model stores them. */
struct RealtimeNet::Layer
{
    enum Norm
    {
        bandAttentionWeight,
        bandAttentionBias,
        bandFeedForwardWeight,
        bandFeedForwardBias,
        timeAttentionWeight,
        timeAttentionBias,
        timeFeedForwardWeight,
        timeFeedForwardBias
    };
    enum Projection
    {
        bandQkv,
        bandOut,
        bandUp,
        bandDown,
        timeQkv,
        timeOut,
        timeUp,
        timeDown
    };
    const float* norms[8] = {};
    Linear linears[8];
};

/** One layer's past keys (slot-major per dimension) and values of every band and head. */
struct RealtimeNet::TimeCache
{
    rev::AlignedFloats keys;
    rev::AlignedFloats values;
    int fill = 0;
    int write = 0;
};

/** The bound model's shape and the sizes derived from it (the default shape before any model is
    bound). */
struct RealtimeShape : LiveShape
{
    int format = 0;
    int bins = fftSize / 2 + 1;
    int headWidth = width / heads;
    int historyLength = taps + lookAhead - 1;
    int bandStride = 0; // largest band input + 2, raised to a multiple of 16
    int cacheSlots = 0; // context - 1 raised to a multiple of 32
};

/** A run of one band's outputs [first, end) in its input layer: the band input layers are run in
    pieces of about equal weight, so the pool's threads share them evenly. */
struct BandPiece
{
    int band = 0;
    int first = 0;
    int end = 0;
};

/** One pass over the hidden rows before a layer norm: the last sub-block's output (in the
    normed rows) added to each row when it has one, the row modulated by a conditioning block
    (-1 for none), then normalised into the normed rows, with a GELU when asked. */
struct RowStage
{
    bool addsResidual = false;
    int modulation = -1;
    const float* weight = nullptr;
    const float* bias = nullptr;
    bool gelu = false;
};

struct RealtimeNet::Impl
{
    Impl();
    ~Impl();

    // binding (RealtimeNetLoad.cpp)
    void load (std::unique_ptr<ModelFile> newModel, int isa);
    void readShape();
    void checkShape() const;
    void readStrengths();
    void readBands();
    void checkBufferSizes() const;
    void readWeights();
    void packWeights();
    void sizeBuffers();
    void buildTables();
    void buildPieces();
    Linear makeLinear (std::uint32_t id, int rows, int cols) const;
    const float* vectorTensor (std::uint32_t id, int size) const;

    // frame step (RealtimeNetFrame.cpp)
    void runFrame (const float* inputSpectrum, float* outputSpectrum);
    void setStrength (float position);
    void bandLevels (int band);
    void bandInputPiece (const BandPiece& piece);
    void bandAttention (int head);
    void timeAttention (int layer, TimeCache& cache);
    void timeAttentionBand (int band, TimeCache& cache);
    void feedForward (const float* normWeight, const float* normBias, const Linear& up, const Linear& down, const Linear* following);
    void linear (const Linear& layer, int rows, const float* x, int xStride, float* y, int yStride, bool gelu,
                 const Linear* following = nullptr);
    void normStage (const RowStage& stage);
    void normRow (const RowStage& stage, int band);
    int outputPieceCount() const;
    void bandOutputShare (WorkerPool& workers);
    void bandOutputRows (int first, int end, int fetchEnd);
    void fetchOutputRows (int first, int end) const;
    static constexpr int outputPiecesPerThread = 32;
    // A piece's last rows, during which its thread fetches the first rows of its next piece.
    static constexpr int outputFetchRows = 32;
    void binHeads (int chunk);
    void deepFilter (int chunk);
    int chunkCount() const { return (shape.bins + 128) / 129; }
    /** Pieces for a stage of `items` rows or bands: perThread per thread, all in one without
        workers. */
    int pieceCount (int items, int perThread = piecesPerThread) const;
    static constexpr int piecesPerThread = 4;

    // streaming (RealtimeNetStream.cpp)
    void reset();
    void processHop (const float* left, const float* right, int count);
    void runCompleteFrames();
    void analyseFrame (std::int64_t frame);
    void synthesiseFrame (std::int64_t frame);
    void releaseOutput (std::int64_t position);
    void extendAccumulators (std::int64_t end);
    int pullOutput (float* left, float* right, int maximumCount);
    int queuedOutput() const;

    std::unique_ptr<ModelFile> model;
    // Set only by a load that succeeded: hops run on nothing else.
    bool isBound = false;
    std::string name;
    int isa = 0;
    const rtk::KernelSet* kernels = nullptr;
    RealtimeShape shape;
    std::map<std::string, float> strengths;
    std::vector<int> bandWidths, bandStarts;
    std::vector<BandPiece> inputPieces;
    // The first output row of each band's output layer in all of them, and their total last.
    std::vector<int> outputRowStarts;

    std::vector<const float*> bandNormWeights, bandNormBiases;
    std::vector<Linear> bandInputs, bandOutputs;
    std::vector<Layer> layers;
    const float* finalNormWeight = nullptr;
    const float* finalNormBias = nullptr;
    Linear coefficientHead, gainHead, conditionInput;
    std::vector<Linear> conditionOutputs;
    // The packed layer weights and, back to back after them, the band output weights.
    std::shared_ptr<HugePageFloats> packed;

    rev::AlignedFloats gathered, bandIn, hidden, normed, attention, qkv, ffBlock, scores, features, conditions;
    rev::AlignedFloats conditionUnits, coefficients, gains, frameBuffer, synthesisBuffer, inputSpectrum, outputSpectrum;
    std::vector<float> inverseFrequencies, window, windowSquared;
    std::unique_ptr<RealtimeFft> fft;

    // frame state (reset)
    std::vector<float> lastLevel, smoothedLevel;
    bool isPastFirstFrame = false;
    std::vector<TimeCache> caches;
    std::int64_t frameCounter = 0;
    rev::AlignedFloats history;
    int historyIndex = 0;
    float rotaryCos[64] = {}, rotarySin[64] = {};

    // streaming state (reset)
    std::vector<float> inputFifo[2];
    std::int64_t inputStart = 0, pushed = 0, framesAnalysed = 0;
    std::vector<float> accumulator[2];
    std::vector<float> windowSum;
    std::int64_t accumulatorStart = 0, released = 0;
    std::vector<float> outputFifo[2];
    std::int64_t consumed = 0;

    // the calling context of the running parallel section
    const float* taskSpectrum = nullptr;
    float* taskOutput = nullptr;

    WorkerPool pool;
};
} // namespace rvb
