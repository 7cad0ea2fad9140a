// The AVX2+FMA kernels. Only the functions marked AVX2 below use those instructions (a target
// attribute, not a compiler switch for the file), so no shared inline or template code of this
// file can carry AVX2 into code that runs on other processors. Nothing here calls the standard
// library.
#include "live/RealtimeKernels.h"

#include <immintrin.h>

// Helpers that use AVX2 intrinsics need this mark too, since the compiler won't inline such an
// intrinsic into a function without the target.
#define AVX2 __attribute__ ((target ("avx2,fma")))

namespace rvb::rtk
{
namespace
{
// Eight set lanes followed by eight clear ones; a window of eight slid over them gives each tail
// mask.
alignas (32) const int maskTable[16] = { -1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0 };

// Sets the first `valid` lanes, for 0 to 8. With valid 3 the load starts at entry 5 and picks up
// three -1 and five 0; outside that range it would read beyond the table.
AVX2 inline __m256i tailMask (int valid)
{
    return _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (maskTable + 8 - valid));
}

// Folds the upper half onto the lower, 8 lanes to 4 to 2 to 1. The fixed order of additions
// matters for rounding: kernels that end in this sum agree as long as their lanes do.
AVX2 inline float sum8 (__m256 v)
{
    const __m128 folded = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 pairs = _mm_add_ps (folded, _mm_movehl_ps (folded, folded));
    return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

AVX2 inline float max8 (__m256 v)
{
    const __m128 folded = _mm_max_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
    const __m128 pairs = _mm_max_ps (folded, _mm_movehl_ps (folded, folded));
    return _mm_cvtss_f32 (_mm_max_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
}

/** The Cephes single-precision exponential, eight lanes. */
AVX2 inline __m256 exp8 (__m256 x)
{
    // The limits keep n between -126 and 127, so the exponent field built below stays within 1 to
    // 254 and never encodes zero or infinity.
    x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-87.33655f)), _mm256_set1_ps (88.0f));
    // Writes x as n * ln 2 + r with n the nearest integer. For x = 1, n is 1 and r about 0.307; e
    // to the r is about 1.359, and doubling it gives 2.718.
    const __m256 n = _mm256_floor_ps (_mm256_fmadd_ps (x, _mm256_set1_ps (1.442695f), _mm256_set1_ps (0.5f)));
    // ln 2 is subtracted in two parts. The first has so few bits that its product with n is exact,
    // and the second adds the digits it lacks, so r keeps its precision.
    __m256 r = _mm256_fnmadd_ps (n, _mm256_set1_ps (0.693359375f), x);
    r = _mm256_fnmadd_ps (n, _mm256_set1_ps (-2.1219444e-4f), r);
    __m256 p = _mm256_set1_ps (1.9875691e-4f);
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.3981999e-3f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (8.3334519e-3f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (4.1665796e-2f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (0.16666666f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (0.5f));
    const __m256 e = _mm256_add_ps (_mm256_fmadd_ps (p, _mm256_mul_ps (r, r), r), _mm256_set1_ps (1.0f));
    // Builds 2 to the n directly: n plus the bias 127, moved up into the exponent bits of a float.
    const __m256i bits = _mm256_slli_epi32 (_mm256_add_epi32 (_mm256_cvtps_epi32 (n), _mm256_set1_epi32 (127)), 23);
    return _mm256_mul_ps (e, _mm256_castsi256_ps (bits));
}

// Computes 0.5 * x * (1 + erf (x / sqrt 2)), with erf from a polynomial in t times exp (-z * z).
// The polynomial holds for non-negative arguments, so it is fed the absolute value.
AVX2 inline __m256 gelu8 (__m256 x)
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256 z = _mm256_mul_ps (_mm256_andnot_ps (signBit, x), _mm256_set1_ps (0.70710677f));
    const __m256 t = _mm256_div_ps (_mm256_set1_ps (1.0f), _mm256_fmadd_ps (z, _mm256_set1_ps (0.3275911f), _mm256_set1_ps (1.0f)));
    __m256 poly = _mm256_fmadd_ps (_mm256_set1_ps (1.0614054f), t, _mm256_set1_ps (-1.4531521f));
    poly = _mm256_fmadd_ps (poly, t, _mm256_set1_ps (1.4214138f));
    poly = _mm256_fmadd_ps (poly, t, _mm256_set1_ps (-0.28449672f));
    poly = _mm256_fmadd_ps (poly, t, _mm256_set1_ps (0.2548296f));
    poly = _mm256_mul_ps (poly, t);
    const __m256 e = exp8 (_mm256_sub_ps (_mm256_setzero_ps(), _mm256_mul_ps (z, z)));
    const __m256 erfA = _mm256_fnmadd_ps (poly, e, _mm256_set1_ps (1.0f));
    // erf is odd, so putting the sign of x back on the result covers negative inputs.
    const __m256 signedErf = _mm256_or_ps (erfA, _mm256_and_ps (x, signBit));
    return _mm256_mul_ps (_mm256_mul_ps (_mm256_set1_ps (0.5f), x), _mm256_add_ps (_mm256_set1_ps (1.0f), signedErf));
}

AVX2 void geluInPlace (float* x, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (x + i, gelu8 (_mm256_loadu_ps (x + i)));
    // The masked load and store leave the floats after x[n - 1] alone, which may belong to a
    // neighbouring range.
    if (i < n)
    {
        const __m256i mask = tailMask (n - i);
        _mm256_maskstore_ps (x + i, mask, gelu8 (_mm256_maskload_ps (x + i, mask)));
    }
}

// Loads eight floats, or at the end of a row only the masked ones with zeros in the other lanes.
// Masked-off lanes are not read from memory, so a row needs no padding. The mask must be the one
// for K % 8.
AVX2 inline __m256 load8 (const float* p, int k, int K, __m256i mask)
{
    return k + 8 <= K ? _mm256_loadu_ps (p + k) : _mm256_maskload_ps (p + k, mask);
}

/** One input row against Count (1, 4 or 8) weight rows; with `fetch`, the Count rows there are
    fetched meanwhile (a one-row layer only streams its weights). */
template <int Count>
AVX2 void dotRows (int K, const float* x, const float* W, long wStride, const float* fetch, float* sums)
{
    __m256 acc[Count];
#pragma GCC unroll 8
    for (int j = 0; j < Count; ++j)
        acc[j] = _mm256_setzero_ps();
    // All clear when K is a multiple of 8; load8 then takes whole vectors throughout and never
    // uses it.
    const __m256i mask = tailMask (K % 8);
    for (int k = 0; k < K; k += 8)
    {
        // Sixteen floats fill one 64-byte cache line, so one fetch per row in every second step is
        // enough.
        if (fetch != nullptr && k % 16 == 0)
#pragma GCC unroll 8
            for (int j = 0; j < Count; ++j)
                _mm_prefetch (reinterpret_cast<const char*> (fetch + j * wStride + k), _MM_HINT_T0);
        const __m256 xv = load8 (x, k, K, mask);
#pragma GCC unroll 8
        for (int j = 0; j < Count; ++j)
            acc[j] = _mm256_fmadd_ps (xv, load8 (W + j * wStride, k, K, mask), acc[j]);
    }
#pragma GCC unroll 8
    for (int j = 0; j < Count; ++j)
        sums[j] = sum8 (acc[j]);
}

// Advances o by whole blocks of Count and leaves the rest to a call with a smaller Count. A null
// bias counts as zero.
template <int Count>
AVX2 void linearStep (int& o, int end, int K, const float* x, const float* W, int wStride, const float* bias, float* y)
{
    float sums[8];
    for (; o + Count <= end; o += Count)
    {
        const float* rows = W + static_cast<long> (o) * wStride;
        // The next block is fetched only if it fits before end, so no address past the rows in use
        // is formed.
        dotRows<Count> (K, x, rows, wStride, o + 2 * Count <= end ? rows + Count * wStride : nullptr, sums);
        for (int j = 0; j < Count; ++j)
            y[o + j] = sums[j] + (bias != nullptr ? bias[o + j] : 0.0f);
    }
}

// Outputs 0 to 12, for example, go as one block of 8, one of 4 and one single. The order must be
// falling, as the single step would otherwise take everything.
AVX2 void linearOneRow (int first, int end, int K, const float* x, const float* W, int wStride, const float* bias, float* y)
{
    int o = first;
    linearStep<8> (o, end, K, x, W, wStride, bias, y);
    linearStep<4> (o, end, K, x, W, wStride, bias, y);
    linearStep<1> (o, end, K, x, W, wStride, bias, y);
}

// Rows fetched ahead of a stream: far enough that a row arrives from memory before it is
// reached, near enough that it is still in the core's caches then.
constexpr int streamAheadRows = 32;

// One input row against densely stored weights, whose row stride is K. Unlike the other linear
// kernels it requires a bias. fetchEnd may lie beyond end, so a range can fetch rows that follow
// its own.
AVX2 void streamRows (int first, int end, int K, const float* x, const float* W, const float* bias, float* y, int fetchEnd)
{
    float sums[8];
    int o = first;
    for (; o + 8 <= end; o += 8)
    {
        const float* rows = W + static_cast<long> (o) * K;
        // While rows 0 to 7 are computed, rows 32 to 39 are fetched. All eight must lie below
        // fetchEnd, so with fetchEnd 64 the last fetch happens at o = 24.
        const bool fetches = o + streamAheadRows + 8 <= fetchEnd;
        dotRows<8> (K, x, rows, K, fetches ? rows + static_cast<long> (streamAheadRows) * K : nullptr, sums);
        for (int j = 0; j < 8; ++j)
            y[o + j] = sums[j] + bias[o + j];
    }
    linearStep<4> (o, end, K, x, W, K, bias, y);
    linearStep<1> (o, end, K, x, W, K, bias, y);
}

/** Three input rows against four weight rows. */
AVX2 void tile3x4 (int K, const float* const* x, const float* W, long wStride, float sums[3][4])
{
    __m256 acc[3][4];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r)
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j)
            acc[r][j] = _mm256_setzero_ps();
    const __m256i mask = tailMask (K % 8);
    for (int k = 0; k < K; k += 8)
    {
        __m256 w[4];
#pragma GCC unroll 4
        // The four weight vectors are loaded once per step and used for all three input rows,
        // which saves two thirds of the weight loads compared with one row at a time.
        for (int j = 0; j < 4; ++j)
            w[j] = load8 (W + j * wStride, k, K, mask);
#pragma GCC unroll 3
        for (int r = 0; r < 3; ++r)
        {
            const __m256 xv = load8 (x[r], k, K, mask);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j)
                acc[r][j] = _mm256_fmadd_ps (xv, w[j], acc[r][j]);
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int j = 0; j < 4; ++j)
            sums[r][j] = sum8 (acc[r][j]);
}

