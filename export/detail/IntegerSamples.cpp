/*
 * Scales floats to the whole int range, four at a time where SSE2 is built in and one by one for
 * the rest. Both paths widen to double, add the same large constant, read the low 32 bits of the
 * sum and give samples at or past full scale the exact int limits, so a sample's place in the
 * block doesn't decide its value.
 */
#include "export/detail/IntegerSamples.h"

#include <bit>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rev::detail
{
namespace
{
constexpr double fullScale = std::numeric_limits<int>::max();
// Adding 1.5 x 2^52 leaves the rounded integer in the low 32 bits, as juce::roundToInt does.
constexpr double roundingSum = 6755399441055744.0;

int integerSample (float value) noexcept
{
    const double sample = value;
    // Scaling -1.0 would give -2147483647, one short of the lowest int. NaN fails both comparisons
    // and goes on to the sum, as in the vector path.
    if (sample <= -1.0)
        return std::numeric_limits<int>::min();
    if (sample >= 1.0)
        return std::numeric_limits<int>::max();
    // For 0.5 the product is 1073741823.5, and the sum rounds it to the even 1073741824.
    return static_cast<int> (std::bit_cast<std::int64_t> (fullScale * sample + roundingSum));
}
} // namespace

void floatsToIntegerSamples (const float* source, int* destination, int count) noexcept
{
    int i = 0;
#if defined(__SSE2__)
    const __m128d scale = _mm_set1_pd (fullScale), sum = _mm_set1_pd (roundingSum);
    const __m128d minusOne = _mm_set1_pd (-1.0), one = _mm_set1_pd (1.0);
    const __m128i lowest = _mm_set1_epi32 (std::numeric_limits<int>::min()), highest = _mm_set1_epi32 (std::numeric_limits<int>::max());
    // Seven samples make one pass here and leave three to the scalar loop.
    for (; i + 4 <= count; i += 4)
    {
        const __m128 values = _mm_loadu_ps (source + i);
        const __m128d a = _mm_cvtps_pd (values), b = _mm_cvtps_pd (_mm_movehl_ps (values, values));
        // The low 32 bits of each sum, four to a register.
        const __m128i ra = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_add_pd (_mm_mul_pd (a, scale), sum)), _MM_SHUFFLE (3, 1, 2, 0));
        const __m128i rb = _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_add_pd (_mm_mul_pd (b, scale), sum)), _MM_SHUFFLE (3, 1, 2, 0));
        __m128i rounded = _mm_unpacklo_epi64 (ra, rb);
        // A comparison fills a 64-bit lane with ones or zeros, so its lower half serves as the
        // 32-bit mask.
        const auto mask = [] (__m128d x, __m128d y)
        { return _mm_shuffle_epi32 (_mm_castpd_si128 (_mm_or_pd (x, y)), _MM_SHUFFLE (3, 1, 2, 0)); };
        const __m128i low = _mm_unpacklo_epi64 (mask (_mm_cmple_pd (a, minusOne), _mm_setzero_pd()), mask (_mm_cmple_pd (b, minusOne), _mm_setzero_pd()));
        const __m128i high = _mm_unpacklo_epi64 (mask (_mm_cmpge_pd (a, one), _mm_setzero_pd()), mask (_mm_cmpge_pd (b, one), _mm_setzero_pd()));
        rounded = _mm_or_si128 (_mm_andnot_si128 (low, rounded), _mm_and_si128 (low, lowest));
        rounded = _mm_or_si128 (_mm_andnot_si128 (high, rounded), _mm_and_si128 (high, highest));
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (destination + i), rounded);
    }
#endif
    for (; i < count; ++i)
        destination[i] = integerSample (source[i]);
}
} // namespace rev::detail
