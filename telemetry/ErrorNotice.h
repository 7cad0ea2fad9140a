#pragma once

#include "telemetry/TelemetryService.h"

namespace rev::telem
{
/** The error-notice event without its breadcrumbs and the host_exe and source_commit tags:
    event_id, timestamp, platform, level, release, environment, message, tags, user, fingerprint.
    Telemetry thread. */
JsonValue buildErrorDialogEvent (const TelemetryService::ErrorNotice& notice, const std::string& eventId, const std::string& timestamp,
                                 const TelemetryService::Config& config, const std::string& installId);

/** Adds the tag host_exe (the host program's bundle or file name) when the path is not empty. */
void addHostExeTag (JsonValue& event, const std::string& hostPath);

/** Adds the tag source_commit (sourceCommitTag of the commit). */
void addSourceCommitTag (JsonValue& event, const std::string& commit);
} // namespace rev::telem
