#pragma once

#include "native/src/stft/Stft.h"
#include "native/src/stft/WindowNetwork.h"
#include "native/src/stft/WindowProcessor.h"

#include <complex>
#include <cstdint>
#include <map>
#include <vector>

namespace rvb
{
/** Runs windows of a whole-signal operation through a network in double-buffered batches: level
    normalisation, STFT and features on the CPU while the device computes the previous batch,
    then masks, inverse STFT and delivery in window order. Silent windows of a de-reverb
    network are passed through without the device. One per network runner, used by the engine's
    main thread only. */
class WindowBatcher : public WindowProcessor
{
public:
    /** Peaks below this make a de-reverb window silent. */
    static constexpr float kSilentPeak = 1.0e-4f;

    /** Throws std::logic_error for a network whose window is not a whole number of hops. */
    explicit WindowBatcher (WindowNetwork& network);

    /** Every window from 0 to count - 1 goes through the network; each is delivered exactly once,
        in increasing order. A failure (also one thrown by a callback) waits for a running
        computation and then passes; nothing is delivered after it. */
    void runBatches (int64_t count, const Fill& fill, const Accumulate& accumulate) override;

    /** Windows passed through as silent over the batcher's life. */
    int64_t silentWindows() const { return silentCount; }

    int32_t chunk() const override { return network.chunk(); }
    int32_t estimators() const override { return network.estimators(); }
    int32_t frames() const { return frameCount; }
    Stft& stft() { return transform; }

private:
    struct WindowRecord
    {
        std::vector<float> left, right;
        std::vector<std::complex<float>> leftSpectrum, rightSpectrum;
        float scale = 1.0f;
    };

    struct Slot
    {
        std::vector<int64_t> windows;
        std::vector<WindowRecord> records;
    };

    struct Pending
    {
        bool silent = false;
        std::vector<std::vector<float>> outputs; // empty for a silent window: refilled on delivery
    };

    bool fillBatch (Slot& slot);
    void computeFeatures (Slot& slot);
    void applyMasks (Slot& slot);
    void deliver (const Accumulate& accumulate);

    WindowNetwork& network;
    Stft transform;
    int32_t frameCount = 0;
    int64_t silentCount = 0;

    // State of the running operation.
    const Fill* fillWindow = nullptr;
    int64_t windowCount = 0, nextToTake = 0, nextToDeliver = 0;
    std::map<int64_t, Pending> pending;
    std::vector<std::complex<float>> maskedLeft, maskedRight;
    std::vector<std::vector<float>> silentOutputs;
};
} // namespace rvb
