// The Apple crash-report readers (.ips and .crash) and the event fields taken from an .ips report
// on arbitrary text: no crash and no sanitizer report, and a valid report never lists more frames
// or images than the text could hold.
#include "telemetry/CrashReports.h"
#include "telemetry/IpsEventFields.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto report = rev::telem::parseIpsReport (text);
    if (report.frames.size() > size || report.images.size() > size)
        std::abort();
    (void) rev::telem::ipsExceptionJson (report).toJson();
    (void) rev::telem::ipsDebugMetaJson (report).toJson();
    (void) rev::telem::blamedModule (report);
    (void) rev::telem::classifyThreadName (rev::telem::ipsCrashedThread (report), {}, {});
    (void) rev::telem::reducedIpsReport (report);
    (void) rev::telem::parseIpsTime (text);
    (void) rev::telem::crashReportPid (text);
    return 0;
}
