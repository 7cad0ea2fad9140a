#pragma once

#include "telemetry/CrashHooks.h"

#include <string>
#include <vector>

namespace rev::diag
{
/** The standalone application's crash hooks over this platform's crash recorder
    (platform/crash): a crash writes a minidump into the crash database "SentryDB", which the
    telemetry service of a later process finds and reports. Tags and breadcrumbs are kept for the
    reporter's own events; error notices are handed back (false) to the telemetry service, since
    the recorder sends nothing itself.

    init runs once under diagnostics' start lock (message thread); the breadcrumb hook runs under
    the logger's lock on any thread that logs; shutdown clears it under the same lock. */
const CrashHooks& standaloneCrashHooks();

bool initCrashSdk (const CrashConfig& config);
void shutdownCrashSdk();
bool isCrashSdkActive();
void setCrashTag (const char* key, const char* value);
bool captureErrorDialog (int code, const char* where, const char* message, const char* tagKey, const char* tagValue);
void logBreadcrumbHook (const juce::String& line);

/** What the hooks hold now, for tests: the tags set and the newest breadcrumbs (at most 200). */
std::vector<std::pair<std::string, std::string>> crashTagsForTests();
std::vector<std::string> breadcrumbsForTests();
} // namespace rev::diag
