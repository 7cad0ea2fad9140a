/*
 * Turns event codes and numeric fields into single text lines and passes each finished line to its
 * receivers. logEvent formats the line and gives it to writeLogLine, which stamps it and feeds the
 * recent history, the log file and the sink in that order under one lock. parseEventCode reads the
 * code back out of such a line, so it depends on the exact head and the two-space gap written
 * here.
 */
#include "core/logging/Logger.h"

#include "core/logging/LogFile.h"
#include "core/logging/RecentLog.h"

#include <cstdio>

namespace rev
{
std::atomic<LogSink> logSinkHook{ nullptr };

LogFields& LogFields::add (std::int64_t value) noexcept
{
    if (count < maxFields)
        fields[static_cast<size_t> (count++)] = { 0, value, 0.0 };
    return *this;
}

LogFields& LogFields::addFloat (double value) noexcept
{
    if (count < maxFields)
        fields[static_cast<size_t> (count++)] = { 1, 0, value };
    return *this;
}

namespace
{
void writeEventCode (std::string& line, LogCode code)
{
    // The widest 32-bit code needs 4 + 8 characters and a terminator, 13 bytes, so the 16 suffice.
    char buffer[16];
    std::snprintf (buffer, sizeof (buffer), "D 0x%04X", static_cast<unsigned> (code));
    line += buffer;
}
} // namespace

void appendEventCode (juce::String& text, LogCode code)
{
    std::string head;
    writeEventCode (head, code);
    text << head.c_str();
}

juce::String formatLogLine (LogCode code, const LogFields& fields, const juce::String& text)
{
    std::string line;
    writeEventCode (line, code);
    char buffer[64];

    for (int i = 0; i < fields.count; ++i)
    {
        const auto& field = fields.fields[static_cast<size_t> (i)];
        if (field.isFloat != 0)
            std::snprintf (buffer, sizeof (buffer), " %.6g", field.floatValue);
        else
            std::snprintf (buffer, sizeof (buffer), " %lld", static_cast<long long> (field.intValue));
        line += buffer;
    }

    auto result = juce::String::fromUTF8 (line.data(), static_cast<int> (line.size()));
    if (text.isNotEmpty())
        result << " | " << text;
    return result;
}

juce::String timestampLogLine (const juce::String& line)
{
    const auto now = juce::Time::getCurrentTime();
    char buffer[40];
    // JUCE counts months from 0, hence the + 1. The two trailing spaces are the separator that
    // parseEventCode and RecentLog::text search for.
    std::snprintf (buffer, sizeof (buffer), "%04d-%02d-%02d %02d:%02d:%02d.%03d  ", now.getYear(), now.getMonth() + 1,
                   now.getDayOfMonth(), now.getHours(), now.getMinutes(), now.getSeconds(), now.getMilliseconds());
    return juce::String (buffer) + line + "\n";
}

juce::CriticalSection& logLock()
{
    static juce::CriticalSection lock;
    return lock;
}

void pushRecentLogLine (const juce::String& timestampedLine)
{
    RecentLog::instance().push (timestampedLine);
}

void writeLogLine (const juce::String& line)
{
    const juce::ScopedLock sl (logLock());
    // Stamping happens inside the lock, so lines reach the rings and the file in the order of
    // their stamps.
    const auto stamped = timestampLogLine (line);
    pushRecentLogLine (stamped);
    LogFile::shared().write (stamped);
    // The hook is loaded once, so the pointer tested is the pointer called even if it is cleared
    // meanwhile.
    if (auto sink = logSinkHook.load())
        sink (stamped);
}

void logEvent (LogCode code, const LogFields& fields)
{
    writeLogLine (formatLogLine (code, fields, {}));
}

LogCode parseEventCode (const juce::String& line)
{
    auto rest = line;
    // A stamp is 23 characters long, so its gap is found at 23 and the head starts at 25. Without
    // a gap the whole line is parsed.
    const int gap = line.indexOf ("  ");
    if (gap >= 0)
        rest = line.substring (gap + 2);

    if (rest.length() < 8 || !rest.startsWith ("D 0x"))
        return LogCode::none;

    // Each digit shifts the sum by 16: "00A1" gives 0, 0, 10, 161.
    int code = 0;
    for (int i = 4; i < 8; ++i)
    {
        const auto c = rest[i];
        if (!juce::CharacterFunctions::isDigit (c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return LogCode::none;
        code = code * 16 + juce::CharacterFunctions::getHexDigitValue (c);
    }

    // A ninth character must end the head, so "D 0x00A12" yields none instead of 0x00A1.
    if (rest.length() > 8)
    {
        const auto next = rest[8];
        if (next != ' ' && next != '\r' && next != '\n')
            return LogCode::none;
    }
    return static_cast<LogCode> (code);
}

juce::String recentLogText()
{
    return RecentLog::instance().text();
}
} // namespace rev
