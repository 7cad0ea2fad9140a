#pragma once

namespace rvb
{
/** A second-order section with a0 normalised to 1. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    /** The squared magnitude of the response at a frequency (not a number where the
        denominator vanishes). */
    double powerAt (double frequency, double rate) const;
};
} // namespace rvb
