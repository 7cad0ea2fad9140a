#pragma once

#include "core/realtime/SampleRing.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace rev::detail
{
/** Writes a take to its file from the audio thread without a lock: write copies the block into a
    ring, and the capture thread, polling on a time slice of its own, writes what is ready to the
    file. Nothing wakes the thread (waking takes a lock); it looks again every few milliseconds.

    Threads: made and destroyed on the message thread while the capture thread runs (destruction
    writes out what is still in the ring and closes the file); write on one thread at a time, the
    audio thread's or the host's offline render thread. */
class TakeWriter final : private juce::TimeSliceClient
{
public:
    TakeWriter (std::unique_ptr<juce::AudioFormatWriter> writer, juce::TimeSliceThread& thread, int bufferSamples);
    ~TakeWriter() override;

    TakeWriter (const TakeWriter&) = delete;
    TakeWriter& operator= (const TakeWriter&) = delete;

    /** All count samples of two channels, or false when the ring has no room for them. */
    bool write (const float* const* channels, int count) noexcept;

private:
    int useTimeSlice() override;
    /** Writes what the ring holds; false when it held nothing. */
    bool writeReady();

    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::TimeSliceThread& thread;
    SampleRing ring;
    juce::AudioBuffer<float> chunk; // the capture thread's
};
} // namespace rev::detail
