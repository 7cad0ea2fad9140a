/*
 * Reads a host audio source as float samples for JUCE. The constructor records the source's sizes
 * and content generation, and each host read compares that generation with the shared access
 * record under its lock. readSamples first trims the request to the source's range, then lets the
 * host write straight into the caller's buffers, with scratch memory for channels the caller
 * doesn't want.
 */
#include "platform/ara/ARAAudioSourceReader.h"

#include "platform/ara/detail/SampleAccess.h"

namespace rev::ara
{
ARAAudioSourceReader::ARAAudioSourceReader (AudioSource& source)
    : juce::AudioFormatReader (nullptr, "ARAAudioSourceReader")
    , access (source.access)
{
    // Generation and sizes are taken under one lock, so they describe the same state of the
    // content.
    const std::lock_guard<std::mutex> guard (access->lock);
    generation = access->contentGeneration;
    sampleRate = source.getSampleRate();
    lengthInSamples = source.getSampleCount();
    sourceChannels = juce::jmax (0, source.getChannelCount());
    numChannels = static_cast<unsigned int> (sourceChannels);
    bitsPerSample = 32;
    usesFloatingPointData = true;
    channelPointers.allocate (static_cast<size_t> (juce::jmax (1, sourceChannels)), true);
}

bool ARAAudioSourceReader::isValid() const
{
    // Access being switched off doesn't count here: such a reader is still valid, though its reads
    // fail for now.
    const std::lock_guard<std::mutex> guard (access->lock);
    return access->isAlive && access->contentGeneration == generation;
}

bool ARAAudioSourceReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                        juce::int64 startSampleInFile, int numSamples)
{
    auto clear = [&]
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                juce::FloatVectorOperations::clear (reinterpret_cast<float*> (destChannels[c] + startOffsetInDestBuffer), numSamples);
    };
    if (numSamples <= 0)
        return true;
    // Only the part inside the source goes to the host; the rest reads as silence.
    const auto first = juce::jmax<juce::int64> (0, startSampleInFile);
    // For a source of 1000 samples, a read of 300 from -100 gives first = 0 and last = 200. All
    // 300 are cleared, then 200 are read from sample 0, 100 further into the buffer.
    const auto last = juce::jmin<juce::int64> (lengthInSamples, startSampleInFile + numSamples);
    if (first > startSampleInFile || last < startSampleInFile + numSamples)
    {
        clear();
        if (last <= first)
            return true;
        const auto skip = static_cast<int> (first - startSampleInFile);
        // The trimmed range lies inside the source, so this recurses only once. It must happen
        // before the lock below is taken, because std::mutex can't be locked again by the same
        // thread.
        return readSamples (destChannels, numDestChannels, startOffsetInDestBuffer + skip, first, static_cast<int> (last - first));
    }

    // Held through the host call too, so the state checked here can't change under the lock while
    // samples are being written.
    const std::lock_guard<std::mutex> guard (access->lock);
    const bool usable = access->isAlive && access->contentGeneration == generation && access->isEnabled
                        && access->host != nullptr && sourceChannels > 0;
    if (!usable)
    {
        clear();
        return false;
    }
    // The host fills every channel of the source; channels the caller has no room for go to a
    // channel it does have, and are then overwritten by the real one.
    float* fallback = nullptr;
    for (int c = 0; c < numDestChannels && fallback == nullptr; ++c)
        if (destChannels[c] != nullptr)
            fallback = reinterpret_cast<float*> (destChannels[c] + startOffsetInDestBuffer);
    if (fallback == nullptr)
        return true;
    // Unwanted channels share this one buffer and overwrite each other. Repeated resizes ask for
    // the same size, so pointers already handed out stay valid.
    std::vector<float> scratch;
    for (int c = 0; c < sourceChannels; ++c)
    {
        const bool hasDest = c < numDestChannels && destChannels[c] != nullptr;
        channelPointers[c] = hasDest ? reinterpret_cast<float*> (destChannels[c] + startOffsetInDestBuffer) : nullptr;
    }
    for (int c = 0; c < sourceChannels; ++c)
    {
        if (channelPointers[c] == nullptr)
        {
            scratch.resize (static_cast<size_t> (numSamples));
            channelPointers[c] = scratch.data();
        }
    }
    // The host may have written part of the samples before failing, hence the clear.
    if (!access->host->readAudioSamples (startSampleInFile, numSamples, channelPointers.get(), sourceChannels))
    {
        clear();
        return false;
    }
    // Extra destination channels repeat the source's last channel: a mono source read into two
    // channels fills both. The pointer table also works when that last channel went to scratch.
    for (int c = sourceChannels; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
            juce::FloatVectorOperations::copy (reinterpret_cast<float*> (destChannels[c] + startOffsetInDestBuffer),
                                               channelPointers[sourceChannels - 1], numSamples);
    return true;
}
} // namespace rev::ara
