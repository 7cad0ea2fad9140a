#pragma once

#include <memory>

namespace rvb
{
/** The realtime network's real FFT of one size: pocketfft's real plan, in place, in its
    half-complex order (r0, r1, i1, ..., r(N/2)), with results identical to the plan's own. The
    plan's work arrays come from a buffer this object owns, which the constructor sizes by running
    each direction once, so later transforms touch no heap.

    Threads: made and destroyed off the hop thread; one transform at a time. */
class RealtimeFft
{
public:
    /** size: 1 or more samples. */
    explicit RealtimeFft (int size);
    ~RealtimeFft();

    RealtimeFft (const RealtimeFft&) = delete;
    RealtimeFft& operator= (const RealtimeFft&) = delete;

    /** The forward transform (negative exponent) of size() samples, scaled by scale. */
    void forward (float* data, float scale);

    /** The inverse transform of size() half-complex values, scaled by scale. */
    void inverse (float* data, float scale);

private:
    struct Plan;
    std::unique_ptr<Plan> plan;

    void run (float* data, float scale, bool isForward);
};
} // namespace rvb
