// The plug-in's reader of processed WAV files (results can come from host projects and archives):
// it refuses the file, or maps it and reads every block of it, never crashing or reading outside
// the mapping.
#include "fuzz/FuzzInputFile.h"
#include "jobs/StemSource.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    const auto opened = rev::openProcessedWav (juce::File (juce::String (path)));
    if (!opened)
        return 0;

    const auto& reader = opened.value();
    constexpr int blockFrames = 257;
    float left[blockFrames], right[blockFrames];
    // Blocks overlap both ends, where the reader fills zeros.
    const auto end = reader->lengthInSamples + blockFrames;
    for (std::int64_t start = -blockFrames / 2; start < end && start < (1 << 20); start += blockFrames - 13)
        rev::readStereoBlock (reader.get(), start, blockFrames, left, right);
    return 0;
}
