/*
 * Wraps pocketfft so that realInverse undoes realForward when both are given the same size;
 * nothing is kept between calls.
 */
#include "rooms/library/detail/DoubleFft.h"

#include <pocketfft_hdronly.hpp>

#include <algorithm>

namespace rev::detail
{
namespace
{
// pocketfft takes its strides in bytes, not in elements.
constexpr auto realStride = static_cast<std::ptrdiff_t> (sizeof (double));
constexpr auto complexStride = static_cast<std::ptrdiff_t> (sizeof (std::complex<double>));
} // namespace

Spectrum realForward (const double* samples, size_t count, size_t size)
{
    std::vector<double> input (size, 0.0);
    std::copy_n (samples, std::min (count, size), input.begin());
    Spectrum bins (size / 2 + 1);
    pocketfft::r2c ({ size }, { realStride }, { complexStride }, 0, pocketfft::FORWARD,
                    input.data(), bins.data(), 1.0);
    return bins;
}

std::vector<double> realInverse (const Spectrum& bins, size_t size)
{
    std::vector<double> output (size, 0.0);
    // pocketfft scales neither direction by itself, so the 1 / size is passed here. The size can't
    // be derived from the bins: 8 and 9 samples both give 5.
    pocketfft::c2r ({ size }, { complexStride }, { realStride }, 0, pocketfft::BACKWARD,
                    bins.data(), output.data(), 1.0 / static_cast<double> (size));
    return output;
}

size_t nextPowerOfTwo (size_t n)
{
    size_t power = 1;
    // For 5 this steps through 1, 2, 4 and 8.
    while (power < n)
        power <<= 1;
    return power;
}
} // namespace rev::detail
