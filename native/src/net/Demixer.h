#pragma once

#include "native/src/net/NetRunner.h"
#include "native/src/stft/WindowBatcher.h"
#include "native/src/stft/WindowPlans.h"

#include <memory>
#include <string>
#include <vector>

namespace rvb
{
/** The engine's handle on one network on one compute device: the runner, its window loop and
    the windowing settings, with the whole-signal operations. Made once per model and run, and
    used on the engine's main thread. */
class Demixer
{
public:
    /** Sets the network up (NetRunner::init; batch 0 means 1) and reads the model's window group
        (key 11, default 4) and overlap (key 10, default 4). The model's weights may be released
        as soon as this returns. */
    Demixer (ModelFile& model, int deviceCode, int batch);

    /** Fixed-overlap windows, n per window length, and no join; nothing when n is 0 or less.
        An n above the window length, or a model window group below 1, fails at once. */
    void setOverlap (int n);
    /** Joined windows; "bad window join" unless both are above 0 and fit the window length. */
    void setJoin (int step, int fade);
    void setPosition (float position) { net.setPosition (position); }

    /** One stereo signal per estimator, of the signal's length: fixed overlap without a join,
        else joined windows. Progress is called after each window; false ends it with "cancelled". */
    std::vector<Stereo> demix (const Stereo& signal, const WindowProgress& progress);
    /** Joined windows over the units only; "demixUnits needs a join" without a join. */
    std::vector<Stereo> demixUnits (const Stereo& signal, const std::vector<WindowUnit>& units, const WindowProgress& progress);
    /** The windows that demix would run for a signal of `length` samples. */
    int64_t windowCount (int64_t length) const;

    int chunk() const { return net.chunk(); }
    int estimators() const { return net.estimators(); }
    bool isConditioned() const { return net.isConditioned(); }
    bool isGpu() const { return net.isGpu(); }
    std::string deviceName() const { return net.backendName(); }
    std::string adapter() const { return net.adapter(); }
    double secondsPerWindow() const { return batcher->secondsPerWindow(); }
    int64_t silentWindows() const { return batcher->silentWindows(); }

    int group() const { return windowGroup; }
    int overlap() const { return windowOverlap; }
    const WindowJoin& join() const { return windowJoin; }

    NetRunner& runner() { return net; }
    const NetRunner& runner() const { return net; }

private:
    NetRunner net;
    std::unique_ptr<WindowBatcher> batcher;
    int windowGroup = 4;
    int windowOverlap = 4;
    WindowJoin windowJoin;
};
} // namespace rvb
