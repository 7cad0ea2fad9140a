#pragma once

namespace rvb
{
class WorkerPool;
}

namespace rvb::rtk
{
/** The float32 kernels of the realtime network, each in a portable and an AVX2+FMA form with the
    same signature. Matrices are row-major with explicit strides in floats; a Linear's weight has
    one row per output. The kernels take no locks, allocate nothing and write only their own
    output range, so the worker pool can run them on disjoint ranges. Any thread. */
struct KernelSet
{
    /** Y[i][o] = sum_k X[i][k] W[o][k] (+ bias[o]) for rows i and outputs o in [first, end). */
    void (*linearRows) (int rows, int first, int end, int K, const float* X, int xStride, const float* W,
                        int wStride, const float* bias, float* Y, int yStride);
    /** linearRows, then the GELU over [first, end) of each output row when asked. */
    void (*linearRange) (int rows, int first, int end, int K, const float* X, int xStride, const float* W,
                         int wStride, const float* bias, float* Y, int yStride, bool gelu);
    /** The outputs of panels [firstPanel, endPanel) from 16-output panels (packPanels), bias added
        (zero-padded past `outputs`), GELU when asked; only valid outputs are stored. While a panel
        is computed the next one is fetched, and during the last one `afterLines` cache lines
        from `after` (what the caller runs next; null for none). Null in the portable set. */
    void (*packedLinear) (int rows, int firstPanel, int endPanel, int outputs, int K, const float* X, int xStride,
                          const float* panels, const float* bias, bool gelu, float* Y, int yStride, const float* after,
                          int afterLines);
    /** One input row against weight rows [first, end) of a row-major W of K columns, bias added
        (linearRows with one row, the same values); the rows a little ahead are fetched while it
        computes, none at or past row `fetchEnd` of W, so a caller that lays several layers'
        weights out back to back streams them as one. */
    void (*streamRows) (int first, int end, int K, const float* x, const float* W, const float* bias, float* y, int fetchEnd);
    /** Transposed: R = alpha A B^T (B has N rows of K). Plain: R = alpha A B (B has K rows of N). */
    void (*matMul) (bool secondTransposed, int M, int N, int K, float alpha, const float* A, int aStride,
                    const float* B, int bStride, float* R, int rStride);
    /** Each row: subtract its maximum, exponentiate, divide by the sum. */
    void (*softmaxRows) (float* x, int rows, int length, int stride);
    /** x = 0.5 x (1 + sign (x) erfA (|x| / sqrt 2)), erfA the Abramowitz and Stegun 7.1.26 form. */
    void (*geluInPlace) (float* x, int n);
    /** out[s] = scale sum_i query[i] keys[i * slotStride + s] for s below count. */
    void (*cacheScores) (const float* query, const float* keys, int headWidth, int slotStride, int count,
                         float scale, float* out);
    /** out = p[count] current + sum_{s < count} p[s] values[s * headWidth ...]. */
    void (*cacheMix) (const float* p, int count, const float* values, const float* current, int headWidth,
                      float* out);
};

/** The portable set (plain code the compiler may vectorise). */
const KernelSet& portableKernels();

/** The AVX2+FMA set; only valid on a processor that has AVX2 and FMA. */
const KernelSet& avx2Kernels();

/** The set for a kernel-set number (rev::rtIsaAvx2 or portable); AVX2 only when the processor
    has it, so a request can never lead to an illegal instruction. */
const KernelSet& kernelsFor (int isa);

/** y = (x - mean) / sqrt (variance + 1e-5) * weight + bias, sums in two 4-lane accumulators. */
void layerNorm (const float* x, int n, const float* weight, const float* bias, float* y);

/** Floats a packed copy of a rows x cols matrix takes: ceil (rows / 16) * 16 * cols. */
long long packedSize (int rows, int cols);

/** Writes W as panels of 16 outputs: panel p holds, for every input k, W[16p..16p+15][k], zero
    past the last row. */
void packPanels (const float* W, int rows, int cols, float* destination);

/** A dense layer over `rows` input rows, split over the pool: with a packed copy (AVX2 set) in
    pieces that the threads claim as they become free, runs of adjacent panels (at least four a
    thread) or, for long panels, halves of one panel's rows (each piece fetches its next panel
    ahead, its last panel the thread's next piece, and a thread's last piece a first panel of
    `following`, the packed layer the caller runs next), otherwise in tasks of 32 outputs; one
    call without workers. A value never depends on the thread count or on which thread took
    its piece. */
struct DenseLayer
{
    const float* weight = nullptr;
    const float* bias = nullptr;
    const float* packed = nullptr;
    int outputs = 0;
    int inputs = 0;
};
void parallelLinear (const KernelSet& kernels, WorkerPool& pool, const DenseLayer& layer, int rows, const float* X, int xStride,
                     float* Y, int yStride, bool gelu, const DenseLayer* following = nullptr);

/** The erfA-based GELU of one value (portable form, for references). */
float geluScalar (float x);
} // namespace rvb::rtk
