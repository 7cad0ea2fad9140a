#pragma once

#include "core/text/JsonValue.h"
#include "telemetry/CrashRecord.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rev::telem
{
struct IpsFrame
{
    std::int32_t imageIndex = -1;
    std::uint64_t imageOffset = 0;
    std::string symbol;
};

struct IpsImage
{
    std::string name;
    std::string path;
    std::string uuid;
    std::string arch;
    std::string bundleId;
    std::uint64_t base = 0;
    std::uint64_t size = 0;
};

/** An Apple ".ips" crash report: a JSON header line and a JSON body. */
struct IpsReport
{
    bool valid = false;
    std::string appName, appVersion, osVersion, incidentId, bugType;
    std::string procName, procPath, exceptionType, exceptionSignal, exceptionSubtype, captureTime;
    std::int64_t pid = 0;
    std::int64_t procLaunchMs = 0;
    std::int32_t faultingThread = -1;
    std::vector<IpsFrame> frames;
    std::vector<IpsImage> images;
    JsonValue header;
    JsonValue body;
};

/** Readers of the operating systems' crash reports, on text that the caller read whole; none
    raises, logs or touches a file. Pure; any thread. */
IpsReport parseIpsReport (std::string_view text);

/** "YYYY-MM-DD hh:mm:ss[.fff…] ±hhmm" as ms since 1970; 0 when it does not parse. */
std::int64_t parseIpsTime (std::string_view text);

/** The process id in the "Process:" line of a ".crash" report; 0 when absent. */
std::int64_t crashReportPid (std::string_view text);

/** The process id and start of a "Report.wer" text from its "AppSessionGuid"; zeros when absent. */
law::Identity werSessionIdentity (std::string_view text);

/** The value after "key=" on the first line that starts so; empty when absent. */
std::string_view reportValue (std::string_view text, std::string_view key);

/** The longest start of the program's file name within 16 UTF-16 code units. */
std::string werProgramPrefix (std::string_view programFileName);

bool werFolderFitsProgram (std::string_view folderName, std::string_view programFileName);
bool werReportNamesProgram (std::string_view folderName, std::string_view reportText, std::string_view programFileName);
} // namespace rev::telem
