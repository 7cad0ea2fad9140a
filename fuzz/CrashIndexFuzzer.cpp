// The crash database index reader on arbitrary bytes: no crash, no sanitizer report, and never
// more entries than the input holds.
#include "telemetry/CrashReaders.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    if (rev::telem::readCrashDatabaseIndex (bytes).size() > size / 56)
        std::abort();
    return 0;
}
