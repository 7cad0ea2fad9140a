#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace rev
{
/** A ring of multi-channel float samples that hands audio from one thread to another without a
    lock (juce::AbstractFifo's atomic counts): the audio thread writes a block and a worker polls
    for it, or a worker fills ahead and the audio thread takes what is ready.

    Threads: one producer calls write; one consumer calls read and discard; numReady and freeSpace
    from either. reset only while neither side uses the ring. Nothing allocates after construction. */
class SampleRing
{
public:
    SampleRing (int numChannels, int capacitySamples)
        : fifo (capacitySamples + 1)
        , buffer (std::max (numChannels, 1), capacitySamples + 1)
    {
    }

    int numChannels() const noexcept { return buffer.getNumChannels(); }
    int capacity() const noexcept { return fifo.getTotalSize() - 1; }
    int numReady() const noexcept { return fifo.getNumReady(); }
    int freeSpace() const noexcept { return fifo.getFreeSpace(); }

    /** Producer: all count samples of each channel, or nothing (false) when they don't fit. A
        missing source channel repeats the last one given. */
    bool write (const float* const* channels, int numSourceChannels, int count) noexcept
    {
        if (count <= 0)
            return true;
        if (numSourceChannels <= 0 || fifo.getFreeSpace() < count)
            return false;
        const auto scope = fifo.write (count);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* from = channels[std::min (c, numSourceChannels - 1)];
            if (scope.blockSize1 > 0)
                buffer.copyFrom (c, scope.startIndex1, from, scope.blockSize1);
            if (scope.blockSize2 > 0)
                buffer.copyFrom (c, scope.startIndex2, from + scope.blockSize1, scope.blockSize2);
        }
        return true;
    }

    /** Consumer: up to count samples into dest[c] + offset (a null channel is skipped, channels
        beyond the ring's are cleared); returns how many it took. */
    int read (float* const* dest, int numDestChannels, int offset, int count) noexcept
    {
        const int n = std::min (count, fifo.getNumReady());
        if (n <= 0)
            return 0;
        const auto scope = fifo.read (n);
        for (int c = 0; c < numDestChannels; ++c)
        {
            float* to = dest[c];
            if (to == nullptr)
                continue;
            to += offset;
            if (c >= buffer.getNumChannels())
            {
                juce::FloatVectorOperations::clear (to, n);
                continue;
            }
            if (scope.blockSize1 > 0)
                juce::FloatVectorOperations::copy (to, buffer.getReadPointer (c, scope.startIndex1), scope.blockSize1);
            if (scope.blockSize2 > 0)
                juce::FloatVectorOperations::copy (to + scope.blockSize1, buffer.getReadPointer (c, scope.startIndex2), scope.blockSize2);
        }
        return n;
    }

    /** Consumer: drops up to count of the oldest samples; returns how many it dropped. */
    int discard (int count) noexcept
    {
        const int n = std::min (count, fifo.getNumReady());
        if (n > 0)
            fifo.finishedRead (n);
        return std::max (n, 0);
    }

    void reset() noexcept { fifo.reset(); }

private:
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer;
};
} // namespace rev
