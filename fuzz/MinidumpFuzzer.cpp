// The minidump reader on arbitrary bytes: no crash, no sanitizer report, and no module list
// longer than the input could hold.
#include "telemetry/CrashReaders.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    const auto summary = rev::telem::readMinidumpSummary (bytes);
    if (summary.modules.size() > size / 4 + 1)
        std::abort();
    (void) rev::telem::minidumpStringToUtf8 (bytes, size > 0 ? data[0] : 0, size);
    return 0;
}
