#pragma once

#include "core/realtime/SampleRing.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace rev::detail
{
/** Reads a source ahead on a worker's time slice into a lock-free ring, so the audio thread reads
    host audio without a lock or a wait. A read that finds its samples ready copies them; any other
    gives silence and false, and a read that jumped (back, or further ahead than half the ring)
    asks the worker to start again there. Nothing wakes the worker; it polls.

    Threads: made and destroyed off the audio thread, while the worker thread runs. read and
    setReadTimeout on one consumer thread at a time (the audio thread, or the host's offline render
    thread, which may wait up to the read timeout for its samples). The worker alone reads the
    source. */
class ReadAheadReader final : public juce::AudioFormatReader, private juce::TimeSliceClient
{
public:
    ReadAheadReader (std::unique_ptr<juce::AudioFormatReader> source, juce::TimeSliceThread& thread, int samplesAhead);
    ~ReadAheadReader() override;

    /** How long a read may wait for its samples; 0 never waits. */
    void setReadTimeout (int milliseconds) noexcept { timeoutMs.store (milliseconds, std::memory_order_relaxed); }

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;

private:
    int useTimeSlice() override;
    bool takeReady (float* const* dest, int numDestChannels, int offset, std::int64_t from, int count) noexcept;
    void askFor (std::int64_t from) noexcept;
    bool failedWithin (std::int64_t from, int count) const noexcept;

    std::unique_ptr<juce::AudioFormatReader> source;
    juce::TimeSliceThread& thread;
    SampleRing ring;
    juce::AudioBuffer<float> chunk; // the worker's
    std::atomic<int> timeoutMs{ 0 };

    // A new start: the consumer writes askedPosition, then bumps asked, and leaves the ring alone
    // until the worker, having emptied it and moved there, stores the same number in granted.
    std::atomic<std::int64_t> askedPosition{ 0 };
    std::atomic<std::uint32_t> asked{ 0 };
    std::atomic<std::uint32_t> granted{ 0 };
    std::int64_t readPosition = 0; // the consumer's: the ring's oldest sample, once granted
    std::int64_t fillPosition = 0; // the worker's: the next sample it reads from the source
    std::uint32_t lastGranted = 0; // the worker's
    // The last range whose source read failed (the worker writes, the consumer reads).
    std::atomic<std::int64_t> failedFrom{ -1 };
    std::atomic<std::int64_t> failedTo{ -1 };
};
} // namespace rev::detail
