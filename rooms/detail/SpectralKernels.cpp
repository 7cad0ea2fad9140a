/*
 * Complex multiply-accumulate over split spectra, built as plain C++ and, on x86, also as loops
 * over 8 and 16 floats at a time. A caller asks bestSpectralKernel which set this CPU runs, takes
 * that set's table of function pointers from spectralKernels and does its arithmetic through the
 * table. The vector versions may run only after isSupported has said yes, since they contain
 * instructions that an older CPU faults on. The sets share one data layout, so they are
 * interchangeable for the caller, though rounding may differ in the last bits. Apart from the
 * cached choice of set nothing is remembered between calls.
 */
#include "rooms/detail/SpectralKernels.h"

#include "rooms/IrPartitions.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The vector functions below carry their own target attributes, so they compile even when the
// build's baseline is lower. On other processors the macro stays undefined, which #if reads as 0.
#define CORVANE_X86_KERNELS 1
#endif

namespace rev::detail
{
namespace
{
// The length of one half of a spectrum: real part i of a spectrum has its imaginary part exactly
// spectrumSize floats further on, and the next spectrum starts after two halves.
constexpr int spectrumSize = IrPartitions::spectrumSize;

// One spectrum's multiply-add. The arrays are function parameters marked as not overlapping, so
// that the compiler vectorises the loop for whatever the build targets (SSE2 at least on x86-64).
template <bool subtract>
inline void portableSpectrum (float* __restrict aRe, float* __restrict aIm, const float* __restrict xRe, const float* __restrict xIm, const float* __restrict hRe, const float* __restrict hIm) noexcept
{
    for (int i = 0; i < spectrumSize; ++i)
    {
        // The complex product written out. With x = 1 + 2i and h = 3 + 4i, pr = 3 - 8 = -5 and pi
        // = 6 + 4 = 10.
        const float pr = xRe[i] * hRe[i] - xIm[i] * hIm[i];
        const float pi = xIm[i] * hRe[i] + xRe[i] * hIm[i];
        // Decided at compile time, so the loop holds no branch that could hinder vectorising.
        if constexpr (subtract)
        {
            aRe[i] -= pr;
            aIm[i] -= pi;
        }
        else
        {
            aRe[i] += pr;
            aIm[i] += pi;
        }
    }
}

// Cuts the arrays into spectra and hands the halves to portableSpectrum. acc must not overlap x or
// h, because the halves are passed on as non-overlapping. With spectra at 0 nothing is touched.
template <bool subtract>
void portableMultiplyAdd (float* acc, const float* x, const float* h, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        // Spectrum 0 starts at 0, spectrum 1 at 2 * spectrumSize, and so on; the same offset holds
        // for acc, x and h.
        const int o = s * 2 * spectrumSize;
        portableSpectrum<subtract> (acc + o, acc + o + spectrumSize, x + o, x + o + spectrumSize, h + o, h + o + spectrumSize);
    }
}

// The first sum is finished over the whole run of spectra before the second starts, so each gets
// exactly the values of a call of add.
void portableMultiplyAddPair (float* acc1, float* acc2, const float* x1, const float* x2, const float* h, int spectra) noexcept
{
    portableMultiplyAdd<false> (acc1, x1, h, spectra);
    portableMultiplyAdd<false> (acc2, x2, h, spectra);
}

// Entries of accs and xs from count onwards are not read, so the pointer tables may be partly
// filled.
void portableMultiplyAddMany (float* const* accs, const float* const* xs, const float* h, int count, int spectra) noexcept
{
    for (int t = 0; t < count; ++t)
        portableMultiplyAdd<false> (accs[t], xs[t], h, spectra);
}

// The first product is added over the whole run before the second. Each value still takes the
// terms in the order 1, 2, which fixes the rounding.
void portableMultiplyAddTwo (float* acc, const float* x1, const float* h1, const float* x2, const float* h2, int spectra) noexcept
{
    portableMultiplyAdd<false> (acc, x1, h1, spectra);
    portableMultiplyAdd<false> (acc, x2, h2, spectra);
}

#if CORVANE_X86_KERNELS
// The vector loops have no scalar remainder. With a size that is not a multiple of 16, the last
// step over the real half would run into the imaginary half and change it twice. A multiple of 16
// also suits the 8-float loops.
static_assert (spectrumSize % 16 == 0, "the vector kernels work in whole AVX-512 vectors");

// Index i walks the real half while i + spectrumSize reaches the matching imaginary part. The
// loads and stores are the unaligned kind, so the arrays need no special alignment. A fused
// multiply-add rounds once instead of twice, hence possible last-bit differences from the portable
// loop.
template <bool subtract>
__attribute__ ((target ("avx2,fma"))) void avx2MultiplyAdd (float* acc, const float* x, const float* h, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 8)
        {
            const __m256 xr = _mm256_loadu_ps (x + i), xi = _mm256_loadu_ps (x + i + spectrumSize);
            const __m256 hr = _mm256_loadu_ps (h + i), hi = _mm256_loadu_ps (h + i + spectrumSize);
            __m256 ar = _mm256_loadu_ps (acc + i), ai = _mm256_loadu_ps (acc + i + spectrumSize);
            if constexpr (subtract)
            {
                // fnmadd (a, b, c) is c - a * b. From an accumulator of 0 with x = 1 + 2i and h =
                // 3 + 4i, the real part goes 0 - 3 + 8 = 5 and the imaginary part 0 - 6 - 4 = -10,
                // the negated product.
                ar = _mm256_fmadd_ps (xi, hi, _mm256_fnmadd_ps (xr, hr, ar));
                ai = _mm256_fnmadd_ps (xr, hi, _mm256_fnmadd_ps (xi, hr, ai));
            }
            else
            {
                // The signs are the reverse of the subtracting branch: the same numbers give 0 + 3
                // - 8 = -5 and 0 + 6 + 4 = 10.
                ar = _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, ar));
                ai = _mm256_fmadd_ps (xr, hi, _mm256_fmadd_ps (xi, hr, ai));
            }
            _mm256_storeu_ps (acc + i, ar);
            _mm256_storeu_ps (acc + i + spectrumSize, ai);
        }
    }
}

