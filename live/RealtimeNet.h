#pragma once

#include <memory>
#include <string>

namespace rvb
{
class ModelFile;

/** The realtime band-split network of Live mode as one object: bind a model, reset, set the
    strength position, push stereo samples at the network's rate (44.1 kHz) and pull the dry
    estimate, sample-aligned with the input and delayed by the framing (at most latency() - 1
    samples behind the newest input). Its heavy sections run on its own worker pool.

    Thread contract: one thread at a time calls every operation (the de-reverb thread, an offline
    block on the audio thread, or the message thread while it binds a model with the de-reverb
    thread stopped); load and reset allocate, the streaming operations do not in steady state. */
class RealtimeNet
{
public:
    struct Impl;
    struct Linear;
    struct Layer;
    struct TimeCache;

    RealtimeNet();
    ~RealtimeNet();

    RealtimeNet (const RealtimeNet&) = delete;
    RealtimeNet& operator= (const RealtimeNet&) = delete;

    /** Takes the model and binds it with the process's kernel set; throws std::runtime_error (or
        std::invalid_argument, std::out_of_range for unreadable numbers) with the failure's text.
        After a failure no hop may run until a later load succeeds. */
    void load (std::unique_ptr<ModelFile> model);

    /** The same with a given kernel set (benchmarks and tests compare the two sets in one run);
        AVX2 falls back to portable on a processor without it. */
    void load (std::unique_ptr<ModelFile> model, int kernelSet);

    void reset();
    void setStrength (float position);

    /** Appends count samples per channel (right null: left for both) and runs every frame that
        became complete. */
    void processHop (const float* left, const float* right, int count);
    int pullOutput (float* left, float* right, int maximumCount);
    int queuedOutput() const;

    /** (look-ahead + 2) x hop + FFT size / 2: 8192 with the default model. */
    int latency() const;
    int hopSize() const;
    int fftSize() const;
    int lookAheadFrames() const;
    int kernelSet() const;

    int threadCount() const;
    void setThreadCount (int threads);
    void pinCurrentThread();

    bool hasStrength (const std::string& name) const;
    float strengthPosition (const std::string& name) const;

    /** One frame step on its own: a spectrum of four planes of FFT size / 2 + 1 floats in (left
        real, left imaginary, right real, right imaginary), the filtered spectrum of the frame
        look-ahead frames earlier out. For tests and benchmarks; it advances the frame state. */
    void stepFrame (const float* inputSpectrum, float* outputSpectrum);
    int binCount() const;

    /** Identity of the packed layer weights in use (null when none): equal for two networks that
        share one packed copy. */
    const void* packedWeightsIdentity() const;

private:
    std::unique_ptr<Impl> impl;
};
} // namespace rvb
