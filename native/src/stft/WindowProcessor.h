#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace rvb
{
/** Something that turns network windows into window outputs: the window plans cut a signal into
    windows, hand them over through `fill` and join what comes back through `accumulate`.
    Used by the engine's main thread only. */
class WindowProcessor
{
public:
    /** Writes a window's `chunk` input samples of each channel. */
    using Fill = std::function<void (int64_t window, float* left, float* right)>;
    /** Takes a finished window's outputs: per estimator 2 * chunk floats, left then right. */
    using Accumulate = std::function<void (int64_t window, const std::vector<std::vector<float>>& outputs)>;

    virtual ~WindowProcessor() = default;

    virtual int32_t chunk() const = 0;
    virtual int32_t estimators() const = 0;

    /** Runs windows 0 to count - 1 and delivers each one's outputs exactly once, in increasing
        window order. Failures, also those of the callbacks, pass to the caller. */
    virtual void runBatches (int64_t count, const Fill& fill, const Accumulate& accumulate) = 0;

    /** Wall time per window of the last whole-signal operation. */
    double secondsPerWindow() const { return lastSecondsPerWindow; }
    void setSecondsPerWindow (double seconds) { lastSecondsPerWindow = seconds; }

private:
    double lastSecondsPerWindow = 0.0;
};
} // namespace rvb
