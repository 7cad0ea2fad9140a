// The reader factory's door for WAV and AIFF files (imports, songs and impulse responses come from
// anywhere): the chunk walk refuses the file, or JUCE's reader opens what the walk let through and
// its first frames are read no further than the file holds, never allocating by a declared size or
// working through a declared count its chunk can't hold.
#include "fuzz/FuzzInputFile.h"
#include "media/AudioFrames.h"
#include "media/AudioReaderFactory.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Only the chunked formats: the other decoders are JUCE's and the system's, fuzzed elsewhere.
    if (size < 12 || (std::memcmp (data, "RIFF", 4) != 0 && std::memcmp (data, "RF64", 4) != 0 && std::memcmp (data, "FORM", 4) != 0))
        return 0;
    static auto* formats = []
    {
        auto* manager = new juce::AudioFormatManager();
        manager->registerBasicFormats();
        return manager;
    }();
    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    if (auto reader = rev::createAudioReader (*formats, juce::File (juce::String (path))))
        rev::readAudioFrames (*reader, 2, 1 << 20);
    return 0;
}
