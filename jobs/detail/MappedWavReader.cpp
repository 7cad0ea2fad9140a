/*
 * Serves the samples of a WAV data chunk straight from a memory mapping. The constructor maps the
 * chunk and fills in the format fields JUCE reads from its base class. readSamples() silences what
 * lies past the end, then converts in place or by way of copyThenConvert(), depending on the
 * alignment found at construction. Both ways, and getSample() with its single frame, end in
 * convert(), which picks the JUCE converter for the sample type. The mapping and the fields are
 * only read after construction.
 */
#include "jobs/detail/MappedWavReader.h"

#include <algorithm>
#include <cstring>

namespace rev::detail
{
namespace
{
// The staging buffer lives on the reading thread's stack; 64 channels of 4-byte samples still
// leave 16 frames per copy.
constexpr int stagingBytes = 4096;
constexpr int maxChannelsPerCopy = 64;

/** JUCE loads 16- and 32-bit samples as whole values and 8- and 24-bit ones byte by byte. */
std::int64_t alignmentOf (int bitsPerSample)
{
    return bitsPerSample == 16 ? 2 : (bitsPerSample == 32 ? 4 : 1);
}
} // namespace

// The base class gets no stream, since the bytes come from the mapping. Frames are whole multiples
// of the sample size, so the alignment of the first sample holds for the rest: a data chunk at
// byte 44 suits 16- and 32-bit samples, one at byte 46 suits 16-bit samples but not 32-bit ones.
MappedWavReader::MappedWavReader (const platform::RegularFile& file, const WavLayout& layout)
    : juce::AudioFormatReader (nullptr, "WAV file")
    , samples (platform::mapFileRegion (file.fd(), static_cast<std::uint64_t> (layout.dataStart),
                                        static_cast<std::uint64_t> (layout.frames) * static_cast<std::uint64_t> (layout.bytesPerFrame)))
    , bytesPerFrame (layout.bytesPerFrame)
    , isAligned (layout.dataStart % alignmentOf (layout.bitsPerSample) == 0)
{
    sampleRate = layout.sampleRate;
    bitsPerSample = static_cast<unsigned int> (layout.bitsPerSample);
    lengthInSamples = layout.frames;
    numChannels = static_cast<unsigned int> (layout.channels);
    usesFloatingPointData = layout.isFloat;
}

juce::Range<juce::int64> MappedWavReader::getMappedSection() const noexcept
{
    return isMapped() ? juce::Range<juce::int64> (0, lengthInSamples) : juce::Range<juce::int64>();
}

// Checks no range: the callers first make sure that the frame lies in getMappedSection(), which is
// empty when the mapping failed.
const char* MappedWavReader::frameBytes (juce::int64 frame) const noexcept
{
    return samples.data() + frame * bytesPerFrame;
}

void MappedWavReader::touchSample (juce::int64 frame) const noexcept
{
    // The volatile access keeps the compiler from dropping a load whose value nobody uses.
    if (getMappedSection().contains (frame))
        static_cast<void> (*static_cast<const volatile char*> (frameBytes (frame)));
}

// Spreads interleaved frames of `sourceChannels` samples over one destination array per channel.
// PcmDestFormat is what integer samples become; 32-bit float samples stay float whatever it says,
// so for such a file readSamples() leaves float bits in its int arrays, as JUCE expects when
// usesFloatingPointData is set. The source must be aligned for its sample type.
template <typename PcmDestFormat, typename Target>
void MappedWavReader::convert (Target* const* dest, int destOffset, int destChannels, const void* source, int sourceChannels,
                               int frames) const noexcept
{
    using Little = juce::AudioData::LittleEndian;
    using juce::AudioData;
    switch (bitsPerSample)
    {
        case 8:
            ReadHelper<PcmDestFormat, AudioData::UInt8, Little>::read (dest, destOffset, destChannels, source, sourceChannels, frames);
            break;
        case 16:
            ReadHelper<PcmDestFormat, AudioData::Int16, Little>::read (dest, destOffset, destChannels, source, sourceChannels, frames);
            break;
        case 24:
            ReadHelper<PcmDestFormat, AudioData::Int24, Little>::read (dest, destOffset, destChannels, source, sourceChannels, frames);
            break;
        default:
            if (usesFloatingPointData)
                ReadHelper<AudioData::Float32, AudioData::Float32, Little>::read (dest, destOffset, destChannels, source, sourceChannels, frames);
            else
                ReadHelper<PcmDestFormat, AudioData::Int32, Little>::read (dest, destOffset, destChannels, source, sourceChannels, frames);
            break;
    }
}

void MappedWavReader::copyThenConvert (int* const* dest, int destOffset, int channels, const char* source, int frames) const noexcept
{
    // The alignment suits a 4-byte sample, which the mapped bytes on this path don't.
    alignas (8) char staging[stagingBytes];
    const int sampleBytes = static_cast<int> (bitsPerSample / 8);

    // Only the channels asked for are copied, a group at a time, each frame's group packed together.
    for (int first = 0; first < channels; first += maxChannelsPerCopy)
    {
        const int group = std::min (maxChannelsPerCopy, channels - first);
        const int groupBytes = group * sampleBytes;
        // 16-bit stereo makes groups of 4 bytes and so 1024 frames per copy. A file of 100
        // channels is read in two groups, 64 and then 36.
        const int framesPerCopy = stagingBytes / groupBytes;
        for (int done = 0; done < frames;)
        {
            const int count = std::min (framesPerCopy, frames - done);
            const char* from = source + static_cast<std::ptrdiff_t> (done) * bytesPerFrame + first * sampleBytes;
            // When the group is the whole frame, the frames follow each other without gaps and one
            // copy takes them all.
            if (groupBytes == bytesPerFrame)
                std::memcpy (staging, from, static_cast<size_t> (count * groupBytes));
            else
                for (int k = 0; k < count; ++k)
                    std::memcpy (staging + k * groupBytes, from + static_cast<std::ptrdiff_t> (k) * bytesPerFrame, static_cast<size_t> (groupBytes));
            convert<juce::AudioData::Int32> (dest + first, destOffset + done, group, staging, group, count);
            done += count;
        }
    }
}

bool MappedWavReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                   juce::int64 startSampleInFile, int numSamples)
{
    // JUCE clears the part past the end and lowers numSamples to what is left. A request wholly
    // past the end leaves 0 or less and counts as a successful read of silence.
    clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples, lengthInSamples);
    if (numSamples <= 0)
        return true;
    // Refuses a start before frame 0, and any frame at all when the mapping failed.
    if (!getMappedSection().contains (juce::Range<juce::int64> (startSampleInFile, startSampleInFile + numSamples)))
        return false;

    const auto* source = frameBytes (startSampleInFile);
    // Never more than the file holds, or copyThenConvert() would copy beyond the end of a frame.
    const int channels = std::min (numDestChannels, static_cast<int> (numChannels));
    if (isAligned)
        convert<juce::AudioData::Int32> (destSamples, startOffsetInDestBuffer, channels, source, static_cast<int> (numChannels), numSamples);
    else
        copyThenConvert (destSamples, startOffsetInDestBuffer, channels, source, numSamples);
    return true;
}

void MappedWavReader::getSample (juce::int64 sampleIndex, float* result) const noexcept
{
    const int channels = static_cast<int> (numChannels);
    if (!getMappedSection().contains (sampleIndex))
    {
        std::fill (result, result + channels, 0.0f);
        return;
    }

    const auto* frame = frameBytes (sampleIndex);
    const int sampleBytes = static_cast<int> (bitsPerSample / 8);
    for (int c = 0; c < channels; ++c)
    {
        // Copied into an aligned buffer whatever isAligned says, so one path serves both kinds of
        // file.
        alignas (4) char sample[4];
        std::memcpy (sample, frame + c * sampleBytes, static_cast<size_t> (sampleBytes));
        float* target = result + c;
        convert<juce::AudioData::Float32> (&target, 0, 1, sample, 1, 1);
    }
}
} // namespace rev::detail
