// The trimming reader of MPEG-4 audio files (songs come from anywhere): it walks the boxes of the
// input and finds an edit list or iTunSMPB text, or nothing, never reading outside the input.
#include "media/M4aGapless.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryInputStream input (data, size, false);
    rev::readM4aGapless (input);
    return 0;
}
