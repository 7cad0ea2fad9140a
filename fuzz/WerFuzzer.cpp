// The Windows Error Report readers on arbitrary text: no crash and no sanitizer report; the first
// line stands for the folder name and the program's file name.
#include "telemetry/CrashReports.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto identity = rev::telem::werSessionIdentity (text);
    if (identity.pid < 0 || identity.launchMs < 0)
        std::abort();
    const auto value = rev::telem::reportValue (text, "AppPath");
    if (!value.empty() && (value.data() < text.data() || value.data() + value.size() > text.data() + text.size()))
        std::abort();
    const auto line = text.substr (0, text.find ('\n'));
    const auto half = line.size() / 2;
    (void) rev::telem::werReportNamesProgram (line.substr (0, half), text, line.substr (half));
    (void) rev::telem::werProgramPrefix (line);
    return 0;
}
