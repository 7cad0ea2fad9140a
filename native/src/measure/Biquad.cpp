/*
 * Evaluates the section's transfer function on the unit circle, with z1 and z2 as one and two
 * samples of delay at the given frequency.
 */
#include "native/src/measure/Biquad.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace rvb
{
double Biquad::powerAt (double frequency, double rate) const
{
    const double w = 2.0 * std::numbers::pi * frequency / rate;
    const std::complex<double> z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
    const auto numerator = b0 + b1 * z1 + b2 * z2;
    const auto denominator = 1.0 + a1 * z1 + a2 * z2;
    return std::norm (numerator) / std::norm (denominator);
}
} // namespace rvb
