#pragma once

#include "core/Outcome.h"
#include "live/RealtimeNet.h"
#include "live/RealtimeResampler.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rev
{
/** The real-time de-reverb of Live mode. A thread of its own, "Corvane realtime de-reverb", runs
    the realtime network (at 44.1 kHz, resampling at any other host rate); the audio thread only
    writes its input into a lock-free ring and reads finished output from a second ring that was
    filled with silence ahead, so both output pairs lag the input by latencySamples(). Where the
    network has not delivered in time the input delayed by the same latency stands in.

    Each block gives two stereo pairs: the delayed input (out0, out1) and the de-reverbed signal
    (out2, out3). The thread pins itself, chooses its worker count (tune, from the performance
    profile or by measuring), then serves the input ring, polling every 1 ms when idle.

    Threads: construction, destruction, loadModel, prepare and release on the message thread,
    never while process runs; process and setRequestedPosition on the audio thread (in real-time
    mode without allocating, locking or waiting); the status readers from any thread. */
class RealtimeDereverb : private juce::Thread
{
public:
    RealtimeDereverb();
    ~RealtimeDereverb() override;

    RealtimeDereverb (const RealtimeDereverb&) = delete;
    RealtimeDereverb& operator= (const RealtimeDereverb&) = delete;

    /** Reads rt.cvm from the machine-wide models folder and binds it; a failure gives "Live
        couldn't start." with its error code and leaves no model loaded. Stops the thread. */
    Outcome loadModel();

    /** Sets the exchange up for the host rate and block size and starts the thread; without a
        model it only stops the thread. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Stops the thread (asking it, then waiting; never killing it) and clears the ready state.
        The thread ends within timeoutMs in practice; should it not, the wait goes on, because
        nothing it uses may change while it runs. */
    void release (int timeoutMs = 4000);

    void process (const float* inLeft, const float* inRight, int numSamples, float* out0, float* out1, float* out2, float* out3,
                  bool nonRealtime) noexcept;

    /** Bypass: takes the input and the network's output as process does, so the stream stays in
        step, but gives only the input delayed by exactly latencySamples() (the input itself when
        not prepared). Audio thread, under the same rules as process. */
    void processDelayed (const float* inLeft, const float* inRight, int numSamples, float* outLeft, float* outRight,
                         bool nonRealtime) noexcept;

    /** The network's position for "low", "medium", "high" or "xhigh", 1.0 when the model lacks it
        or no model is loaded. Allocates nothing: the audio thread may ask it every block. */
    float positionFor (const juce::String& strengthName) const noexcept;

    /** The same for a strength index 0..3 (low … xhigh), without touching a string. */
    float positionAt (int strengthIndex) const noexcept;

    /** The strength position the audio thread wants; applied at the next pass of the network. */
    void setRequestedPosition (float position) noexcept { requestedPosition.store (position); }

    bool isLoaded() const noexcept { return loaded.load(); }
    bool isPrepared() const noexcept { return ready.load(); }
    bool hasXHighStrength() const noexcept { return hasXHigh.load(); }
    /** Whether the thread is measuring this computer's thread count. */
    bool isTuning() const noexcept { return tuning.load(); }
    int latencySamples() const noexcept { return latency.load(); }

    /** Set when input had to be dropped, output was lost, or the output fell too far behind to
        catch up; prepare clears it. */
    bool isOverloaded() const noexcept { return overloaded.load(); }
    bool isResyncRequested() const noexcept { return isOverloaded(); }

    /** What the processor's live-health check reads. */
    struct Health
    {
        std::int64_t blocks = 0;
        std::int32_t shortBlocks = 0;
        std::int64_t slowHops = 0;
        std::int64_t slowHopMicroseconds = 0;
        std::int64_t slowestHopMicroseconds = 0;
        bool isTuning = false;
        bool isSettling = false;
        /** 0 until the thread has settled its thread count, then how: 1 stored profile, 2 measured
            and saved, 3 another process was measuring, 4 not measured or not saved. */
        int tuningOutcome = 0;
        int threadCount = 0;
        int tuningMs = 0;
    };
    Health health() const noexcept;

    /** The reason of the last failed loadModel in the model reader's or network's words (for the
        log; the user sees the sentence of the result). */
    juce::String lastLoadFailure() const { return loadFailure; }

    /** Samples waiting in the input ring (tests wait for the thread with it). */
    int queuedInputSamples() const noexcept { return inputFifo.getNumReady(); }
    bool isNetworkBusy() const noexcept { return busy.load() != 0; }

    /** Holds the hop thread off the input ring, as a stalled computer would (tests only). */
    void setHopThreadPausedForTesting (bool isPaused) noexcept { hopThreadPaused.store (isPaused); }

private:
    void run() override;
    void tune();
    void processQueued (int maxInputSamples);
    bool takeBusy (bool giveUpOnExit);
    void releaseBusy() noexcept { busy.store (0); }
    void stopHopThread (int timeoutMs);
    /** The latency's parts in host samples: the network's framing, the block margin and the
        resamplers' delay. */
    struct LatencyParts
    {
        int network = 0, block = 0, resampler = 0;
    };
    LatencyParts latencyParts (int maximumBlockSize) const;
    void prepareBuffers (int ringSize);
    /** The output debt past which the exchange is overloaded: four seconds of host samples. */
    std::int64_t debtLimit() const noexcept { return static_cast<std::int64_t> (4.0 * sampleRate); }
    void queueInput (const float* inLeft, const float* inRight, int numSamples, bool nonRealtime) noexcept;
    void payDebt (int numSamples) noexcept;
    void substitute (const float* inLeft, const float* inRight, int numSamples, int delivered, float* out0, float* out1, float* out2,
                     float* out3) noexcept;
    void countBlock (int numSamples, int delivered, bool nonRealtime) noexcept;
    void assembleOutput (int count);
    void writeOutput (const std::vector<float>* channels, int count);
    bool measureCandidates (const std::vector<int>& candidates, int& best, juce::String& measured);

    // The network and everything the hop thread uses; changed only while the thread is stopped.
    rvb::RealtimeNet net;
    std::vector<float> queuedLeft, queuedRight, resampledIn[2], history[2], netOut[2];
    std::vector<float> assembled[4], resampledOut[4];
    std::int64_t historyOffset = 0;
    RealtimeResampler inResampler, outResampler;
    float appliedPosition = -1.0f; // hop thread
    juce::String loadFailure;      // message thread
    int hostHop = 1024;

    // Set on the message thread while the thread is stopped; read by both threads.
    double sampleRate = 44100.0;
    bool resampling = false;

    // The rings, sized by prepare for the host rate: the audio thread writes input and reads
    // output, the hop thread the reverse.
    juce::AbstractFifo inputFifo{ 262144 };
    juce::AudioBuffer<float> inputBuffer;
    juce::AbstractFifo outputFifo{ 262144 };
    juce::AudioBuffer<float> outputBuffer;

    // Audio thread only.
    juce::AudioBuffer<float> delayLine;
    int delayPos = 0;
    std::int64_t outputDebt = 0;
    std::int64_t cleanRun = 0;

    std::atomic<bool> loaded{ false }, ready{ false }, hasXHigh{ false };
    std::atomic<std::uint8_t> busy{ 0 };          // whoever runs the network holds it
    std::atomic<float> requestedPosition{ 1.0f }; // audio thread writes, hop thread reads
    std::atomic<int> latency{ 0 };                // message thread writes
    std::atomic<std::int32_t> underruns{ 0 };     // audio thread writes
    std::atomic<bool> overloaded{ false };        // audio and hop threads set, prepare clears
    std::atomic<bool> tuning{ false }, settling{ false };
    std::atomic<std::int32_t> tuningOutcome{ 0 }, tunedThreads{ 0 }, tuningMillis{ 0 };
    std::atomic<std::int64_t> slowHops{ 0 }, slowHopMicros{ 0 }, slowestHopMicros{ 0 }, realtimeBlocks{ 0 };
    std::atomic<bool> hopThreadPaused{ false };
    std::atomic<bool> hasTuned{ false };
    std::atomic<float> positions[4] = { 1.0f, 1.0f, 1.0f, 1.0f }; // low, medium, high, xhigh; set by loadModel // hop thread sets it when the tuning step has ended, prepare clears it
};
} // namespace rev
