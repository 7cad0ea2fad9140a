// The CAF reader and the rewrap of its packets into MPEG-4 (songs and stems come from anywhere):
// it refuses the file, or reads every block of its PCM, or rewraps its packets into a file whose
// trimming is read back, never reading outside the input or allocating by a declared count.
#include "fuzz/FuzzInputFile.h"
#include "media/CafFile.h"
#include "media/M4aGapless.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream input (data, size, false);
    rev::caf::CafInfo info;
    if (!rev::caf::parseCaf (input, info))
        return 0;

    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    if (auto reader = rev::caf::PcmReader::create (juce::File (juce::String (path))))
    {
        juce::AudioBuffer<float> block (static_cast<int> (reader->numChannels) + 1, 1031);
        const auto end = std::min<juce::int64> (reader->lengthInSamples + 1031, 1 << 20);
        for (juce::int64 start = 0; start < end; start += 1031 - 17)
            reader->read (&block, 0, 1031, start, true, true);
        return 0;
    }

    juce::MemoryOutputStream rewrapped;
    if (rev::caf::rewrapAsM4a (input, info, rewrapped))
    {
        juce::MemoryInputStream m4a (rewrapped.getData(), rewrapped.getDataSize(), false);
        rev::readM4aGapless (m4a);
    }
    return 0;
}
