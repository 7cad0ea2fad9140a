/*
 * Passes samples from a polling worker to a consumer through a ring. readSamples retries takeReady
 * until it succeeds or the timeout ends, while useTimeSlice fills the ring chunk by chunk. A jump
 * goes through askFor, and the two counters asked and granted then decide which side may touch the
 * ring.
 */
#include "ara/detail/ReadAheadReader.h"

namespace rev::detail
{
namespace
{
constexpr int chunkSamples = 8192;
constexpr int fullPollMs = 5;
constexpr int idlePollMs = 20;
} // namespace

// The base class is built first, so reader is still valid for getFormatName. The ring holds at
// least two chunks, and a source with no channels still gets one.
ReadAheadReader::ReadAheadReader (std::unique_ptr<juce::AudioFormatReader> reader, juce::TimeSliceThread& t, int samplesAhead)
    : juce::AudioFormatReader (nullptr, reader->getFormatName())
    , source (std::move (reader))
    , thread (t)
    , ring (static_cast<int> (juce::jmax (source->numChannels, 1u)), juce::jmax (samplesAhead, 2 * chunkSamples))
    , chunk (static_cast<int> (juce::jmax (source->numChannels, 1u)), chunkSamples)
{
    sampleRate = source->sampleRate;
    lengthInSamples = source->lengthInSamples;
    numChannels = source->numChannels;
    metadataValues = source->metadataValues;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    // Registered last, because the worker may call useTimeSlice as soon as this is done.
    thread.addTimeSliceClient (this);
}

ReadAheadReader::~ReadAheadReader()
{
    // Returns after a running slice has finished, so the worker is out before the members go.
    thread.removeTimeSliceClient (this);
}

bool ReadAheadReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    // Silences what lies past the end and shortens numSamples to the rest, so a read wholly past
    // the end succeeds with silence.
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                       lengthInSamples);
    if (numSamples <= 0)
        return true;
    auto* const* dest = reinterpret_cast<float* const*> (destSamples);
    const int timeout = timeoutMs.load (std::memory_order_relaxed);
    const auto started = juce::Time::getMillisecondCounter();
    while (!takeReady (dest, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples))
    {
        if (timeout <= 0 || juce::Time::getMillisecondCounter() - started >= static_cast<juce::uint32> (timeout))
        {
            for (int c = 0; c < numDestChannels; ++c)
                if (dest[c] != nullptr)
                    juce::FloatVectorOperations::clear (dest[c] + startOffsetInDestBuffer, numSamples);
            return false;
        }
        juce::Thread::yield();
    }
    return !failedWithin (startSampleInFile, numSamples);
}

bool ReadAheadReader::takeReady (float* const* dest, int numDestChannels, int offset, std::int64_t from, int count) noexcept
{
    // With a capacity of 16384 the limit is 8192: from position 1000, a read at 9192 discards its
    // way forward and one at 9193 asks for a move.
    const auto jumpLimit = static_cast<std::int64_t> (ring.capacity() / 2);
    if (granted.load (std::memory_order_acquire) != asked.load (std::memory_order_relaxed))
    {
        // Still moving: ask again only for a start the move will not reach.
        const auto target = askedPosition.load (std::memory_order_relaxed);
        if (from < target || from - target > jumpLimit)
            askFor (from);
        return false;
    }
    if (from < readPosition || from - readPosition > jumpLimit)
    {
        askFor (from);
        return false;
    }
    // The ring may hold fewer samples than the gap. The position then stops short of from, and a
    // later call discards the rest.
    readPosition += ring.discard (static_cast<int> (from - readPosition));
    if (readPosition != from || ring.numReady() < count)
        return false;
    readPosition += ring.read (dest, numDestChannels, offset, count);
    return true;
}

void ReadAheadReader::askFor (std::int64_t from) noexcept
{
    readPosition = from;
    // The position is stored before the counter is released, so a worker that sees the new number
    // also sees its position.
    askedPosition.store (from, std::memory_order_relaxed);
    asked.fetch_add (1, std::memory_order_release);
}

bool ReadAheadReader::failedWithin (std::int64_t from, int count) const noexcept
{
    const auto a = failedFrom.load (std::memory_order_relaxed);
    const auto b = failedTo.load (std::memory_order_relaxed);
    // Both ranges exclude their end: after a failure over 8192 to 16384, a read starting at 16000
    // is hit and one starting at 16384 is not.
    return a < from + count && from < b;
}

int ReadAheadReader::useTimeSlice()
{
    const auto wanted = asked.load (std::memory_order_acquire);
    if (wanted != lastGranted)
    {
        // The consumer leaves the ring alone until it sees this grant.
        ring.reset();
        // This may already belong to a later request. granted then still differs from asked, and
        // the next slice moves again.
        fillPosition = askedPosition.load (std::memory_order_relaxed);
        lastGranted = wanted;
        granted.store (wanted, std::memory_order_release);
    }
    if (fillPosition >= lengthInSamples)
        return idlePollMs;
    const auto left = lengthInSamples - fillPosition;
    const int n = static_cast<int> (juce::jmin<std::int64_t> (juce::jmin (ring.freeSpace(), chunk.getNumSamples()), left));
    // Waits for room for 2048 samples, or for all that is left when that is less, so the source
    // isn't read in tiny pieces.
    if (n < juce::jmin<std::int64_t> (chunk.getNumSamples() / 4, left))
        return fullPollMs;
    if (!source->read (&chunk, 0, n, fillPosition, true, true))
    {
        failedFrom.store (fillPosition, std::memory_order_relaxed);
        failedTo.store (fillPosition + n, std::memory_order_relaxed);
    }
    // Written even after a failed read, so that ring positions stay in step with the source.
    ring.write (chunk.getArrayOfReadPointers(), chunk.getNumChannels(), n);
    fillPosition += n;
    return 0;
}
} // namespace rev::detail
