#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace rev::detail
{
/** The non-negative-frequency bins of a real transform of size N: N / 2 + 1 values. */
using Spectrum = std::vector<std::complex<double>>;

/** The forward real transform of size `size` (any length) of `count` samples zero-padded (or cut)
    to that size, unscaled. Allocates; any thread. */
Spectrum realForward (const double* samples, size_t count, size_t size);

/** The inverse of realForward: `size` samples from size / 2 + 1 bins, scaled by 1 / size. */
std::vector<double> realInverse (const Spectrum& bins, size_t size);

/** The smallest power of two that is at least n (1 for n of 0). */
size_t nextPowerOfTwo (size_t n);
} // namespace rev::detail
