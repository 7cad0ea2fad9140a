#pragma once

#include "jobs/detail/WavLayout.h"
#include "platform/files/MappedRegion.h"
#include "platform/files/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace rev::detail
{
/** A memory-mapped reader of a WAV file whose layout readWavLayout() has checked, so that JUCE's
    own WAV parser never reads the header. The data chunk is mapped from the checked descriptor
    (rev::platform::openRegularFile), never by the file's name again, so the file mapped is the
    file checked. Samples whose offset in the file suits their type are converted
    straight from the mapped pages; otherwise each block is first copied into a buffer on the stack,
    so that no sample is loaded through a misaligned pointer.

    Thread contract: the mapping is made once, by the constructor on the opening thread; afterwards
    the reads and touches keep no state, take no lock and allocate nothing, so any number of
    threads, the audio thread among them, may read at the same time. */
class MappedWavReader final : public juce::AudioFormatReader
{
public:
    MappedWavReader (const platform::RegularFile& file, const WavLayout& layout);

    /** Whether every frame of the data chunk is mapped. */
    bool isMapped() const noexcept { return samples.isMapped(); }
    /** The frames that are mapped: all of them, or none when the mapping failed. */
    juce::Range<juce::int64> getMappedSection() const noexcept;
    /** Reads one byte of a mapped frame, so that its page is in memory before the audio thread
        needs it; a frame outside the mapping is left alone. */
    void touchSample (juce::int64 frame) const noexcept;

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;
    /** One frame, a float per channel; zeros outside the mapping. */
    void getSample (juce::int64 sampleIndex, float* result) const noexcept;

    /** Whether samples are converted in place, without the copy (for tests). */
    bool readsInPlace() const noexcept { return isAligned; }

private:
    template <typename PcmDestFormat, typename Target>
    void convert (Target* const* dest, int destOffset, int destChannels, const void* source, int sourceChannels, int frames) const noexcept;
    void copyThenConvert (int* const* dest, int destOffset, int channels, const char* source, int frames) const noexcept;
    const char* frameBytes (juce::int64 frame) const noexcept;

    platform::MappedRegion samples;
    int bytesPerFrame = 0;
    bool isAligned = false;
};
} // namespace rev::detail
