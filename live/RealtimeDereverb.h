#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace rev
{
/** The real-time de-reverb of Live mode.

    So far it has no network: loadModel fails with the Live model's error, and process passes its
    input straight to both output pairs with no latency. Threads: loadModel and prepare on the
    message thread while the audio thread does not use it; process and setStrengthAmount on the
    audio thread, without allocation; the readers from any thread. */
class RealtimeDereverb
{
public:
    RealtimeDereverb();
    ~RealtimeDereverb();

    RealtimeDereverb (const RealtimeDereverb&) = delete;
    RealtimeDereverb& operator= (const RealtimeDereverb&) = delete;

    /** Loads the Live model; a failure carries a user-facing text ending in its error code. */
    juce::Result loadModel();

    /** Sets the engine up for the rate and block size, clears the resync request and the health
        figures, and marks it prepared. */
    void prepare (double sampleRate, int blockSize);

    /** Stops the worker (waiting up to timeoutMs) and clears the prepared flag. */
    void release (int timeoutMs);

    void process (const float* inLeft, const float* inRight, int count, float* originalLeft, float* originalRight,
                  float* dryLeft, float* dryRight, bool nonRealtime) noexcept;

    bool isLoaded() const noexcept { return loaded.load(); }
    bool isPrepared() const noexcept { return prepared.load(); }

    /** Whether the loaded model's strength table offers "xhigh". */
    bool hasXHighStrength() const noexcept { return hasXHigh.load(); }

    /** The delay of both output pairs behind the input. */
    int latencySamples() const noexcept { return latency.load(); }

    /** The amount of the strength that the Live path selected (audio thread). */
    void setStrengthAmount (float amount) noexcept { strengthAmount.store (amount); }
    float currentStrengthAmount() const noexcept { return strengthAmount.load(); }

    /** Set when the rings ran out of step; prepare clears it. */
    bool isResyncRequested() const noexcept { return resyncRequested.load(); }

    /** What the processor's live-health check reads. */
    struct Health
    {
        std::int64_t blocks = 0;
        std::int32_t shortBlocks = 0;
        std::int64_t slowHops = 0;
        std::int64_t slowHopMicroseconds = 0;
        bool isTuning = false;
        /** 0 until the worker has settled its thread count, then how it was settled (1..4). */
        int tuningOutcome = 0;
        int threadCount = 0;
        int tuningMs = 0;
    };
    Health health() const noexcept;

private:
    // Written by loadModel and prepare on the message thread; read from any thread.
    std::atomic<bool> loaded{ false };
    std::atomic<bool> prepared{ false };
    std::atomic<bool> hasXHigh{ false };
    std::atomic<int> latency{ 0 };

    // Written by the audio thread; read by the worker.
    std::atomic<float> strengthAmount{ 0.0f };

    // Written by the audio thread and the worker, cleared by prepare; read by the message thread.
    std::atomic<std::int32_t> shortBlocks{ 0 };
    std::atomic<bool> resyncRequested{ false };
    std::atomic<bool> tuning{ false };
    std::atomic<int> tuningOutcome{ 0 };
    std::atomic<int> threadCount{ 0 };
    std::atomic<int> tuningMs{ 0 };
    std::atomic<std::int64_t> slowHops{ 0 };
    std::atomic<std::int64_t> slowHopMicroseconds{ 0 };
    std::atomic<std::int64_t> blocks{ 0 };
};
} // namespace rev
