#pragma once

#include "core/status/Diagnostics.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace rev::telem
{
class TelemetryService;
}

namespace rev::diag
{
/** What diagnostics know of one processor instance. */
struct Instance
{
    int wrapperType = 0;
    bool standalone = false;
    juce::String formatName;
    juce::String version;
};

/** Counts the instance and logs event 0x0101 (wrapper type, standalone, instances now, major,
    minor, patch). Outside the product's own tools, the first registration with a service that has
    not started fills its configuration and starts it, installs the ping and the error-notice
    carrier and removes the old log files. Any thread; never fails outward. */
void instanceCreated (const Instance& instance, telem::TelemetryService& service);

/** Counts one instance less; returns how many are left. */
int instanceDestroyed();

/** The instances that the process holds now. */
int instanceCount();

/** Whether the current program is one of the product's own tools. */
bool isExcludedHost();

struct ProcessIdentity
{
    std::int64_t pid = 0;
    std::int64_t launchMs = 0; // the process's start, ms since 1970; 0 when unknown
};

ProcessIdentity processIdentity();

/** Posts one ping to the message thread; true when posted. */
bool postMainThreadPing();

/** Hands a finished log line of the telemetry service to the logger. */
void telemetryLogSink (const juce::String& line);

/** Deletes "Corvane ARA.log" and "Corvane ARA.old.log" in "Logs" of the data folder, and the folder
    when it is left empty; once per process. */
void removeOldAraLogs();

/** The old log files in the given "Logs" folder (removeOldAraLogs without the once rule); returns
    the files deleted. */
int removeOldAraLogsIn (const juce::File& logsFolder);

/** Carries a new error notice to the telemetry service (what instanceCreated installs). */
void carryErrorNoticeToTelemetry (int code, Where where, const juce::String& engineFault);
} // namespace rev::diag
