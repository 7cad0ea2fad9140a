/*
 * Multiplies the spectra of both inputs at a size that holds their whole convolution, then keeps
 * the values asked for.
 */
#include "rooms/LinearConvolution.h"

#include "rooms/library/detail/DoubleFft.h"

#include <algorithm>

namespace rev
{
std::vector<double> linearConvolution (const std::vector<double>& x, const std::vector<double>& h, std::size_t length)
{
    std::vector<double> out (length, 0.0);
    // Values before `length` depend only on the first `length` values of each input.
    const auto nx = std::min (x.size(), length);
    const auto nh = std::min (h.size(), length);
    // Past here both counts are at least 1, so the unsigned nx + nh - 1 cannot wrap.
    if (nx == 0 || nh == 0)
        return out;

    // Inputs of 3 and 4 values convolve to 6, which a transform of 8 holds without folding.
    const auto size = detail::nextPowerOfTwo (nx + nh - 1);
    auto spectrum = detail::realForward (x.data(), nx, size);
    const auto kernel = detail::realForward (h.data(), nh, size);
    for (std::size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= kernel[k];
    const auto full = detail::realInverse (spectrum, size);
    std::copy_n (full.begin(), std::min (length, nx + nh - 1), out.begin());
    return out;
}
} // namespace rev