// Computes outputs first to end - 1 for each row, mostly in tiles of 3 rows by 4 outputs. A tile
// adds up its lanes in the same order as dotRows, so a value doesn't depend on whether it falls in
// a tile or in a remainder, nor on how a caller splits the outputs into ranges.
AVX2 void linearRows (int rows, int first, int end, int K, const float* X, int xStride, const float* W, int wStride,
                      const float* bias, float* Y, int yStride)
{
    int i = 0;
    if (rows >= 3)
        for (; i + 3 <= rows; i += 3)
        {
            const float* x[3] = { X + static_cast<long> (i) * xStride, X + static_cast<long> (i + 1) * xStride,
                                  X + static_cast<long> (i + 2) * xStride };
            int o = first;
            for (; o + 4 <= end; o += 4)
            {
                float sums[3][4];
                tile3x4 (K, x, W + static_cast<long> (o) * wStride, wStride, sums);
                for (int r = 0; r < 3; ++r)
                    for (int j = 0; j < 4; ++j)
                        Y[static_cast<long> (i + r) * yStride + o + j] = sums[r][j] + (bias != nullptr ? bias[o + j] : 0.0f);
            }
            // Up to three outputs are left after the tiles of four. o carries on from there, and
            // the column offset is applied inside linearOneRow, so Y is passed at the start of the
            // row.
            for (int r = 0; r < 3 && o < end; ++r)
                linearOneRow (o, end, K, x[r], W, wStride, bias, Y + static_cast<long> (i + r) * yStride);
        }
    // One or two rows left over from the groups of three, or a call with fewer than three.
    for (; i < rows; ++i)
        linearOneRow (first, end, K, X + static_cast<long> (i) * xStride, W, wStride, bias, Y + static_cast<long> (i) * yStride);
}

