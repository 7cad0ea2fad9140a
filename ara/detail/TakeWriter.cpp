/*
 * Moves audio from the ring to the file in chunks of up to 8192 samples. A time slice writes one
 * chunk and asks to run again at once, or after 5 ms when it found the ring empty.
 */
#include "ara/detail/TakeWriter.h"

namespace rev::detail
{
namespace
{
constexpr int pollMs = 5;
constexpr int chunkSamples = 8192;
} // namespace

TakeWriter::TakeWriter (std::unique_ptr<juce::AudioFormatWriter> w, juce::TimeSliceThread& t, int bufferSamples)
    : writer (std::move (w))
    , thread (t)
    , ring (2, juce::jmax (bufferSamples, chunkSamples))
    , chunk (2, chunkSamples)
{
    // Comes last, since the thread may call useTimeSlice at once and needs the ring and chunk
    // ready.
    thread.addTimeSliceClient (this);
}

TakeWriter::~TakeWriter()
{
    // Once removed, the capture thread no longer runs this client; the rest is written here.
    thread.removeTimeSliceClient (this);
    while (writeReady())
    {
    }
    writer.reset();
}

bool TakeWriter::write (const float* const* channels, int count) noexcept
{
    return ring.write (channels, 2, count);
}

int TakeWriter::useTimeSlice()
{
    return writeReady() ? 0 : pollMs;
}

bool TakeWriter::writeReady()
{
    float* channels[2] = { chunk.getWritePointer (0), chunk.getWritePointer (1) };
    const int n = ring.read (channels, 2, 0, chunk.getNumSamples());
    if (n <= 0)
        return false;
    writer->writeFromAudioSampleBuffer (chunk, 0, n);
    return true;
}
} // namespace rev::detail
