// The engine's WAV reader on arbitrary file contents: it reads or refuses with an exception (which
// the engine reports), never crashes or allocates beyond what the file can hold.
#include "fuzz/FuzzInputFile.h"
#include "native/src/audio/WavFile.h"

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto& path = rev::fuzz::FuzzInputFile::hold (data, size);
    try
    {
        int32_t sampleRate = 0;
        int channelCount = 0;
        rvb::readWav (path, sampleRate, &channelCount);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