// The AVX2 loop with 16 floats a step. AVX-512F brings its own fused multiply-add for these
// registers, so the target names no separate FMA feature, and isSupported needs to ask for just
// the one flag.
template <bool subtract>
__attribute__ ((target ("avx512f"))) void avx512MultiplyAdd (float* acc, const float* x, const float* h, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 16)
        {
            const __m512 xr = _mm512_loadu_ps (x + i), xi = _mm512_loadu_ps (x + i + spectrumSize);
            const __m512 hr = _mm512_loadu_ps (h + i), hi = _mm512_loadu_ps (h + i + spectrumSize);
            __m512 ar = _mm512_loadu_ps (acc + i), ai = _mm512_loadu_ps (acc + i + spectrumSize);
            if constexpr (subtract)
            {
                ar = _mm512_fmadd_ps (xi, hi, _mm512_fnmadd_ps (xr, hr, ar));
                ai = _mm512_fnmadd_ps (xr, hi, _mm512_fnmadd_ps (xi, hr, ai));
            }
            else
            {
                ar = _mm512_fnmadd_ps (xi, hi, _mm512_fmadd_ps (xr, hr, ar));
                ai = _mm512_fmadd_ps (xr, hi, _mm512_fmadd_ps (xi, hr, ai));
            }
            _mm512_storeu_ps (acc + i, ar);
            _mm512_storeu_ps (acc + i + spectrumSize, ai);
        }
    }
}
// Steps through both sums together, so that the values of h stay in registers and serve two
// products per load.
__attribute__ ((target ("avx2,fma"))) void avx2MultiplyAddPair (float* acc1, float* acc2, const float* x1, const float* x2, const float* h, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 8)
        {
            const __m256 hr = _mm256_loadu_ps (h + i), hi = _mm256_loadu_ps (h + i + spectrumSize);
            // Small pointer tables let one loop body serve both sums; the loop bound of 2 must
            // match their length.
            const float* xs[2] = { x1, x2 };
            float* accs[2] = { acc1, acc2 };
            for (int t = 0; t < 2; ++t)
            {
                const __m256 xr = _mm256_loadu_ps (xs[t] + i), xi = _mm256_loadu_ps (xs[t] + i + spectrumSize);
                const __m256 ar = _mm256_loadu_ps (accs[t] + i), ai = _mm256_loadu_ps (accs[t] + i + spectrumSize);
                _mm256_storeu_ps (accs[t] + i, _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, ar)));
                _mm256_storeu_ps (accs[t] + i + spectrumSize, _mm256_fmadd_ps (xr, hi, _mm256_fmadd_ps (xi, hr, ai)));
            }
        }
    }
}

