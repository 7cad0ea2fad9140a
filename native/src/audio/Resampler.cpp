#include "native/src/audio/Resampler.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <numbers>
#include <numeric>
#include <stdexcept>
#include <string>

namespace rvb
{
namespace
{
// Filters longer than this would come from a pair of rates with almost no common divisor
// (such as a corrupt header's 44101 Hz against 1000003 Hz) and take gigabytes.
constexpr int64_t kMaxTaps = int64_t{ 1 } << 24;

/** Where one block of outputs starts: the filter position down * (i + delay) split into whole
    input samples (relative to the block's input window) and a phase; advanced without dividing. */
struct Walk
{
    const double* window;
    const double* taps;
    int64_t tapsPerPhase, up, stepSamples, stepPhase;
    int64_t start, phase;
};

// Each output is a dot product over a multiple of four taps. The portable form keeps four
// partial sums so that the compiler can use two vector registers.
void runPortable (Walk w, float* out, int64_t count)
{
    for (int64_t n = 0; n < count; ++n)
    {
        const double* x = w.window + w.start;
        const double* h = w.taps + w.phase * w.tapsPerPhase;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (int64_t i = 0; i < w.tapsPerPhase; i += 4)
        {
            s0 += x[i] * h[i];
            s1 += x[i + 1] * h[i + 1];
            s2 += x[i + 2] * h[i + 2];
            s3 += x[i + 3] * h[i + 3];
        }
        out[n] = static_cast<float> ((s0 + s2) + (s1 + s3));

        w.start += w.stepSamples;
        w.phase += w.stepPhase;
        if (w.phase >= w.up)
        {
            w.phase -= w.up;
            ++w.start;
        }
    }
}

__attribute__ ((target ("avx2,fma"))) void runAvx2 (Walk w, float* out, int64_t count)
{
    for (int64_t n = 0; n < count; ++n)
    {
        const double* x = w.window + w.start;
        const double* h = w.taps + w.phase * w.tapsPerPhase;
        __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd(), c = _mm256_setzero_pd(), d = _mm256_setzero_pd();
        int64_t i = 0;
        for (; i + 16 <= w.tapsPerPhase; i += 16)
        {
            a = _mm256_fmadd_pd (_mm256_loadu_pd (x + i), _mm256_loadu_pd (h + i), a);
            b = _mm256_fmadd_pd (_mm256_loadu_pd (x + i + 4), _mm256_loadu_pd (h + i + 4), b);
            c = _mm256_fmadd_pd (_mm256_loadu_pd (x + i + 8), _mm256_loadu_pd (h + i + 8), c);
            d = _mm256_fmadd_pd (_mm256_loadu_pd (x + i + 12), _mm256_loadu_pd (h + i + 12), d);
        }
        for (; i < w.tapsPerPhase; i += 4)
            a = _mm256_fmadd_pd (_mm256_loadu_pd (x + i), _mm256_loadu_pd (h + i), a);
        const __m256d sum = _mm256_add_pd (_mm256_add_pd (a, b), _mm256_add_pd (c, d));
        const __m128d pair = _mm_add_pd (_mm256_castpd256_pd128 (sum), _mm256_extractf128_pd (sum, 1));
        out[n] = static_cast<float> (_mm_cvtsd_f64 (_mm_add_sd (pair, _mm_unpackhi_pd (pair, pair))));

        w.start += w.stepSamples;
        w.phase += w.stepPhase;
        if (w.phase >= w.up)
        {
            w.phase -= w.up;
            ++w.start;
        }
    }
}

using BlockRunner = void (*) (Walk, float*, int64_t);

BlockRunner chooseRunner()
{
    __builtin_cpu_init();
    return (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")) ? runAvx2 : runPortable;
}

const BlockRunner runBlock = chooseRunner();
} // namespace

double besselI0 (double x)
{
    double sum = 0.0, term = 1.0;
    const double half = x / 2.0;
    for (int k = 0; k < 200; ++k)
    {
        if (k > 0)
        {
            const double factor = half / k;
            term *= factor * factor;
        }
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

Resampler::Resampler (int32_t fromRate, int32_t toRate)
{
    if (fromRate <= 0 || toRate <= 0)
        throw std::runtime_error ("can't resample from " + std::to_string (fromRate) + " Hz to " + std::to_string (toRate) + " Hz");

    const int64_t g = std::gcd (static_cast<int64_t> (fromRate), static_cast<int64_t> (toRate));
    upFactor = toRate / g;
    downFactor = fromRate / g;
    if (upFactor == 1 && downFactor == 1)
        return;

    const int64_t r = std::max (upFactor, downFactor);
    const int64_t count = 20 * r + 1;
    if (count > kMaxTaps)
        throw std::runtime_error ("can't resample from " + std::to_string (fromRate) + " Hz to " + std::to_string (toRate) + " Hz");

    filter.resize (static_cast<size_t> (count));
    const double windowNorm = besselI0 (5.0);
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i)
    {
        const double t = static_cast<double> (i - 10 * r) / static_cast<double> (r);
        const double sinc = i == 10 * r ? 1.0 : std::sin (std::numbers::pi * t) / (std::numbers::pi * t);
        const double x = 2.0 * static_cast<double> (i) / static_cast<double> (20 * r) - 1.0;
        const double w = besselI0 (5.0 * std::sqrt (std::max (0.0, 1.0 - x * x))) / windowNorm;
        filter[static_cast<size_t> (i)] = w * sinc / static_cast<double> (r);
        sum += filter[static_cast<size_t> (i)];
    }
    const double scale = static_cast<double> (upFactor) / sum;
    for (auto& tap : filter)
        tap *= scale;

    zeros = downFactor - (10 * r) % downFactor;
    delayOutputs = (10 * r + zeros) / downFactor;

    // Phase q = (down * (i + delay)) mod up uses taps q, q + up, q + 2 up, ... of the filter with
    // its leading zeros; stored reversed, padded with zeros to one length for every phase, a
    // multiple of four.
    const int64_t total = zeros + count;
    tapsPerPhase = ((total + upFactor - 1) / upFactor + 3) / 4 * 4;
    phaseTaps.assign (static_cast<size_t> (tapsPerPhase * upFactor), 0.0);
    for (int64_t q = 0; q < upFactor; ++q)
    {
        for (int64_t t = 0; t < tapsPerPhase; ++t)
        {
            const int64_t j = q + upFactor * t;
            const double tap = (j >= zeros && j < total) ? filter[static_cast<size_t> (j - zeros)] : 0.0;
            phaseTaps[static_cast<size_t> (q * tapsPerPhase + tapsPerPhase - 1 - t)] = tap;
        }
    }
}

std::vector<float> Resampler::process (const float* input, size_t n) const
{
    if (filter.empty())
        return std::vector<float> (input, input + n);

    const auto length = static_cast<int64_t> (n);
    const int64_t outputs = outputLength (length);
    std::vector<float> output (static_cast<size_t> (outputs));

    // Outputs go in blocks; each block's stretch of input is widened to double once, with zeros
    // where the filter reaches past either end.
    constexpr int64_t blockOutputs = 4096;
    std::vector<double> window;
    for (int64_t first = 0; first < outputs; first += blockOutputs)
    {
        const int64_t last = std::min (first + blockOutputs, outputs) - 1;
        const int64_t begin = downFactor * (first + delayOutputs) / upFactor - tapsPerPhase + 1;
        const int64_t end = downFactor * (last + delayOutputs) / upFactor + 1;
        window.assign (static_cast<size_t> (end - begin), 0.0);
        const int64_t copyFrom = std::max<int64_t> (begin, 0), copyTo = std::min (end, length);
        for (int64_t k = copyFrom; k < copyTo; ++k)
            window[static_cast<size_t> (k - begin)] = input[k];

        const int64_t position = downFactor * (first + delayOutputs);
        const Walk walk{ window.data(), phaseTaps.data(), tapsPerPhase, upFactor, downFactor / upFactor, downFactor % upFactor,
                         position / upFactor - tapsPerPhase + 1 - begin, position % upFactor };
        runBlock (walk, output.data() + first, last - first + 1);
    }
    return output;
}

Stereo resampleStereo (const Resampler& resampler, const Stereo& audio)
{
    Stereo result;
    result.left = resampler.process (audio.left);
    result.right = resampler.process (audio.right.data(), std::min (audio.right.size(), audio.left.size()));
    return result;
}
} // namespace rvb
