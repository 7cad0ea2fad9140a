#pragma once

#include "jobs/detail/WavLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace rev::detail
{
/** A memory-mapped reader of a WAV file whose layout readWavLayout() has checked, so that JUCE's
    own WAV parser never reads the header. Samples whose offset in the file suits their type are
    converted straight from the mapped pages; otherwise each block is first copied into a buffer on
    the stack, so that no sample is loaded through a misaligned pointer.

    Thread contract: mapping (mapEntireFile) happens once on the opening thread; afterwards the
    reads keep no state, take no lock and allocate nothing, so any number of threads, the audio
    thread among them, may read at the same time. */
class MappedWavReader final : public juce::MemoryMappedAudioFormatReader
{
public:
    MappedWavReader (const juce::File& file, const WavLayout& layout);

    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;
    void getSample (juce::int64 sampleIndex, float* result) const noexcept override;

    /** Whether samples are converted in place, without the copy (for tests). */
    bool readsInPlace() const noexcept { return isAligned; }

private:
    template <typename PcmDestFormat, typename Target>
    void convert (Target* const* dest, int destOffset, int destChannels, const void* source, int sourceChannels, int frames) const noexcept;
    void copyThenConvert (int* const* dest, int destOffset, int channels, const char* source, int frames) const noexcept;

    bool isAligned = false;
};
} // namespace rev::detail
