#pragma once

#include <cstddef>
#include <vector>

namespace rev
{
/** The first `length` values of the linear convolution of x with h (values past the end of the
    full convolution are 0), computed by one double-precision real transform, so the work is
    O(N log N) in place of O(|x| |h|) and the values match the direct sum to double rounding.
    Allocates; a pure function, any thread. */
std::vector<double> linearConvolution (const std::vector<double>& x, const std::vector<double>& h, std::size_t length);
} // namespace rev
