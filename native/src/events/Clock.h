#pragma once

namespace rvb
{
/** Seconds of the monotonic high-resolution clock; every engine time is a difference of two
    readings. */
double monotonicSeconds();
} // namespace rvb
