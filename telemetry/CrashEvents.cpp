/*
 * Turns what a dead session left behind (its marker, any crash record found for it and its log)
 * into JSON events and attachments. The two assemble functions are the full paths: each builds a
 * base event, then adds the source commit, the log tail and the breadcrumbs. The base event has to
 * come first, because the log tail goes through setInside, which silently does nothing until
 * "tags" and "extra" are objects. A crash starts in buildCrashEvent and is refined by
 * addCrashDetails once the record is known, while an unclean exit is built in one step. No state
 * is kept between calls.
 */
#include "telemetry/CrashEvents.h"

#include "core/settings/OutsideFiles.h"
#include "telemetry/ErrorNotice.h"
#include "telemetry/IpsEventFields.h"
#include "telemetry/Redaction.h"
#include "telemetry/TelemetryService.h"

namespace rev::telem
{
namespace
{
constexpr std::int64_t maxSessionLogBytes = 1048576;
// Lower than the read limit, so a log of 700000 bytes is still attached to a crash but gives its
// event no breadcrumbs.
constexpr std::int64_t maxBreadcrumbLogBytes = 655360;
constexpr std::int64_t staleLogMs = 60000;
constexpr std::size_t maxIpsAttachmentBytes = 524288;

// A value that isn't a JSON string reads as empty text, so a damaged marker still yields an event.
std::string textOf (const JsonValue& marker, std::string_view key)
{
    const auto& value = marker.get (key);
    return value.kind() == JsonKind::string ? value.asString() : std::string();
}

// Zero stands for both a stored 0 and a value that isn't a number; callers test for > 0, or use
// hasMember where 0 is a real measurement.
std::int64_t intOf (const JsonValue& marker, std::string_view key)
{
    const auto& value = marker.get (key);
    return value.kind() == JsonKind::number ? value.asInt (0) : 0;
}

bool hasMember (const JsonValue& object, std::string_view key)
{
    for (const auto& member : object.members())
        if (member.key == key)
            return true;
    return false;
}

JsonValue stringList (std::initializer_list<std::string> items)
{
    auto list = JsonValue::makeArray();
    for (const auto& item : items)
        list.push (jsonText (item));
    return list;
}

JsonValue userObject (const std::string& installId)
{
    auto user = JsonValue::makeObject();
    user.set ("id", jsonText (installId));
    return user;
}

/** Sets a member of the event's object member `part` (tags or extra), when both are objects. */
void setInside (JsonValue& event, const std::string& part, const std::string& key, JsonValue value)
{
    // Without this test a value set too early would turn a missing part into something the later
    // steps don't expect; the call is dropped instead.
    if (event.kind() != JsonKind::object || event.get (part).kind() != JsonKind::object)
        return;
    // The part is copied, changed and put back whole; without the final set the change would stay
    // in the copy.
    auto inner = event.get (part);
    inner.set (key, std::move (value));
    event.set (part, std::move (inner));
}

void removeMember (JsonValue& event, const std::string& key)
{
    // Rebuilds the object from every other member, which keeps their order.
    auto copy = JsonValue::makeObject();
    for (const auto& member : event.members())
        if (member.key != key)
            copy.append (member.key, member.value);
    event = std::move (copy);
}

/** JSON of the program's own writer carried into the event by its text. */
JsonValue reparsed (const JsonValue& value)
{
    // A round trip through text; if the text doesn't parse, the member gets a default JsonValue.
    const auto text = value.toJson();
    std::size_t at = 0;
    auto parsed = parseJson (text, at);
    return parsed ? parsed.value : JsonValue();
}

void addIpsDetails (JsonValue& event, const JsonValue& marker, const IpsReport& report)
{
    // An invalid report adds nothing, so the event keeps only what addCrashDetails has already put
    // in it.
    if (!report.valid)
        return;
    event.set ("exception", reparsed (ipsExceptionJson (report)));
    event.set ("debug_meta", reparsed (ipsDebugMetaJson (report)));
    const auto thread = ipsCrashedThread (report);
    // The class comes from comparing the crashed thread with the thread ids that the session wrote
    // into its marker while it ran.
    const auto threadClass = classifyThreadName (thread, markerThreadIds (marker, "audioThreads"), markerThreadIds (marker, "ownThreads"));
    const auto ownFrames = productFrameCount (report);
    setInside (event, "tags", "corvane_frames", jsonText (std::to_string (ownFrames)));
    setInside (event, "tags", "crashed_thread", jsonText (threadClass));
    // Any one sign is enough. A crash on a host thread with 0 product frames still counts as ours
    // when the last exception's backtrace holds 1, and then no other module is blamed.
    const bool ours = threadClass == "corvane-thread" || ownFrames > 0 || lastExceptionProductFrameCount (report) > 0;
    if (!ours)
    {
        // A crash that isn't ours is grouped by the blamed module, so the same module failing in
        // different hosts lands in one group. With no module to blame, the event stays without a
        // fingerprint.
        if (const auto module = blamedModule (report); !module.empty())
        {
            setInside (event, "tags", "crashing_module", jsonText (module));
            event.set ("fingerprint", stringList ({ "third-party-crash", module }));
        }
    }
    // Thread and queue names are free text from the crashed process, so they are redacted before
    // they enter the event.
    setInside (event, "extra", "crashed_thread_name", jsonText (redactText (thread.name)));
    setInside (event, "extra", "crashed_thread_queue", jsonText (redactText (thread.queue)));
}

void addBreadcrumbs (JsonValue& event, const SessionLog& log)
{
    // A log over the limit is skipped whole, not cut.
    if (log.exists && log.sizeBytes <= maxBreadcrumbLogBytes)
        event.set ("breadcrumbs", logBreadcrumbs (withoutLwLines (log.text)));
}

/** The members every dead-session event starts with, in their order. */
JsonValue eventHead (const JsonValue& marker, const std::string& eventId, const std::string& timestamp, const char* level)
{
    auto event = JsonValue::makeObject();
    event.set ("event_id", jsonText (eventId));
    event.set ("timestamp", jsonText (timestamp));
    // The default for events without a stack; addCrashDetails changes it to "native" when the
    // record brings one.
    event.set ("platform", jsonText ("c"));
    event.set ("level", jsonText (level));
    event.set ("release", jsonText (releaseOfMarker (marker)));
    event.set ("environment", jsonText ("production"));
    return event;
}
} // namespace

SessionLog readSessionLog (const juce::File& logFile)
{
    SessionLog log;
    // A default File means that there is no log to read, and the result keeps exists at false.
    if (logFile == juce::File())
        return log;
    // A link standing in place of the log is not followed, and any failed read is reported the
    // same way as a missing log.
    auto read = readOutsideFile (logFile, static_cast<std::uint64_t> (maxSessionLogBytes), platform::FollowLinks::no);
    if (!read.isOk())
        return log;
    log.exists = true;
    log.text = std::move (read.bytes);
    // The size is taken from the bytes read, so it agrees with the text even if the file changes
    // afterwards.
    log.sizeBytes = static_cast<std::int64_t> (log.text.size());
    log.lastWriteMs = logFile.getLastModificationTime().toMilliseconds();
    return log;
}

// Anything but this exact text, a missing format included, is treated as a plug-in in a host.
bool isStandaloneMarker (const JsonValue& marker)
{
    return textOf (marker, "format") == "Standalone";
}

std::int64_t markerTeardownMs (const JsonValue& marker)
{
    return intOf (marker, "teardownMs");
}

std::vector<std::int64_t> markerThreadIds (const JsonValue& marker, const std::string& member)
{
    std::vector<std::int64_t> ids;
    // Keeps positive numbers in their order and drops the rest: 12, 0, "x", 40 gives 12 and 40.
    for (const auto& item : marker.get (member).items())
        if (item.kind() == JsonKind::number && item.asInt (0) > 0)
            ids.push_back (item.asInt (0));
    return ids;
}

std::string markerSourceCommit (const JsonValue& marker)
{
    return textOf (marker, "sourceCommit");
}

JsonValue buildCrashEvent (const JsonValue& marker, bool named, const std::string& eventId, const std::string& timestamp, const std::string& osText,
                           const std::string& installId)
{
    const bool standalone = isStandaloneMarker (marker);
    const auto host = textOf (marker, "host");
    auto event = eventHead (marker, eventId, timestamp, "fatal");
    event.set ("message", jsonText (standalone ? std::string ("the Corvane standalone app crashed")
                                               : "host crashed while Corvane was loaded: " + host
                                                     + (named ? " (Corvane present in OS crash report)" : " (Corvane NOT named in OS crash report)")));
    auto tags = JsonValue::makeObject();
    tags.set ("kind", jsonText (standalone ? "standalone-crash" : "host-crash-sentinel"));
    tags.set ("host", jsonText (host));
    tags.set ("plugin_format", jsonText (textOf (marker, "format")));
    // Left out for the standalone app, which has no host that could have crashed without it.
    if (!standalone)
        tags.set ("corvane_in_report", jsonText (named ? "yes" : "no"));
    tags.set ("os", jsonText (osText));
    event.set ("tags", std::move (tags));
    event.set ("user", userObject (installId));
    // Host crashes group by host and by whether the record names the product, so one host can have
    // two groups; standalone crashes group by system text alone.
    event.set ("fingerprint", standalone ? stringList ({ "standalone-crash", osText })
                                         : stringList ({ "host-crash", host, named ? "with-corvane" : "without-corvane" }));
    return event;
}

void addStallTags (JsonValue& tags, const JsonValue& marker)
{
    if (tags.kind() != JsonKind::object)
        return;
    // A marker without the member says nothing about the main thread, which must not be reported
    // as a stall of 0.
    if (!hasMember (marker, "mainThreadStallMs"))
    {
        tags.set ("telemetry_outlived_main_thread", jsonText ("unknown"));
        return;
    }
    const auto stall = intOf (marker, "mainThreadStallMs");
    tags.set ("main_thread_stalled_s", jsonText (std::to_string (stall / 1000)));
    // The limit is 10 seconds: 9999 ms gives "9" and "no", 10000 ms gives "10" and "yes".
    tags.set ("telemetry_outlived_main_thread", jsonText (stall > 9999 ? "yes" : "no"));
}

JsonValue addSessionContext (const JsonValue& marker, const FoundRecord& record)
{
    const auto start = intOf (marker, "startMs");
    const auto beat = intOf (marker, "beatMs");
    auto extra = JsonValue::makeObject();
    extra.set ("session_start", jsonText (isoTime (start)));
    extra.set ("last_heartbeat", jsonText (isoTime (beat)));
    // Whole seconds up to the last heartbeat, not up to the crash: a start at 1000 and a beat at
    // 5999 give 4.
    extra.set ("session_seconds", jsonInt ((beat - start) / 1000));
    extra.set ("plugin_format", jsonText (textOf (marker, "format")));
    extra.set ("host", jsonText (textOf (marker, "host")));
    extra.set ("crash_sdk", JsonValue::fromBool (marker.get ("crashSdk").asBool()));
    extra.set ("crash_record", jsonText (crashRecordKindName (static_cast<int> (record.kind))));
    if (record.fileName.isNotEmpty())
        extra.set ("crash_record_file", jsonText (redactText (record.fileName.toStdString())));
    if (record.timeMs > 0)
        extra.set ("crash_time", jsonText (isoTime (record.timeMs)));
    // How well the record fits the session has a meaning only when there is a record.
    if (record.kind != RecordKind::none)
        extra.set ("crash_record_match", jsonText (law::matchKindName (record.match)));
    if (markerTeardownMs (marker) > 0)
        extra.set ("teardown_started", jsonText (isoTime (markerTeardownMs (marker))));
    // Tested by presence, so a measured stall of 0 is still reported.
    if (hasMember (marker, "mainThreadStallMs"))
        extra.set ("main_thread_stalled_seconds", jsonInt (intOf (marker, "mainThreadStallMs") / 1000));
    if (intOf (marker, "mainThreadMs") > 0)
        extra.set ("main_thread_last_ran", jsonText (isoTime (intOf (marker, "mainThreadMs"))));
    return extra;
}

JsonValue addCrashDetails (const JsonValue& marker, const FoundRecord& record, const std::string& eventId, const std::string& timestamp,
                           const std::string& osText, const std::string& installId)
{
    // These two minidump kinds count as naming the product without a text search; any other record
    // must name it in its text.
    const bool named = record.kind == RecordKind::hostMinidump || record.kind == RecordKind::standaloneSdkMinidump || productNamed (record.text.toStdString());
    auto event = buildCrashEvent (marker, named, eventId, timestamp, osText, installId);
    // A working copy of the tags. It is stored back before addHostExeTag runs, since storing it
    // later would overwrite whatever that call adds to the event.
    auto tags = event.get ("tags");
    tags.set ("crash_record", jsonText (crashRecordKindName (static_cast<int> (record.kind))));
    addStallTags (tags, marker);
    // The pointers refer to strings inside the record, which outlives the loop; empty ones produce
    // no tag.
    const std::pair<const char*, const std::string*> blamed[] = { { "host_blamed_module", &record.blamed.module },
                                                                  { "host_blamed_plugin", &record.blamed.name },
                                                                  { "host_blamed_plugin_id", &record.blamed.id },
                                                                  { "host_blamed_plugin_version", &record.blamed.version } };
    for (const auto& [key, value] : blamed)
        if (!value->empty())
            tags.set (key, jsonText (*value));
    event.set ("tags", std::move (tags));
    event.set ("extra", addSessionContext (marker, record));
    addHostExeTag (event, textOf (marker, "hostPath"));
    // With a dump or an Apple report the stack can decide the grouping, so the fixed fingerprint
    // goes. This must precede addIpsDetails, which may set a fingerprint of its own that would
    // otherwise be removed.
    if (!record.dump.empty() || record.kind == RecordKind::osIps)
    {
        event.set ("platform", jsonText ("native"));
        removeMember (event, "fingerprint");
    }
    // A dump takes precedence: the exception is built from the report's text only when there is no
    // dump.
    if (record.kind == RecordKind::osIps && record.dump.empty())
        addIpsDetails (event, marker, parseIpsReport (record.text.toStdString()));
    return event;
}

LogTailState inspectLogTail (const JsonValue& marker, const SessionLog& log)
{
    LogTailState tail;
    const auto beat = intOf (marker, "beatMs");
    if (!log.exists)
        return tail;
    // Counts what is left after filtering and trimming, so it can be smaller than the log's size,
    // and a log of blank lines counts as empty.
    tail.bytes = static_cast<std::int64_t> (juce::String (withoutLwLines (log.text)).trim().getNumBytesAsUTF8());
    // A log written after the last heartbeat gives 0 rather than a negative age; if either time is
    // unknown, the age stays 0.
    if (log.lastWriteMs > 0 && beat > 0)
        tail.silenceMs = std::max<std::int64_t> (0, beat - log.lastWriteMs);
    // Empty is tested before stale, so an old empty log is "empty". With a beat at 100000, a last
    // write at 30000 is 70000 ms old and stale, while one at 40000 is exactly 60000 ms old and
    // still present.
    if (tail.bytes == 0)
        tail.state = 2;
    else if (log.lastWriteMs > 0 && beat > 0 && beat - log.lastWriteMs > staleLogMs)
        tail.state = 3;
    else
        tail.state = 0;
    return tail;
}

void addLogTail (JsonValue& event, const LogTailState& state)
{
    // The order must match the numbers of LogTailState::state; a number outside 0 to 3 is shown as
    // "missing".
    static const char* const names[] = { "present", "missing", "empty", "stale" };
    setInside (event, "tags", "log_tail", jsonText (names[state.state >= 0 && state.state <= 3 ? state.state : 1]));
    setInside (event, "extra", "log_tail_bytes", jsonInt (state.bytes));
    setInside (event, "extra", "log_tail_age_seconds", jsonInt (state.silenceMs / 1000));
}

std::vector<Attachment> crashAttachments (const FoundRecord& record, const SessionLog& log)
{
    std::vector<Attachment> list;
    // For a Windows error report fileName belongs to the report's text, which is attached below
    // under that name, so the dump gets a fixed one.
    if (!record.dump.empty())
        list.push_back (minidumpAttachment (record.dump, record.scrubValues,
                                            record.kind == RecordKind::windowsErrorReport ? std::string ("minidump.dmp") : record.fileName.toStdString()));
    if (record.kind == RecordKind::osIps)
    {
        const auto report = parseIpsReport (record.text.toStdString());
        // A report that parses is reduced to selected content; one that doesn't is sent as
        // redacted text. Both are limited to the same size.
        const auto text = report.valid ? reducedIpsReport (report) : redactText (record.text.toStdString());
        list.push_back ({ record.fileName.toStdString(), textHead (text, maxIpsAttachmentBytes), "event.attachment", "text/plain" });
    }
    if (record.kind == RecordKind::osCrashReport || record.kind == RecordKind::windowsErrorReport)
        for (auto& attachment : reportAttachments (record.text.toStdString(), record.fileName.toStdString()))
            list.push_back (std::move (attachment));
    if (log.exists)
        list.push_back (logAttachmentOfText (log.text));
    return list;
}

JsonValue buildUncleanExitEvent (const JsonValue& marker, const std::string& eventId, const std::string& timestamp, const std::string& osText,
                                 const std::string& installId)
{
    const bool standalone = isStandaloneMarker (marker);
    const auto host = textOf (marker, "host");
    // Level "error" instead of "fatal", because no record proves that there was a crash.
    auto event = eventHead (marker, eventId, timestamp, "error");
    event.set ("message", jsonText (standalone ? std::string ("the Corvane standalone app ended without a clean shutdown (no crash record found)")
                                               : "host ended without a clean shutdown while Corvane was loaded: " + host + " (no crash record found)"));
    auto tags = JsonValue::makeObject();
    tags.set ("kind", jsonText ("unclean-exit"));
    // Tells an exit after teardown had begun from one in the middle of normal work.
    tags.set ("during_teardown", jsonText (markerTeardownMs (marker) > 0 ? "yes" : "no"));
    tags.set ("host", jsonText (host));
    tags.set ("plugin_format", jsonText (textOf (marker, "format")));
    tags.set ("crash_record", jsonText ("none"));
    tags.set ("os", jsonText (osText));
    addStallTags (tags, marker);
    event.set ("tags", std::move (tags));
    event.set ("user", userObject (installId));
    event.set ("extra", addSessionContext (marker, FoundRecord{}));
    addHostExeTag (event, textOf (marker, "hostPath"));
    // Groups by host alone; the system and the teardown state stay searchable as tags but don't
    // split the group.
    event.set ("fingerprint", stringList ({ "unclean-exit", host }));
    return event;
}

JsonValue assembleCrashEvent (const JsonValue& marker, const FoundRecord& record, const SessionLog& log, const std::string& eventId,
                              const std::string& osText, const std::string& installId)
{
    // The timestamp is the moment of assembly, in a later session; the time of the crash itself,
    // when known, is in "crash_time".
    auto event = addCrashDetails (marker, record, eventId, isoTime (wallMsNow()), osText, installId);
    addSourceCommitTag (event, markerSourceCommit (marker));
    addLogTail (event, inspectLogTail (marker, log));
    addBreadcrumbs (event, log);
    return event;
}

JsonValue assembleUncleanExitEvent (const JsonValue& marker, const SessionLog& log, const std::string& eventId, const std::string& osText,
                                    const std::string& installId)
{
    // No record is passed on, as this path is for sessions where none was found; the steps after
    // it match those of a crash.
    auto event = buildUncleanExitEvent (marker, eventId, isoTime (wallMsNow()), osText, installId);
    addSourceCommitTag (event, markerSourceCommit (marker));
    addLogTail (event, inspectLogTail (marker, log));
    addBreadcrumbs (event, log);
    return event;
}
} // namespace rev::telem
