#pragma once

#include "core/text/JsonValue.h"
#include "telemetry/CrashRecord.h"
#include "telemetry/EventFormat.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rev::telem
{
/** A dead session's log as read for its event: only a file that the caller vetted, at most 1 MiB. */
struct SessionLog
{
    bool exists = false;
    std::string text;
    std::int64_t sizeBytes = 0;
    std::int64_t lastWriteMs = 0;
};

/** Reads the log file when it exists as a file and holds at most 1 MiB; else a missing log. */
SessionLog readSessionLog (const juce::File& logFile);

struct LogTailState
{
    std::int32_t state = 1; // present 0, missing 1, empty 2, stale 3
    std::int64_t bytes = 0;
    std::int64_t silenceMs = 0;
};

// The events of a dead session: a crash (with its record) or an unclean exit. Builders keep no
// state and read no files (the caller reads the log). Telemetry thread.
bool isStandaloneMarker (const JsonValue& marker);
std::int64_t markerTeardownMs (const JsonValue& marker);
std::vector<std::int64_t> markerThreadIds (const JsonValue& marker, const std::string& member);
std::string markerSourceCommit (const JsonValue& marker);

JsonValue buildCrashEvent (const JsonValue& marker, bool productNamedInRecord, const std::string& eventId, const std::string& timestamp,
                           const std::string& osText, const std::string& installId);
JsonValue addCrashDetails (const JsonValue& marker, const FoundRecord& record, const std::string& eventId, const std::string& timestamp,
                           const std::string& osText, const std::string& installId);
JsonValue addSessionContext (const JsonValue& marker, const FoundRecord& record);
void addStallTags (JsonValue& tags, const JsonValue& marker);

LogTailState inspectLogTail (const JsonValue& marker, const SessionLog& log);
void addLogTail (JsonValue& event, const LogTailState& state);

std::vector<Attachment> crashAttachments (const FoundRecord& record, const SessionLog& log);

JsonValue buildUncleanExitEvent (const JsonValue& marker, const std::string& eventId, const std::string& timestamp, const std::string& osText,
                                 const std::string& installId);

/** The whole crash or unclean-exit event with its source commit, log tail and breadcrumbs. */
JsonValue assembleCrashEvent (const JsonValue& marker, const FoundRecord& record, const SessionLog& log, const std::string& eventId,
                              const std::string& osText, const std::string& installId);
JsonValue assembleUncleanExitEvent (const JsonValue& marker, const SessionLog& log, const std::string& eventId, const std::string& osText,
                                    const std::string& installId);
} // namespace rev::telem
