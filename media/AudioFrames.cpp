/*
 * Reads audio from a JUCE reader into one float buffer, in blocks, up to a given number of frames.
 * The buffer grows with what has been read instead of trusting the declared length, and reading
 * ends early once the stream has nothing more to give. Samples that aren't finite are replaced by
 * zero.
 */
#include "media/AudioFrames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace rev
{
namespace
{
constexpr int blockFrames = 1 << 16;

// Exact zeros only; a NaN differs from zero and so doesn't count as silence.
bool isSilent (const juce::AudioBuffer<float>& buffer, int channels, int start, int frames)
{
    for (int channel = 0; channel < channels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, start);
        if (std::any_of (samples, samples + frames, [] (float v)
                         { return v != 0.0f; }))
            return false;
    }
    return true;
}

void zeroNonFinite (juce::AudioBuffer<float>& buffer, int channels, int start, int frames)
{
    for (int channel = 0; channel < channels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel, start);
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite (samples[i]))
                samples[i] = 0.0f;
    }
}
} // namespace

std::unique_ptr<juce::AudioBuffer<float>> readAudioFrames (juce::AudioFormatReader& reader, int channels, juce::int64 maxFrames)
{
    // AudioBuffer counts samples in int, so the limit is held to that range and the casts below
    // lose nothing.
    const auto limit = std::min ({ maxFrames, reader.lengthInSamples, static_cast<juce::int64> (std::numeric_limits<int>::max()) });
    // Channels asked for beyond those in the file stay at the zeros the buffer is cleared to.
    const int fromFile = std::min (channels, static_cast<int> (reader.numChannels));
    if (limit <= 0 || fromFile < 1)
        return nullptr;

    auto buffer = std::make_unique<juce::AudioBuffer<float>> (channels, static_cast<int> (std::min<juce::int64> (limit, blockFrames)));
    buffer->clear();
    std::vector<float*> at (static_cast<size_t> (fromFile));
    int done = 0;
    while (done < limit)
    {
        const int frames = static_cast<int> (std::min<juce::int64> (blockFrames, limit - done));
        // Grows to twice the need, held to the limit: 131072 frames needed make room for 262144.
        // The two flags keep the samples read so far and clear the new space, which the channels
        // missing from the file rely on.
        if (done + frames > buffer->getNumSamples())
            buffer->setSize (channels, static_cast<int> (std::min<juce::int64> (limit, 2 * static_cast<juce::int64> (done + frames))), true, true);
        for (int channel = 0; channel < fromFile; ++channel)
            at[static_cast<size_t> (channel)] = buffer->getWritePointer (channel, done);
        auto* stream = reader.input;
        // Taken before the read to tell real silence from a declared length the data doesn't
        // reach. A later block is dropped when the stream was already at its end, the read didn't
        // move it and the block is all zeros.
        const bool wasExhausted = stream != nullptr && stream->isExhausted();
        const auto position = stream != nullptr ? stream->getPosition() : 0;
        // A failed read discards the earlier blocks too; the caller gets null and no partial
        // buffer.
        if (!reader.read (at.data(), fromFile, done, frames))
            return nullptr;
        // The first block is kept whole: a reader may have taken all its bytes while opening.
        if (done > 0 && wasExhausted && stream->getPosition() == position && isSilent (*buffer, fromFile, done, frames))
            break;
        // Runs after the silence check, because a block of NaNs turned into zeros first would look
        // like the end of the data.
        zeroNonFinite (*buffer, fromFile, done, frames);
        done += frames;
    }
    if (done == 0)
        return nullptr;
    // Cuts off the room left by the doubling or by an early end, so the buffer's length is the
    // number of frames read.
    if (done < buffer->getNumSamples())
        buffer->setSize (channels, done, true);
    return buffer;
}
} // namespace rev
