#pragma once

#include "native/src/net/NetRunner.h"

#include <memory>
#include <string>

namespace rvb
{
/** The engine's handle on one network on one compute device: the runner and its windowing
    settings. Made once per model and run, on the engine's main thread. */
class Demixer
{
public:
    struct Join
    {
        int step = 0; // 0: no join
        int fade = 0;
    };

    /** Sets the network up (NetRunner::init) and reads the model's window group (key 11) and
        overlap (key 10). The model's weights may be released as soon as this returns. */
    Demixer (ModelFile& model, int deviceCode, int batch);

    /** Fixed-overlap windows, n per window length, and no join; nothing when n is 0 or less. */
    void setOverlap (int n);
    /** Joined windows; "bad window join" unless both are above 0 and fit the window length. */
    void setJoin (int step, int fade);
    void setPosition (float position) { net.setPosition (position); }

    int chunk() const { return net.chunk(); }
    bool isConditioned() const { return net.isConditioned(); }
    std::string deviceName() const { return net.backendName(); }
    std::string adapter() const { return net.adapter(); }
    double secondsPerWindow() const { return net.secondsPerWindow(); }
    int64_t silentWindows() const { return net.silentWindows(); }

    int group() const { return windowGroup; }
    int overlap() const { return windowOverlap; }
    const Join& join() const { return windowJoin; }

    NetRunner& runner() { return net; }
    const NetRunner& runner() const { return net; }

private:
    NetRunner net;
    int windowGroup = 4;
    int windowOverlap = 4;
    Join windowJoin;
};
} // namespace rvb
