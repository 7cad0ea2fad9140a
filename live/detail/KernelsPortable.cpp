/*
 * Implements the network kernels in plain scalar C++ and offers most of them through one table of
 * function pointers. Dot products, softmax sums and layer normalisation run in several
 * accumulators that are joined in a fixed order; float addition isn't associative, so another
 * order changes the low bits of the results. The kernels keep no state between calls, so threads
 * may run them at once on separate outputs.
 */
#include "live/RealtimeKernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rvb::rtk
{
namespace
{
// Sets Y[i][o] to the dot product of X's row i and W's row o, plus bias[o] if bias isn't null.
// Strides count floats. Columns outside [first, end) stay untouched, so column ranges can be
// computed separately.
void linearRows (int rows, int first, int end, int K, const float* X, int xStride, const float* W, int wStride,
                 const float* bias, float* Y, int yStride)
{
    const int blocks = K / 4 * 4;
    for (int i = 0; i < rows; ++i)
    {
        const float* x = X + static_cast<long> (i) * xStride;
        float* y = Y + static_cast<long> (i) * yStride;
        for (int o = first; o < end; ++o)
        {
            const float* w = W + static_cast<long> (o) * wStride;
            float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
            for (int k = 0; k < blocks; k += 4)
            {
                s0 += x[k] * w[k];
                s1 += x[k + 1] * w[k + 1];
                s2 += x[k + 2] * w[k + 2];
                s3 += x[k + 3] * w[k + 3];
            }
            // With K = 10, blocks is 8 and the terms for k = 8 and 9 join s0.
            for (int k = blocks; k < K; ++k)
                s0 += x[k] * w[k];
            y[o] = ((s3 + s2) + (s1 + s0)) + (bias != nullptr ? bias[o] : 0.0f);
        }
    }
}

void streamRows (int first, int end, int K, const float* x, const float* W, const float* bias, float* y, int)
{
    linearRows (1, first, end, K, x, K, W, K, bias, y, 0);
}

void geluInPlace (float* x, int n)
{
    for (int i = 0; i < n; ++i)
        x[i] = geluScalar (x[i]);
}

void linearRange (int rows, int first, int end, int K, const float* X, int xStride, const float* W, int wStride,
                  const float* bias, float* Y, int yStride, bool gelu)
{
    linearRows (rows, first, end, K, X, xStride, W, wStride, bias, Y, yStride);
    // Covers just the columns computed above; a full-row pass would activate the columns of other
    // ranges too.
    if (gelu)
        for (int i = 0; i < rows; ++i)
            geluInPlace (Y + static_cast<long> (i) * yStride + first, end - first);
}

// Writes alpha * A * B, or alpha * A * transpose(B) when transposed is set; B then holds N rows of
// K floats instead of K rows of N. R must not overlap A or B, which are still read while it is
// written.
void matMul (bool transposed, int M, int N, int K, float alpha, const float* A, int aStride, const float* B,
             int bStride, float* R, int rStride)
{
    if (transposed)
    {
        linearRows (M, 0, N, K, A, aStride, B, bStride, nullptr, R, rStride);
        for (int i = 0; i < M; ++i)
            for (int j = 0; j < N; ++j)
                R[static_cast<long> (i) * rStride + j] *= alpha;
        return;
    }
    for (int i = 0; i < M; ++i)
    {
        float* r = R + static_cast<long> (i) * rStride;
        std::fill (r, r + N, 0.0f);
        for (int j = 0; j < K; ++j)
        {
            const float a = alpha * A[static_cast<long> (i) * aStride + j];
            const float* b = B + static_cast<long> (j) * bStride;
            for (int c = 0; c < N; ++c)
                r[c] += a * b[c];
        }
    }
}

void softmaxRows (float* x, int rows, int length, int stride)
{
    for (int r = 0; r < rows; ++r)
    {
        float* row = x + static_cast<long> (r) * stride;
        float lanes[4] = { -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() };
        for (int i = 0; i < length; ++i)
            lanes[i % 4] = std::max (lanes[i % 4], row[i]);
        const float maximum = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
        float sums[4] = {};
        for (int i = 0; i < length; ++i)
        {
            // Subtracting the maximum makes the largest exponent 0, so exp can't overflow: a row
            // of 0 and 1000 becomes 0 and 1.
            row[i] = std::exp (row[i] - maximum);
            sums[i % 4] += row[i];
        }
        const float scale = 1.0f / ((sums[0] + sums[1]) + (sums[2] + sums[3]));
        for (int i = 0; i < length; ++i)
            row[i] *= scale;
    }
}

// Component i of slot s sits at keys[i * slotStride + s]. Slots go in blocks of 32, so count = 70
// runs as 32, 32 and 6.
void cacheScores (const float* query, const float* keys, int headWidth, int slotStride, int count, float scale,
                  float* out)
{
    for (int block = 0; block < count; block += 32)
    {
        const int slots = std::min (32, count - block);
        float sums[32] = {};
        for (int i = 0; i < headWidth; ++i)
        {
            const float q = query[i];
            const float* k = keys + static_cast<long> (i) * slotStride + block;
            for (int s = 0; s < slots; ++s)
                sums[s] += q * k[s];
        }
        for (int s = 0; s < slots; ++s)
            out[block + s] = scale * sums[s];
    }
}

// p holds count + 1 weights, the last one for current. Each slot's values are headWidth
// consecutive floats, unlike the keys in cacheScores.
void cacheMix (const float* p, int count, const float* values, const float* current, int headWidth, float* out)
{
    if (headWidth == 32)
    {
        float sums[32];
        for (int i = 0; i < 32; ++i)
            sums[i] = p[count] * current[i];
        for (int s = 0; s < count; ++s)
            for (int i = 0; i < 32; ++i)
                sums[i] += p[s] * values[s * 32 + i];
        std::copy (sums, sums + 32, out);
        return;
    }
    for (int i = 0; i < headWidth; ++i)
        out[i] = p[count] * current[i];
    for (int s = 0; s < count; ++s)
        for (int i = 0; i < headWidth; ++i)
            out[i] += p[s] * values[static_cast<long> (s) * headWidth + i];
}
} // namespace

// Approximates 0.5 * x * (1 + erf(x / sqrt(2))). The polynomial works on |x|; erf is odd, so its
// sign is restored at the end.
float geluScalar (float x)
{
    const float z = std::fabs (x) * 0.70710677f;
    const float t = 1.0f / (1.0f + 0.3275911f * z);
    const float poly = t * (0.2548296f + t * (-0.28449672f + t * (1.4214138f + t * (-1.4531521f + 1.0614054f * t))));
    const float erfA = 1.0f - poly * std::exp (-z * z);
    return 0.5f * x * (1.0f + (x < 0.0f ? -erfA : erfA));
}

// y may be the same array as x: both passes over x end before the first write.
void layerNorm (const float* x, int n, const float* weight, const float* bias, float* y)
{
    float a[4] = {}, b[4] = {};
    const int blocks = n / 8 * 8;
    for (int i = 0; i < blocks; i += 8)
        for (int l = 0; l < 4; ++l)
        {
            a[l] += x[i + l];
            b[l] += x[i + 4 + l];
        }
    float sum = ((a[0] + b[0]) + (a[1] + b[1])) + ((a[2] + b[2]) + (a[3] + b[3]));
    for (int i = blocks; i < n; ++i)
        sum += x[i];
    const float mean = sum / static_cast<float> (n);
    float c[4] = {}, d[4] = {};
    for (int i = 0; i < blocks; i += 8)
        for (int l = 0; l < 4; ++l)
        {
            const float u = x[i + l] - mean, v = x[i + 4 + l] - mean;
            c[l] += u * u;
            d[l] += v * v;
        }
    float squares = ((c[0] + d[0]) + (c[1] + d[1])) + ((c[2] + d[2]) + (c[3] + d[3]));
    for (int i = blocks; i < n; ++i)
        squares += (x[i] - mean) * (x[i] - mean);
    // The added constant keeps the root above zero when all inputs are equal.
    const float inverse = 1.0f / std::sqrt (squares / static_cast<float> (n) + 1e-5f);
    for (int i = 0; i < n; ++i)
        y[i] = (x[i] - mean) * inverse * weight[i] + bias[i];
}

// Rows round up to whole panels of 16: 20 rows by 10 columns take 2 * 16 * 10 = 320 floats.
long long packedSize (int rows, int cols)
{
    return static_cast<long long> ((rows + 15) / 16) * 16 * cols;
}

// Within a panel, the 16 rows of one column lie side by side. In a 20 by 10 matrix, row 17, column
// 3 lands at 160 + 48 + 1 = 209. Zeros fill the rows missing from the last panel, so exactly
// packedSize floats are written.
void packPanels (const float* W, int rows, int cols, float* destination)
{
    const int panels = (rows + 15) / 16;
    for (int p = 0; p < panels; ++p)
        for (int k = 0; k < cols; ++k)
            for (int r = 0; r < 16; ++r)
            {
                const int row = 16 * p + r;
                *destination++ = row < rows ? W[static_cast<long> (row) * cols + k] : 0.0f;
            }
}

const KernelSet& portableKernels()
{
    // Entries are positional, so their order must match KernelSet; the third is null in this set.
    static const KernelSet set{ linearRows, linearRange, nullptr, streamRows, matMul, softmaxRows, geluInPlace, cacheScores, cacheMix };
    return set;
}
} // namespace rvb::rtk
