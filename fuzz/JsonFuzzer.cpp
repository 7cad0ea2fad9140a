// The project's JSON reader on arbitrary bytes: no crash or sanitizer report, the reader keeps its
// position contract, and what it writes back reads again to the same text.
#include "core/text/JsonValue.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    rev::isJsonNumber (text);

    size_t position = 0;
    const auto parsed = rev::parseJson (text, position);
    if (!parsed)
    {
        if (position != 0)
            std::abort();
        return 0;
    }
    if (position == 0 || position > size)
        std::abort();

    // The writer's output is valid JSON, so it reads back, and writing that again changes nothing.
    const auto written = parsed.value.toJson();
    size_t again = 0;
    const auto reread = rev::parseJson (written, again);
    if (!reread || again != written.size() || reread.value.toJson() != written)
        std::abort();
    return 0;
}
