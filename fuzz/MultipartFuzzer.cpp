// The crash-upload reader and its annotations on arbitrary bytes: no crash, no sanitizer report,
// and nothing returned larger than the input.
#include "telemetry/CrashReaders.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    const auto upload = rev::telem::readMultipartMinidump (bytes);
    if (upload.minidump.size() > size || upload.fields.size() > 512)
        std::abort();
    (void) rev::telem::pluginAnnotations (upload);
    return 0;
}