// The pair kernel in steps of 16 floats; the order of operations per value is the same as in the
// AVX2 one.
__attribute__ ((target ("avx512f"))) void avx512MultiplyAddPair (float* acc1, float* acc2, const float* x1, const float* x2, const float* h, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 16)
        {
            const __m512 hr = _mm512_loadu_ps (h + i), hi = _mm512_loadu_ps (h + i + spectrumSize);
            const float* xs[2] = { x1, x2 };
            float* accs[2] = { acc1, acc2 };
            for (int t = 0; t < 2; ++t)
            {
                // Sum t is loaded, updated and stored before the next one is loaded, while hr and
                // hi are kept from outside this loop.
                const __m512 xr = _mm512_loadu_ps (xs[t] + i), xi = _mm512_loadu_ps (xs[t] + i + spectrumSize);
                const __m512 ar = _mm512_loadu_ps (accs[t] + i), ai = _mm512_loadu_ps (accs[t] + i + spectrumSize);
                _mm512_storeu_ps (accs[t] + i, _mm512_fnmadd_ps (xi, hi, _mm512_fmadd_ps (xr, hr, ar)));
                _mm512_storeu_ps (accs[t] + i + spectrumSize, _mm512_fmadd_ps (xr, hi, _mm512_fmadd_ps (xi, hr, ai)));
            }
        }
    }
}

// Each value meets the first term, then the second, as two calls of add would do it.
__attribute__ ((target ("avx2,fma"))) void avx2MultiplyAddTwo (float* acc, const float* x1, const float* h1, const float* x2, const float* h2, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 8)
        {
            // The accumulator stays in registers from here until both terms are in, which saves a
            // store and a load per step compared with two calls of add.
            __m256 ar = _mm256_loadu_ps (acc + i), ai = _mm256_loadu_ps (acc + i + spectrumSize);
            const __m256 xr1 = _mm256_loadu_ps (x1 + i), xi1 = _mm256_loadu_ps (x1 + i + spectrumSize);
            const __m256 hr1 = _mm256_loadu_ps (h1 + i), hi1 = _mm256_loadu_ps (h1 + i + spectrumSize);
            ar = _mm256_fnmadd_ps (xi1, hi1, _mm256_fmadd_ps (xr1, hr1, ar));
            ai = _mm256_fmadd_ps (xr1, hi1, _mm256_fmadd_ps (xi1, hr1, ai));
            const __m256 xr2 = _mm256_loadu_ps (x2 + i), xi2 = _mm256_loadu_ps (x2 + i + spectrumSize);
            const __m256 hr2 = _mm256_loadu_ps (h2 + i), hi2 = _mm256_loadu_ps (h2 + i + spectrumSize);
            // Continues from the registers that already hold term 1, not from memory. Adding the
            // two products together first would round differently from two calls of add.
            ar = _mm256_fnmadd_ps (xi2, hi2, _mm256_fmadd_ps (xr2, hr2, ar));
            ai = _mm256_fmadd_ps (xr2, hi2, _mm256_fmadd_ps (xi2, hr2, ai));
            _mm256_storeu_ps (acc + i, ar);
            _mm256_storeu_ps (acc + i + spectrumSize, ai);
        }
    }
}

