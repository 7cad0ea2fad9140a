#pragma once

#include <memory>
#include <vector>

namespace rvb
{
/** A real FFT of a fixed power-of-two size with JUCE's scaling contract: the forward transform
    gives the N/2 + 1 non-negative-frequency bins unscaled, the inverse takes them and scales by
    1/N.

    The plan is made once by the constructor (which allocates); forward and inverse never
    allocate, lock or call the system, so they may run on the audio thread. Their scratch lives
    on the caller's stack (twice the transform size in floats, rounded up to 1024, 8192 or 16384
    floats; four times that for the transforms of several lanes). Each call is independent: one
    object may be used from several threads at once. */
class RealFft
{
public:
    static constexpr int maxSize = 16384;

    /** size: a power of two from 2 to maxSize. */
    explicit RealFft (int size);
    ~RealFft();

    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }

    /** in: size() samples; re, im: size() / 2 + 1 bins each (im of bins 0 and N/2 is 0). */
    void forward (const float* in, float* re, float* im) const noexcept;

    /** re, im: size() / 2 + 1 bins (the imaginary parts of bins 0 and N/2 are ignored);
        out: size() samples, scaled by 1 / size(). */
    void inverse (const float* re, const float* im, float* out) const noexcept;

    /** Up to four transforms at once, for little more than the time of one: lane l transforms
        in[l] into re[l] and im[l]. Above 1024 points they take up to 512 KiB of stack: for a
        thread with a full-sized stack, never the audio thread. */
    void forward (int lanes, const float* const* in, float* const* re, float* const* im) const noexcept;

    /** Up to four inverse transforms at once, scaled by 1 / size(); the stack as forward's. */
    void inverse (int lanes, const float* const* re, const float* const* im, float* const* out) const noexcept;

private:
    struct Plan;
    int n;
    std::unique_ptr<Plan> plan;
};
} // namespace rvb
