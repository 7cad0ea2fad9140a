#pragma once

#include "core/text/JsonValue.h"
#include "telemetry/CrashRecord.h"

#include <juce_core/juce_core.h>

#include <string>

namespace rev::telem
{
// Session markers of the telemetry folder and the list of sent records that every process using
// the folder shares. Telemetry thread.

/** "log-<x>.txt" (longer than 8 characters) gives "marker-<x>.json"; anything else "". */
std::string markerNameForLog (const std::string& logFileName);

/** "session <marker file name> <startMs>". */
std::string sessionKey (const std::string& markerFileName, std::int64_t startMs);

/** The text's non-empty lines, the last 255 of them, each with LF, then the key and LF. */
std::string withSentRecord (const std::string& text, const std::string& key);

law::Identity sessionIdentity (const JsonValue& marker);

/** A report's identity: ".wer" from its session guid, ".ips" from its pid and launch, else the
    ".crash" pid; its time is the given time. */
law::Identity reportIdentity (const juce::File& reportFile, const juce::String& text, std::int64_t timeMs);

/** The parsed marker file; null when it does not read as a JSON object. */
JsonValue readMarker (const juce::File& markerFile);

/** A dead session's log file: the marker's "logFile" only when it names the direct child
    "log-<id>.txt" of the telemetry folder that belongs to this marker ("marker-<id>.json");
    otherwise nothing (the log counts as missing). */
juce::File deadSessionLogFile (const juce::File& telemetryFolder, const juce::File& markerFile, const std::string& logPath);

/** The text of "sent-records.txt", empty when missing or a folder. */
std::string loadSentRecords (const juce::File& telemetryFolder);

/** Adds a key to "sent-records.txt": read again and written (CR bytes dropped, through a
    temporary file) while holding an flock on "sent-records.txt.lock", so that processes and threads keep each other's
    keys. False when the lock could not be taken within a few seconds or the write failed. */
bool addSentRecord (const juce::File& telemetryFolder, const std::string& key);
} // namespace rev::telem