// The same chain of operations as avx2MultiplyAddTwo, 16 floats a step; the order of the four
// updates per step must be kept for the same reason.
__attribute__ ((target ("avx512f"))) void avx512MultiplyAddTwo (float* acc, const float* x1, const float* h1, const float* x2, const float* h2, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 16)
        {
            __m512 ar = _mm512_loadu_ps (acc + i), ai = _mm512_loadu_ps (acc + i + spectrumSize);
            const __m512 xr1 = _mm512_loadu_ps (x1 + i), xi1 = _mm512_loadu_ps (x1 + i + spectrumSize);
            const __m512 hr1 = _mm512_loadu_ps (h1 + i), hi1 = _mm512_loadu_ps (h1 + i + spectrumSize);
            ar = _mm512_fnmadd_ps (xi1, hi1, _mm512_fmadd_ps (xr1, hr1, ar));
            ai = _mm512_fmadd_ps (xr1, hi1, _mm512_fmadd_ps (xi1, hr1, ai));
            const __m512 xr2 = _mm512_loadu_ps (x2 + i), xi2 = _mm512_loadu_ps (x2 + i + spectrumSize);
            const __m512 hr2 = _mm512_loadu_ps (h2 + i), hi2 = _mm512_loadu_ps (h2 + i + spectrumSize);
            ar = _mm512_fnmadd_ps (xi2, hi2, _mm512_fmadd_ps (xr2, hr2, ar));
            ai = _mm512_fmadd_ps (xr2, hi2, _mm512_fmadd_ps (xi2, hr2, ai));
            _mm512_storeu_ps (acc + i, ar);
            _mm512_storeu_ps (acc + i + spectrumSize, ai);
        }
    }
}

// The pair kernel with a variable number of sums. The loop over the sums is the innermost one, so
// a step loads h once however many sums use it; with count at 0 no sum is changed.
__attribute__ ((target ("avx2,fma"))) void avx2MultiplyAddMany (float* const* accs, const float* const* xs, const float* h, int count, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 8)
        {
            const __m256 hr = _mm256_loadu_ps (h + i), hi = _mm256_loadu_ps (h + i + spectrumSize);
            for (int t = 0; t < count; ++t)
            {
                const __m256 xr = _mm256_loadu_ps (xs[t] + i), xi = _mm256_loadu_ps (xs[t] + i + spectrumSize);
                const __m256 ar = _mm256_loadu_ps (accs[t] + i), ai = _mm256_loadu_ps (accs[t] + i + spectrumSize);
                _mm256_storeu_ps (accs[t] + i, _mm256_fnmadd_ps (xi, hi, _mm256_fmadd_ps (xr, hr, ar)));
                _mm256_storeu_ps (accs[t] + i + spectrumSize, _mm256_fmadd_ps (xr, hi, _mm256_fmadd_ps (xi, hr, ai)));
            }
        }
    }
}

// The 16-float form of avx2MultiplyAddMany, with the same loop order and the same demand that the
// first count pointers are valid.
__attribute__ ((target ("avx512f"))) void avx512MultiplyAddMany (float* const* accs, const float* const* xs, const float* h, int count, int spectra) noexcept
{
    for (int s = 0; s < spectra; ++s)
    {
        const int o = s * 2 * spectrumSize;
        for (int i = o; i < o + spectrumSize; i += 16)
        {
            const __m512 hr = _mm512_loadu_ps (h + i), hi = _mm512_loadu_ps (h + i + spectrumSize);
            for (int t = 0; t < count; ++t)
            {
                const __m512 xr = _mm512_loadu_ps (xs[t] + i), xi = _mm512_loadu_ps (xs[t] + i + spectrumSize);
                const __m512 ar = _mm512_loadu_ps (accs[t] + i), ai = _mm512_loadu_ps (accs[t] + i + spectrumSize);
                _mm512_storeu_ps (accs[t] + i, _mm512_fnmadd_ps (xi, hi, _mm512_fmadd_ps (xr, hr, ar)));
                _mm512_storeu_ps (accs[t] + i + spectrumSize, _mm512_fmadd_ps (xr, hi, _mm512_fmadd_ps (xi, hr, ai)));
            }
        }
    }
}
#endif

