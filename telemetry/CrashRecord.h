#pragma once

#include "telemetry/CrashReaders.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rev::telem
{
namespace law
{
/** The span, inclusive, in which a record of a session may have been written (ms since 1970). */
struct Window
{
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
};

/** Who crashed and when: for a session its start, for a record the record's time. Values of 0
    or less are unknown. */
struct Identity
{
    std::int64_t pid = 0;
    std::int64_t launchMs = 0;
    std::int64_t timeMs = 0;
};

/** How a record was tied to a session; none means it does not match. */
enum class MatchKind : std::int32_t
{
    none = 0,
    pid = 1,
    launch = 2,
    time = 3
};

const char* matchKindName (MatchKind kind);

/** Whether the record R belongs to the session S, and by which evidence: the process id beats
    the process start, which beats the time alone; times more than 2000 ms apart never match. */
MatchKind matchIdentity (const Identity& record, const Identity& session);
} // namespace law

enum class RecordKind : std::int32_t
{
    none = 0,
    osIps = 1,
    osCrashReport = 2,
    windowsErrorReport = 3,
    hostMinidump = 4,
    standaloneSdkMinidump = 5
};

const char* crashRecordKindName (int kind);

/** A dead session's crash record as a scan took it. A scan resets it before filling it. */
struct FoundRecord
{
    RecordKind kind = RecordKind::none;
    juce::String fileName;
    juce::String text;
    std::string dump;
    std::vector<std::string> scrubValues;
    BlamedPlugin blamed;
    std::int64_t timeMs = 0;
    std::string key;
    law::MatchKind match = law::MatchKind::none;
};

/** A crash record's key among the sent records: file name, "|0|", the record's time. */
std::string recordKey (const juce::String& fileName, std::int64_t timeMs);

/** Whether some line of the text (split at LF, one trailing CR removed) equals the key. */
bool textHasLine (std::string_view text, std::string_view key);

/** The caller's acceptance test of a report file and its text; empty accepts everything. */
using ReportFilter = std::function<bool (const juce::File&, const juce::String&)>;
} // namespace rev::telem
