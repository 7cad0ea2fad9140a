#pragma once

#include "core/text/JsonValue.h"
#include "telemetry/CrashReports.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rev::telem
{
struct IpsThreadInfo
{
    std::uint64_t id = 0;
    std::string name;
    std::string queue;
};

// What a crash event takes from an Apple .ips report: the exception with its stack, the debug
// images, the crashed thread's class, the blamed module and a reduced copy of the report. Pure;
// telemetry thread.
bool isProductImage (const IpsImage& image);
std::int32_t productFrameCount (const IpsReport& report);
std::int32_t lastExceptionProductFrameCount (const IpsReport& report);
JsonValue ipsExceptionJson (const IpsReport& report);
JsonValue ipsDebugMetaJson (const IpsReport& report);
IpsThreadInfo ipsCrashedThread (const IpsReport& report);
std::string classifyThreadName (const IpsThreadInfo& thread, const std::vector<std::int64_t>& audioThreads, const std::vector<std::int64_t>& ownThreads);
std::string blamedModule (const IpsReport& report);
std::string reducedIpsReport (const IpsReport& report);
} // namespace rev::telem
