#pragma once

#include "core/text/JsonValue.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rev::telem
{
/** One file that travels with an event. */
struct Attachment
{
    std::string filename;
    std::string data;
    std::string attachmentType; // "event.attachment", "event.applecrashreport" or "event.minidump"
    std::string contentType;    // "text/plain" or "application/octet-stream"
};

// The pieces that every telemetry event shares: the wire text, identifiers, times, the release,
// log filters, breadcrumbs, attachments and the envelope. Pure functions, any thread, except where
// a comment names a file; events are JsonValue objects whose member order is the wire order.

/** Milliseconds since 1970 as a local ISO 8601 time with milliseconds and the UTC offset. */
std::string isoTime (std::int64_t msSince1970);

/** The wall clock now, in milliseconds since 1970. */
std::int64_t wallMsNow();

/** A new version-4 UUID as 32 lower-case hexadecimal digits. */
std::string newEventId();

/** The installation id kept in "install-id" in the folder: read when it holds 32 characters after
    trimming, else made anew and stored (the id is returned even when it can't be stored). Any
    thread; one process-wide lock makes read-or-create atomic. */
std::string loadOrCreateInstallId (const juce::File& telemetryFolder);

/** (now ms AND 0xFFFFFF) in decimal, "-", and the first 8 hexadecimal digits of a random number. */
std::string newSessionId();

/** "corvane@" and the marker's "version" (its prefix, whatever it says, is always "corvane@"). */
std::string releaseOfMarker (const JsonValue& marker);

/** The text without its "L 0x" and "W 0x" lines; unchanged when it holds neither. */
std::string withoutLwLines (const std::string& text);

/** "FILE" followed by the name's extension (a dot and 1 to 8 letters or digits), else "FILE". */
std::string fileNamePlaceholder (const std::string& fileName);

/** The log text with the file name of every line whose code carries one (LogCode's
    textIsFileName) replaced by its placeholder; every other byte unchanged. */
std::string withoutFileNames (const std::string& logText);

/** redactUserPaths: user folders, this user's home and login names. */
std::string redactText (const std::string& text);

/** The first bytes of the text, at most limit (may cut inside a character). */
std::string textHead (const std::string& text, size_t limitBytes);

/** {"values": [...]} with the newest 100 eligible log lines as breadcrumbs, oldest first. */
JsonValue logBreadcrumbs (const std::string& logText);

/** The session log file as the "corvane_log.txt" attachment (filtered, redacted, 163840 bytes). */
Attachment logAttachment (const juce::File& logFile);

/** The same attachment of a log text already read. */
Attachment logAttachmentOfText (const std::string& logText);

/** An operating-system crash report: a text attachment and, unless the name ends ".wer", the same
    bytes as "event.applecrashreport". */
std::vector<Attachment> reportAttachments (const std::string& reportText, const std::string& fileName);

/** The dump with user folders redacted and the values (and the login and machine names) blanked. */
Attachment minidumpAttachment (std::string dumpBytes, std::vector<std::string> scrubValues, const std::string& name);

/** The envelope's first line: {"event_id": ..., "sent_at": ...} and a line feed. */
std::string envelopeHeader (const std::string& eventId, const std::string& sentAt);

/** The envelope: its header, the event item and each attachment item. */
std::string buildEnvelope (const std::string& eventId, const std::string& sentAt, const JsonValue& event, const std::vector<Attachment>& attachments);

/** The stored envelope with its header's sent_at replaced by the given time, so that a late or
    repeated send tells the receiver when it was really sent. Unchanged when the header can't be read. */
std::string withSentAt (const std::string& envelope, const std::string& sentAt);

/** JsonValue helpers for the event builders. */
JsonValue jsonText (const std::string& text);
JsonValue jsonInt (std::int64_t value);
} // namespace rev::telem