// The entries are matched to the fields of SpectralKernels by position. add and subtract have the
// same type, so swapping them would compile and silently flip the sign.
const SpectralKernels portableKernels{ &portableMultiplyAdd<false>, &portableMultiplyAdd<true>, &portableMultiplyAddPair, &portableMultiplyAddMany, &portableMultiplyAddTwo };
#if CORVANE_X86_KERNELS
// Filling these tables takes addresses and runs no vector instruction, so they can exist on a CPU
// that lacks the instruction set.
const SpectralKernels avx2Kernels{ &avx2MultiplyAdd<false>, &avx2MultiplyAdd<true>, &avx2MultiplyAddPair, &avx2MultiplyAddMany, &avx2MultiplyAddTwo };
const SpectralKernels avx512Kernels{ &avx512MultiplyAdd<false>, &avx512MultiplyAdd<true>, &avx512MultiplyAddPair, &avx512MultiplyAddMany, &avx512MultiplyAddTwo };
#endif
} // namespace

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
const char* spectralKernelName (SpectralKernel kernel) noexcept
{
    switch (kernel)
    {
        case SpectralKernel::portable:
            return "portable";
        case SpectralKernel::avx2Fma:
            return "AVX2+FMA";
        case SpectralKernel::avx512:
            return "AVX-512";
    }
    // Reached by a value outside the enumerators, for which spectralKernels also falls back to the
    // portable table.
    return "portable";
}

bool isSupported (SpectralKernel kernel) noexcept
{
#if CORVANE_X86_KERNELS
    // __builtin_cpu_supports reads CPUID and checks that the system saves the wide registers.
    switch (kernel)
    {
        case SpectralKernel::portable:
            return true;
        case SpectralKernel::avx2Fma:
            // AVX2 and FMA are separate CPU flags, and the AVX2 functions are compiled to use
            // both, so one of them alone is not enough.
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
        case SpectralKernel::avx512:
            return __builtin_cpu_supports ("avx512f");
    }
    return false;
#else
    // This build holds no vector code, so the other two are refused whatever the processor can do.
    return kernel == SpectralKernel::portable;
#endif
}

// Makes no check of the CPU: asking for a table is harmless, calling through an unsupported one is
// not. Where the vector kernels aren't built, any request gets the portable table. The reference
// is to a constant that lives as long as the program.
const SpectralKernels& spectralKernels (SpectralKernel kernel) noexcept
{
#if CORVANE_X86_KERNELS
    if (kernel == SpectralKernel::avx512)
        return avx512Kernels;
    if (kernel == SpectralKernel::avx2Fma)
        return avx2Kernels;
#endif
    (void) kernel;
    return portableKernels;
}

SpectralKernel bestSpectralKernel() noexcept
{
    // A local static is initialised once even when several threads arrive together; later calls
    // just read the result.
    static const SpectralKernel best = []
    {
#if CORVANE_X86_KERNELS
        // Prepares the data that __builtin_cpu_supports reads, which matters if the first call
        // comes very early in program start.
        __builtin_cpu_init();
#endif
        // Ordered from widest to narrowest, and the first hit wins: a CPU with AVX2 and FMA but
        // without AVX-512 fails the first test and gets avx2Fma.
        for (auto k : { SpectralKernel::avx512, SpectralKernel::avx2Fma })
            if (isSupported (k))
                return k;
        return SpectralKernel::portable;
    }();
    return best;
}
} // namespace rev::detail
