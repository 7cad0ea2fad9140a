#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace rev
{
/** The real-time de-reverb of Live mode.

    So far it has no network: loadModel fails with the Live model's error, and process passes its
    input straight to both output pairs with no latency. Threads: loadModel and prepare on the
    message thread while the audio thread does not use it; process on the audio thread, without
    allocation. */
class RealtimeDereverb
{
public:
    RealtimeDereverb();
    ~RealtimeDereverb();

    RealtimeDereverb (const RealtimeDereverb&) = delete;
    RealtimeDereverb& operator= (const RealtimeDereverb&) = delete;

    /** False with a user-facing text ending in its error code when the model can't be loaded. */
    bool loadModel (juce::String& failureText);

    void prepare (double sampleRate, int blockSize);

    /** Stops the worker (waiting up to timeoutMs) and clears the prepared flag. */
    void release (int timeoutMs);

    void process (const float* inLeft, const float* inRight, int count, float* originalLeft, float* originalRight,
                  float* dryLeft, float* dryRight, bool nonRealtime) noexcept;

    bool loaded = false;
    std::atomic<bool> prepared{ false };
    bool hasXHigh = false;
    std::atomic<float> strengthAmount{ 0.0f };
    /** Samples. */
    int latency = 0;
    std::atomic<std::int32_t> shortBlocks{ 0 };
    std::atomic<bool> resyncRequest{ false };
    std::atomic<bool> tuning{ false };
    int tuningOutcome = 0;
    int threadCount = 0;
    int tuningMs = 0;
    std::int64_t slowHops = 0;
    std::int64_t slowHopMicroseconds = 0;
    std::int64_t blocks = 0;
};
} // namespace rev
