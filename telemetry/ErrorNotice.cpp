/*
 * Builds the event for an error shown to the user and adds tags to it afterwards.
 * buildErrorDialogEvent must come first, because it sets the tags object as a whole; the two add
 * functions then go through setTag, which changes one entry and keeps the rest. The functions hold
 * no state.
 */
#include "telemetry/ErrorNotice.h"

#include "telemetry/Redaction.h"

namespace rev::telem
{
namespace
{
JsonValue noticeTags (const TelemetryService::ErrorNotice& notice, const TelemetryService::Config& config)
{
    auto tags = JsonValue::makeObject();
    tags.set ("kind", jsonText ("error-dialog"));
    tags.set ("error_code", jsonText (std::to_string (notice.code)));
    tags.set ("host", jsonText (config.host));
    tags.set ("plugin_format", jsonText (config.format));
    tags.set ("os", jsonText (config.os));
    // The fixed tags win: a notice tag is taken only if its key is not yet set, so it can't
    // replace host or os, and the first of two equal keys stays.
    for (const auto& [key, value] : notice.tags)
        if (!key.empty() && tags.get (key).kind() == JsonKind::null)
            tags.set (key, jsonText (sanitizeText (value)));
    return tags;
}

void setTag (JsonValue& event, const std::string& key, const std::string& value)
{
    // Works on a separate value that has to be stored back; an event without a tags object gets a
    // new one.
    auto tags = event.get ("tags");
    if (tags.kind() != JsonKind::object)
        tags = JsonValue::makeObject();
    tags.set (key, jsonText (value));
    event.set ("tags", std::move (tags));
}
} // namespace

JsonValue buildErrorDialogEvent (const TelemetryService::ErrorNotice& notice, const std::string& eventId, const std::string& timestamp,
                                 const TelemetryService::Config& config, const std::string& installId)
{
    auto event = JsonValue::makeObject();
    event.set ("event_id", jsonText (eventId));
    event.set ("timestamp", jsonText (timestamp));
    event.set ("platform", jsonText ("c"));
    event.set ("level", jsonText ("error"));
    event.set ("release", jsonText ("corvane@" + config.version));
    event.set ("environment", jsonText ("production"));
    event.set ("message", jsonText (redactText ("error dialog (error " + std::to_string (notice.code) + "): " + notice.where + " - " + notice.message)));
    event.set ("tags", noticeTags (notice, config));
    auto user = JsonValue::makeObject();
    user.set ("id", jsonText (installId));
    event.set ("user", std::move (user));
    auto fingerprint = JsonValue::makeArray();
    // Built from the code alone, so notices with different messages but the same code are grouped
    // together.
    fingerprint.push (jsonText ("error-code-" + std::to_string (notice.code)));
    event.set ("fingerprint", std::move (fingerprint));
    return event;
}

void addHostExeTag (JsonValue& event, const std::string& hostPath)
{
    const auto slash = hostPath.find_last_of ("/\\");
    // Accepts both separators: C:\Apps\host.exe gives host.exe. A trailing separator leaves no
    // name.
    const auto name = sanitizeText (slash == std::string::npos ? hostPath : hostPath.substr (slash + 1));
    if (!name.empty())
        setTag (event, "host_exe", name);
}

void addSourceCommitTag (JsonValue& event, const std::string& commit)
{
    setTag (event, "source_commit", sourceCommitTag (commit));
}
} // namespace rev::telem
