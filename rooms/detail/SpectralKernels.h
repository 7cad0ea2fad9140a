#pragma once

namespace rev::detail
{
/** The instruction sets the convolver's spectral arithmetic is built for. */
enum class SpectralKernel
{
    portable,
    avx2Fma,
    avx512
};

const char* spectralKernelName (SpectralKernel kernel) noexcept;

/** True when this CPU (and the operating system) runs the kernel. */
bool isSupported (SpectralKernel kernel) noexcept;

/** acc += x times h (or acc -= x times h), complex, over `spectra` consecutive split spectra:
    spectrum s is IrPartitions::spectrumSize real values followed by as many imaginary ones,
    starting at s x 2 x spectrumSize. No allocation, lock or system call. */
using SpectralMultiplyAdd = void (*) (float* acc, const float* x, const float* h, int spectra) noexcept;

/** acc1 += x1 times h and acc2 += x2 times h: two sums that meet one h, which is read once. */
using SpectralMultiplyAddPair = void (*) (float* acc1, float* acc2, const float* x1, const float* x2, const float* h, int spectra) noexcept;

/** acc[t] += x[t] times h for t < count (at most 4): sums that meet one h, which is read once. */
using SpectralMultiplyAddMany = void (*) (float* const* acc, const float* const* x, const float* h, int count, int spectra) noexcept;

/** acc += x1 times h1, then acc += x2 times h2: two terms of one sum, which is read and written
    once; the same values as two calls of add. */
using SpectralMultiplyAddTwo = void (*) (float* acc, const float* x1, const float* h1, const float* x2, const float* h2, int spectra) noexcept;

struct SpectralKernels
{
    SpectralMultiplyAdd add;
    SpectralMultiplyAdd subtract;
    SpectralMultiplyAddPair addPair;
    SpectralMultiplyAddMany addMany;
    SpectralMultiplyAddTwo addTwo;
};

/** The kernels for one instruction set; only call those of a supported one. */
const SpectralKernels& spectralKernels (SpectralKernel kernel) noexcept;

/** The widest supported kernel, decided once by CPUID. */
SpectralKernel bestSpectralKernel() noexcept;
} // namespace rev::detail
