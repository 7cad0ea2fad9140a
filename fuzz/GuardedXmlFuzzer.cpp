// The guarded XML reader on arbitrary bytes, as text and as a host's binary state: whatever its
// check lets through must be safe for JUCE's parser.
#include "core/text/GuardedXml.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    rev::parseOutsideXml (text);
    rev::outsideXmlFromBinary (data, size);
    return 0;
}