AVX2 void linearRange (int rows, int first, int end, int K, const float* X, int xStride, const float* W, int wStride,
                       const float* bias, float* Y, int yStride, bool gelu)
{
    linearRows (rows, first, end, K, X, xStride, W, wStride, bias, Y, yStride);
    // Applied just to the columns written above, so another range of the same rows can be computed
    // separately without getting the activation twice.
    if (gelu)
        for (int i = 0; i < rows; ++i)
            geluInPlace (Y + static_cast<long> (i) * yStride + first, end - first);
}

/** Rows (up to six) times one panel of 16 outputs, the sums held in registers. Each row's sum
    runs over k in order whatever Rows is, so a value never depends on the row block it falls in.
    `aheadCount` of its steps, one every `aheadEvery`, each fetch one cache line of `ahead` (its
    share of the next panel), so a panel comes from memory while the one before is computed. */
template <int Rows>
AVX2 void panelRows (int K, const float* const* x, const float* panel, const float* ahead, int aheadCount, int aheadEvery,
                     __m256 acc[6][2])
{
    // Six rows need 12 sums, two weight vectors and one broadcast input: 15 of the 16 AVX
    // registers. A seventh row would spill sums to memory.
    __m256 a[Rows][2];
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r)
        a[r][0] = a[r][1] = _mm256_setzero_ps();
    // K is a step the loop never reaches, so it stands for no fetch; with a count of 0, `ahead` is
    // not used and may be null.
    int nextFetch = aheadCount > 0 ? 0 : K;
    for (int k = 0; k < K; ++k)
    {
        if (k == nextFetch)
        {
            _mm_prefetch (reinterpret_cast<const char*> (ahead), _MM_HINT_T0);
            ahead += 16;
            // With 24 lines and a spacing of 2, fetches fall on steps 0, 2, 4 up to 46, and then
            // none follow.
            nextFetch = --aheadCount > 0 ? k + aheadEvery : K;
        }
        // Weights are stored step by step: the 16 outputs' weights for input k lie together at 16
        // * k.
        const __m256 w0 = _mm256_loadu_ps (panel + 16 * k);
        const __m256 w1 = _mm256_loadu_ps (panel + 16 * k + 8);
#pragma GCC unroll 6
        for (int r = 0; r < Rows; ++r)
        {
            const __m256 b = _mm256_broadcast_ss (x[r] + k);
            a[r][0] = _mm256_fmadd_ps (w0, b, a[r][0]);
            a[r][1] = _mm256_fmadd_ps (w1, b, a[r][1]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < Rows; ++r)
        acc[r][0] = a[r][0], acc[r][1] = a[r][1];
}

/** The rows of the next block when `left` rows remain: six, but two blocks of four in place of
    six and a short one, as a block of fewer than four rows leaves the multipliers waiting on
    their own sums. */
inline int panelBlockRows (int left)
{
    // 13 rows are split into 6, 4 and 3, and 14 into 6, 4 and 4. A remainder of 9 still goes as 6
    // and 3.
    return left == 7 || left == 8 ? 4 : (left < 6 ? left : 6);
}

AVX2 void panelBlock (int rowCount, int K, const float* const* x, const float* panel, const float* ahead, int aheadCount,
                      int aheadEvery, __m256 acc[6][2])
{
    // Turns the run-time row count into the template argument, so each size gets its own unrolled
    // loop. The default stands for six, the largest block panelBlockRows gives.
    switch (rowCount)
    {
        case 1:
            return panelRows<1> (K, x, panel, ahead, aheadCount, aheadEvery, acc);
        case 2:
            return panelRows<2> (K, x, panel, ahead, aheadCount, aheadEvery, acc);
        case 3:
            return panelRows<3> (K, x, panel, ahead, aheadCount, aheadEvery, acc);
        case 4:
            return panelRows<4> (K, x, panel, ahead, aheadCount, aheadEvery, acc);
        case 5:
            return panelRows<5> (K, x, panel, ahead, aheadCount, aheadEvery, acc);
        default:
            return panelRows<6> (K, x, panel, ahead, aheadCount, aheadEvery, acc);
    }
}

// Adds the bias, applies the activation if asked and writes `valid` of the 16 outputs per row,
// from 1 to 16. paddedBias must hold 16 floats on a 32-byte boundary, as it is read with aligned
// loads.
AVX2 void storePanelRows (int rowCount, int valid, const __m256 acc[6][2], const float* paddedBias, bool gelu, float* y, int yStride)
{
    const __m256 b0 = _mm256_load_ps (paddedBias), b1 = _mm256_load_ps (paddedBias + 8);
    for (int r = 0; r < rowCount; ++r, y += yStride)
    {
        __m256 y0 = _mm256_add_ps (acc[r][0], b0), y1 = _mm256_add_ps (acc[r][1], b1);
        if (gelu)
        {
            y0 = gelu8 (y0);
            y1 = gelu8 (y1);
        }
        if (valid == 16)
        {
            _mm256_storeu_ps (y, y0);
            _mm256_storeu_ps (y + 8, y1);
            continue;
        }
        // With 11 valid outputs the first mask is full and the second has 3 lanes; with 8 or fewer
        // the second store is skipped.
        _mm256_maskstore_ps (y, tailMask (valid < 8 ? valid : 8), y0);
        if (valid > 8)
            _mm256_maskstore_ps (y + 8, tailMask (valid - 8), y1);
    }
}

// Linear layer over weights packed in panels of 16 outputs. The range is given in panels, so
// separate ranges write separate columns of Y. The last panel must be stored at full width even
// when fewer outputs are valid, because panelRows loads all 16 weights per step.
AVX2 void packedLinear (int rows, int firstPanel, int endPanel, int outputs, int K, const float* X, int xStride,
                        const float* panels, const float* bias, bool gelu, float* Y, int yStride, const float* after, int afterLines)
{
    // Panels outside, rows inside: one panel (16 K floats) stays in the first-level cache for
    // every row block, so the weights stream through memory once per call.
    for (int p = firstPanel; p < endPanel; ++p)
    {
        const float* panel = panels + static_cast<long> (p) * 16 * K;
        const bool isLast = p + 1 == endPanel;
        // The last panel of the range fetches `after`, memory the caller names for what it will
        // read next; null means nothing. Other panels fetch their successor, whose 16 * K floats
        // are K cache lines.
        const float* next = isLast ? after : panel + 16 * K;
        const int nextLines = isLast ? (after != nullptr ? afterLines : 0) : K;
        // 40 outputs make three panels, the last with 40 - 32 = 8 valid ones.
        const int valid = outputs - 16 * p < 16 ? outputs - 16 * p : 16;
        // The bias is copied so that a short last panel doesn't read past its end.
        alignas (32) float paddedBias[16] = {};
        for (int j = 0; j < valid; ++j)
            paddedBias[j] = bias[16 * p + j];
        for (int r0 = 0, rowCount = 0; r0 < rows; r0 += rowCount)
        {
            rowCount = panelBlockRows (rows - r0);
            const float* x[6];
            for (int r = 0; r < rowCount; ++r)
                x[r] = X + static_cast<long> (r0 + r) * xStride;
            // The row blocks share the lines of what comes next by their rows, each spreading its
            // share over its steps, so the fetches flow at the pace of the arithmetic.
            const int fetched = static_cast<int> (static_cast<long> (nextLines) * r0 / rows);
            const int lines = static_cast<int> (static_cast<long> (nextLines) * (r0 + rowCount) / rows) - fetched;
            // In that example K is 60, so the first block fetches on each step (60 / 36 is 1) and
            // the second on every other one (60 / 24 is 2). Zero lines must not reach the
            // division.
            const int every = lines > 0 && K / lines > 1 ? K / lines : 1;
            __m256 acc[6][2];
            panelBlock (rowCount, K, x, panel, next + 16L * fetched, lines, every, acc);
            storePanelRows (rowCount, valid, acc, paddedBias, gelu, Y + static_cast<long> (r0) * yStride + 16 * p, yStride);
        }
    }
}

// Writes alpha * A * B into R, or alpha * A times B transposed. R is overwritten, not added to. M
// and N are the rows and columns of R, and K is the length summed over.
AVX2 void matMul (bool transposed, int M, int N, int K, float alpha, const float* A, int aStride, const float* B,
                  int bStride, float* R, int rStride)
{
    if (transposed)
    {
        // The rows of B then serve as weight rows, so each value is a dot product of two rows and
        // the linear kernel does the work without a bias.
        linearRows (M, 0, N, K, A, aStride, B, bStride, nullptr, R, rStride);
        const __m256 scale = _mm256_set1_ps (alpha);
        for (int i = 0; i < M; ++i)
        {
            float* r = R + static_cast<long> (i) * rStride;
            int c = 0;
            for (; c + 8 <= N; c += 8)
                _mm256_storeu_ps (r + c, _mm256_mul_ps (_mm256_loadu_ps (r + c), scale));
            for (; c < N; ++c)
                r[c] *= alpha;
        }
        return;
    }
    // Two rows by up to 32 columns in registers; every value still sums over j in order.
    for (int c0 = 0; c0 < N; c0 += 32)
    {
        // Columns left in this strip, rounded up to vectors, at most four. For N = 45 the second
        // strip has 13 columns: two vectors, with masks of 8 and 5 lanes.
        const int vectors = (N - c0 + 7) / 8 < 4 ? (N - c0 + 7) / 8 : 4;
        __m256i masks[4];
        for (int v = 0; v < 4; ++v)
        {
            // Past the last column this turns negative, and tailMask accepts 0 to 8 only, hence
            // the clamp.
            const int valid = N - c0 - 8 * v;
            masks[v] = tailMask (valid < 0 ? 0 : (valid > 8 ? 8 : valid));
        }
        for (int i = 0; i < M; i += 2)
        {
            const int rowCount = M - i < 2 ? M - i : 2;
            __m256 acc[2][4];
            for (int r = 0; r < 2; ++r)
                for (int v = 0; v < 4; ++v)
                    acc[r][v] = _mm256_setzero_ps();
            const float* a0 = A + static_cast<long> (i) * aStride;
            // For an odd last row the second pointer repeats the first, so nothing past A is read;
            // the duplicate sums are computed but not stored.
            const float* a1 = rowCount > 1 ? a0 + aStride : a0;
            for (int j = 0; j < K; ++j)
            {
                const float* b = B + static_cast<long> (j) * bStride + c0;
                const __m256 x0 = _mm256_set1_ps (alpha * a0[j]), x1 = _mm256_set1_ps (alpha * a1[j]);
                for (int v = 0; v < vectors; ++v)
                {
                    const __m256 w = _mm256_maskload_ps (b + 8 * v, masks[v]);
                    acc[0][v] = _mm256_fmadd_ps (x0, w, acc[0][v]);
                    acc[1][v] = _mm256_fmadd_ps (x1, w, acc[1][v]);
                }
            }
            for (int r = 0; r < rowCount; ++r)
                for (int v = 0; v < vectors; ++v)
                    _mm256_maskstore_ps (R + static_cast<long> (i + r) * rStride + c0 + 8 * v, masks[v], acc[r][v]);
        }
    }
}

// Turns each row into weights that add up to 1, in place. The row's maximum is subtracted first,
// so the largest exponential is e to the 0 = 1: nothing overflows, and for finite input the sum
// can't be zero.
AVX2 void softmaxRows (float* x, int rows, int length, int stride)
{
    const __m256i mask = tailMask (length % 8);
    const __m256 lowest = _mm256_set1_ps (-__builtin_inff());
    for (int row = 0; row < rows; ++row)
    {
        float* v = x + static_cast<long> (row) * stride;
        __m256 m = lowest;
        // A masked load puts 0 in the unused lanes, which would win over a row of negative values.
        // They are replaced by minus infinity.
        for (int i = 0; i < length; i += 8)
            m = _mm256_max_ps (m, i + 8 <= length ? _mm256_loadu_ps (v + i) : _mm256_blendv_ps (lowest, _mm256_maskload_ps (v + i, mask), _mm256_castsi256_ps (mask)));
        const __m256 maximum = _mm256_set1_ps (max8 (m));
        __m256 sum = _mm256_setzero_ps();
        for (int i = 0; i < length; i += 8)
        {
            const bool whole = i + 8 <= length;
            const __m256 e = exp8 (_mm256_sub_ps (whole ? _mm256_loadu_ps (v + i) : _mm256_maskload_ps (v + i, mask), maximum));
            // The unused lanes hold exp (0 - maximum), not 0, so they must be cleared before they
            // enter the sum.
            const __m256 kept = whole ? e : _mm256_and_ps (e, _mm256_castsi256_ps (mask));
            sum = _mm256_add_ps (sum, kept);
            if (whole)
                _mm256_storeu_ps (v + i, e);
            else
                _mm256_maskstore_ps (v + i, mask, e);
        }
        const __m256 scale = _mm256_set1_ps (1.0f / sum8 (sum));
        for (int i = 0; i < length; i += 8)
        {
            if (i + 8 <= length)
                _mm256_storeu_ps (v + i, _mm256_mul_ps (_mm256_loadu_ps (v + i), scale));
            else
                _mm256_maskstore_ps (v + i, mask, _mm256_mul_ps (_mm256_maskload_ps (v + i, mask), scale));
        }
    }
}

// Scores one query against `count` cached keys, scaled. The keys are stored by component: row i
// holds component i of all slots, slotStride floats apart, so 32 slots are scored at once without
// gathering.
AVX2 void cacheScores (const float* query, const float* keys, int headWidth, int slotStride, int count, float scale, float* out)
{
    for (int block = 0; block < count; block += 32)
    {
        __m256 acc[4] = { _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps() };
        for (int i = 0; i < headWidth; ++i)
        {
            const __m256 q = _mm256_set1_ps (query[i]);
            // Whole groups of 32 slots are read whatever count is, so each row must be readable up
            // to count rounded up to 32. With count 40 the second group reads slots 32 to 63.
            const float* k = keys + static_cast<long> (i) * slotStride + block;
            for (int j = 0; j < 4; ++j)
                acc[j] = _mm256_fmadd_ps (q, _mm256_loadu_ps (k + 8 * j), acc[j]);
        }
        const __m256 s = _mm256_set1_ps (scale);
        for (int j = 0; j < 4; ++j)
        {
            const int first = block + 8 * j;
            if (first >= count)
                break;
            // Stores stay within count: for 40, the second group writes one vector and then breaks
            // off.
            const int valid = count - first < 8 ? count - first : 8;
            _mm256_maskstore_ps (out + first, tailMask (valid), _mm256_mul_ps (acc[j], s));
        }
    }
}

// Weighted sum of `count` cached value rows of 32 floats and the current one. p holds count + 1
// weights, the last belonging to `current`. The 32 sums stay in four vectors until the end.
AVX2 void cacheMix32 (const float* p, int count, const float* values, const float* current, float* out)
{
    __m256 acc[4];
    const __m256 pc = _mm256_set1_ps (p[count]);
    for (int j = 0; j < 4; ++j)
        acc[j] = _mm256_mul_ps (pc, _mm256_loadu_ps (current + 8 * j));
    int s = 0;
    // Groups of four slots only shorten the loop; slots are still added in rising order, as in the
    // remainder loop.
    for (; s + 4 <= count; s += 4)
        for (int t = 0; t < 4; ++t)
        {
            const __m256 ps = _mm256_set1_ps (p[s + t]);
            for (int j = 0; j < 4; ++j)
                acc[j] = _mm256_fmadd_ps (ps, _mm256_loadu_ps (values + (s + t) * 32 + 8 * j), acc[j]);
        }
    for (; s < count; ++s)
    {
        const __m256 ps = _mm256_set1_ps (p[s]);
        for (int j = 0; j < 4; ++j)
            acc[j] = _mm256_fmadd_ps (ps, _mm256_loadu_ps (values + s * 32 + 8 * j), acc[j]);
    }
    for (int j = 0; j < 4; ++j)
        _mm256_storeu_ps (out + 8 * j, acc[j]);
}

AVX2 void cacheMix (const float* p, int count, const float* values, const float* current, int headWidth, float* out)
{
    // Only width 32 has a vector version here. Other widths go to the portable kernel, which takes
    // the same arguments.
    if (headWidth == 32)
        cacheMix32 (p, count, values, current, out);
    else
        portableKernels().cacheMix (p, count, values, current, headWidth, out);
}
} // namespace

// Fetching the set runs no AVX2 code, but calling its kernels does, so the caller must first know
// that the processor has AVX2 and FMA.
const KernelSet& avx2Kernels()
{
    // The entries are matched by position, so their order must follow the declaration of
    // KernelSet.
    static const KernelSet set{ linearRows, linearRange, packedLinear, streamRows, matMul, softmaxRows, geluInPlace, cacheScores, cacheMix };
    return set;
}
} // namespace rvb::rtk
