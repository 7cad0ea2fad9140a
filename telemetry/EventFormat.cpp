/*
 * Prepares log text, crash reports and dumps for sending and joins them with an event into one
 * envelope. Text passes through filters that drop lines, replace file names and redact user paths
 * before it is cut to its limit. Breadcrumbs take the same log line by line, newest first, and are
 * put back in time order. buildEnvelope writes the header, the event and the attachments in
 * sequence, and withSentAt can later renew the header without touching the rest. The installation
 * id is the one thing kept on disk here.
 */
#include "telemetry/EventFormat.h"

#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "platform/files/AtomicFile.h"
#include "telemetry/Redaction.h"

#include <algorithm>
#include <random>

namespace rev::telem
{
namespace
{
constexpr size_t maxBreadcrumbs = 100;
// 163840 bytes, applied after filtering; logFileMaxBytes (64 MiB) limits the raw file that is
// read.
constexpr size_t logAttachmentLimit = 0x28000;
constexpr std::uint64_t logFileMaxBytes = 64u << 20;
constexpr std::uint64_t maxInstallIdBytes = 64;
constexpr size_t reportAttachmentLimit = 0x80000;

// Text with n line feeds gives n + 1 lines, so a final line feed yields an empty last line. A
// carriage return before a line feed is dropped; one at the very end of the text stays.
std::vector<std::string> splitLines (const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;)
    {
        const auto end = text.find ('\n', start);
        if (end == std::string::npos)
        {
            lines.push_back (text.substr (start));
            return lines;
        }
        auto line = text.substr (start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back (std::move (line));
        start = end + 1;
    }
}

std::string afterTwoBlanks (const std::string& line)
{
    const auto at = line.find ("  ");
    return at == std::string::npos ? line : line.substr (at + 2);
}

// Text that doesn't start with a number reads as 0. The caller must make sure that the start lies
// inside the text, since substr throws beyond its end.
int digitsAt (const std::string& text, size_t from, size_t count)
{
    return juce::String (text.substr (from, count)).getIntValue();
}

/** The logger's local time text as an ISO time, or empty when it can't be read. */
std::string breadcrumbTime (const std::string& timeText)
{
    // Needs at least the 19 characters of a form like 2024-05-06 07:08:09. Milliseconds are read
    // from position 20 once there are 23 characters, else they are 0.
    if (timeText.size() <= 18 || timeText[4] != '-' || timeText[10] != ' ')
        return {};
    const int ms = timeText.size() >= 23 ? digitsAt (timeText, 20, 3) : 0;
    // juce::Time counts months from 0, hence the - 1; the last argument marks the values as local
    // time.
    const juce::Time local (digitsAt (timeText, 0, 4), digitsAt (timeText, 5, 2) - 1, digitsAt (timeText, 8, 2), digitsAt (timeText, 11, 2),
                            digitsAt (timeText, 14, 2), digitsAt (timeText, 17, 2), ms, true);
    return isoTime (local.toMilliseconds());
}

JsonValue breadcrumbOf (const std::string& line)
{
    const auto blanks = line.find ("  ");
    // Lines that begin with "D " are taken as having no time, even if two blanks follow later, and
    // stay whole as the message.
    const bool hasTime = blanks != std::string::npos && line.rfind ("D ", 0) != 0;
    const auto message = hasTime ? line.substr (blanks + 2) : line;

    auto crumb = JsonValue::makeObject();
    crumb.set ("type", jsonText ("default"));
    crumb.set ("category", jsonText ("log"));
    crumb.set ("level", jsonText ("info"));
    crumb.set ("message", jsonText (redactUserPaths (message)));
    if (hasTime)
        if (const auto time = breadcrumbTime (line.substr (0, blanks)); !time.empty())
            crumb.set ("timestamp", jsonText (time));
    return crumb;
}

std::string loginAndMachineName (bool machine)
{
    return (machine ? juce::SystemStats::getComputerName() : juce::SystemStats::getLogonName()).toStdString();
}
} // namespace

JsonValue jsonText (const std::string& text)
{
    return JsonValue::fromString (text);
}

JsonValue jsonInt (std::int64_t value)
{
    return JsonValue::fromNumberText (std::to_string (value));
}

std::string isoTime (std::int64_t msSince1970)
{
    return juce::Time (msSince1970).toISO8601 (true).toStdString();
}

std::int64_t wallMsNow()
{
    return juce::Time::currentTimeMillis();
}

std::string newEventId()
{
    return juce::Uuid().toString().toLowerCase().toStdString();
}

std::string loadOrCreateInstallId (const juce::File& telemetryFolder)
{
    static juce::CriticalSection lock;
    const juce::ScopedLock hold (lock);
    const auto file = telemetryFolder.getChildFile ("install-id");
    // An id is 32 characters: a few bytes more leave room for white space, and anything larger,
    // a link or no regular file is replaced by a new id.
    if (const auto stored = readOutsideText (file, maxInstallIdBytes, platform::FollowLinks::no))
    {
        const auto text = stored->trim();
        if (text.length() == 32)
            return text.toStdString();
    }
    const auto id = newEventId();
    // The folder has to exist before the file is written. If storing fails, the id serves this
    // call and the next call makes another.
    if (telemetryFolder.createDirectory())
        (void) platform::replaceFileContents (file.getFullPathName().toStdString(), id, platform::FileAccess::ownerOnly);
    return id;
}

std::string newSessionId()
{
    // One generator per thread, so no lock is needed.
    thread_local std::mt19937_64 generator{ std::random_device{}() };
    const auto hex = juce::String::toHexString (static_cast<juce::int64> (generator())).toStdString();
    // The masked clock repeats after 16777216 ms, about 4.7 hours, so the random part has to tell
    // sessions apart.
    return std::to_string (wallMsNow() & 0xFFFFFF) + "-" + hex.substr (0, 8);
}

std::string releaseOfMarker (const JsonValue& marker)
{
    return "corvane@" + marker.get ("version").asString();
}

std::string withoutLwLines (const std::string& text)
{
    // A quick way out that also keeps the text byte for byte; the loop below would turn CR LF into
    // LF. The search matches anywhere in the text, while the loop tests just the start of each
    // line's body.
    if (text.find ("L 0x") == std::string::npos && text.find ("W 0x") == std::string::npos)
        return text;
    std::string result;
    bool isFirst = true;
    for (const auto& line : splitLines (text))
    {
        const auto body = afterTwoBlanks (line);
        if (body.rfind ("L 0x", 0) == 0 || body.rfind ("W 0x", 0) == 0)
            continue;
        // Puts the line feed before each kept line except the first, so removed lines leave no
        // gap: a, W 0x1, b becomes a, b.
        if (!isFirst)
            result += '\n';
        result += line;
        isFirst = false;
    }
    return result;
}

std::string fileNamePlaceholder (const std::string& fileName)
{
    const auto dot = fileName.rfind ('.');
    // "my song.wav" gives FILE.wav, while ".wav", "name." and an extension of more than 8
    // characters give FILE. The extension check below also refuses blanks and punctuation, which
    // could be part of a name.
    if (dot == std::string::npos || dot == 0 || fileName.size() - dot - 1 < 1 || fileName.size() - dot - 1 > 8)
        return "FILE";
    const auto extension = fileName.substr (dot + 1);
    const bool isExtension = std::all_of (extension.begin(), extension.end(), [] (char c)
                                          { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
    return isExtension ? "FILE." + extension : "FILE";
}

std::string withoutFileNames (const std::string& logText)
{
    std::string result;
    result.reserve (logText.size());
    for (size_t start = 0; start < logText.size();)
    {
        auto end = logText.find ('\n', start);
        // The piece includes its line feed, so joining the pieces restores the text exactly.
        end = end == std::string::npos ? logText.size() : end + 1;
        auto line = logText.substr (start, end - start);
        start = end;
        if (const auto bar = line.find (" | "); bar != std::string::npos && textIsFileName (parseEventCode (juce::String (line.substr (0, bar)))))
        {
            // The line break is kept out of the name; otherwise it would count as part of the
            // extension and turn FILE.wav into FILE.
            size_t nameEnd = line.size();
            while (nameEnd > bar + 3 && (line[nameEnd - 1] == '\n' || line[nameEnd - 1] == '\r'))
                --nameEnd;
            line = line.substr (0, bar + 3) + fileNamePlaceholder (line.substr (bar + 3, nameEnd - bar - 3)) + line.substr (nameEnd);
        }
        result += line;
    }
    return result;
}

std::string redactText (const std::string& text)
{
    return redactUserPaths (text);
}

std::string textHead (const std::string& text, size_t limitBytes)
{
    return text.substr (0, std::min (limitBytes, text.size()));
}

JsonValue logBreadcrumbs (const std::string& logText)
{
    std::vector<JsonValue> newestFirst;
    const auto lines = splitLines (logText);
    // Walks backwards so that it can stop at 100 breadcrumbs. Skipped lines don't count towards
    // that number.
    for (auto it = lines.rbegin(); it != lines.rend() && newestFirst.size() < maxBreadcrumbs; ++it)
    {
        auto line = withoutFileNames (juce::String (*it).trimEnd().toStdString());
        if (line.empty() || parseEventCode (juce::String (line)) == LogCode::renderStatistics)
            continue;
        newestFirst.push_back (breadcrumbOf (line));
    }
    auto values = JsonValue::makeArray();
    // Restores the order from oldest to newest.
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
        values.push (std::move (*it));
    auto crumbs = JsonValue::makeObject();
    crumbs.set ("values", std::move (values));
    return crumbs;
}

Attachment logAttachment (const juce::File& logFile)
{
    return logAttachmentOfText (readOutsideText (logFile, logFileMaxBytes).value_or (juce::String()).toStdString());
}

Attachment logAttachmentOfText (const std::string& text)
{
    // The cut comes last: cutting first could split a user path at the limit and leave a piece
    // that the redaction no longer recognises. The start of the log is what remains.
    return { "corvane_log.txt", textHead (redactText (withoutFileNames (withoutLwLines (text))), logAttachmentLimit), "event.attachment", "text/plain" };
}

std::vector<Attachment> reportAttachments (const std::string& reportText, const std::string& fileName)
{
    const auto bytes = textHead (redactText (reportText), reportAttachmentLimit);
    std::vector<Attachment> list{ { fileName, bytes, "event.attachment", "text/plain" } };
    if (!juce::String (fileName).endsWithIgnoreCase (".wer"))
        list.push_back ({ fileName, bytes, "event.applecrashreport", "text/plain" });
    return list;
}

Attachment minidumpAttachment (std::string dumpBytes, std::vector<std::string> scrubValues, const std::string& name)
{
    // The list is passed by value, so the caller's values stay as they were.
    scrubValues.push_back (loginAndMachineName (false));
    scrubValues.push_back (loginAndMachineName (true));
    // A minidump refers to its parts by file offset, so changes to it must not move any bytes.
    redactUserPathsInPlace (dumpBytes);
    blankValuesInPlace (dumpBytes, scrubValues);
    return { name.empty() ? std::string ("minidump.dmp") : name, std::move (dumpBytes), "event.minidump", "application/octet-stream" };
}

std::string envelopeHeader (const std::string& eventId, const std::string& sentAt)
{
    auto header = JsonValue::makeObject();
    header.set ("event_id", jsonText (eventId));
    header.set ("sent_at", jsonText (sentAt));
    return header.toJson (JsonLayout::spaced) + "\n";
}

std::string buildEnvelope (const std::string& eventId, const std::string& sentAt, const JsonValue& event, const std::vector<Attachment>& attachments)
{
    std::string out;
    out.reserve (256);
    out += envelopeHeader (eventId, sentAt);
    // This item states no length, so it ends at the line feed after the event, and the event's
    // JSON must not contain a raw one.
    out += "{\"type\":\"event\"}\n";
    event.writeTo (out, JsonLayout::spaced);
    out += '\n';
    for (const auto& attachment : attachments)
    {
        auto item = JsonValue::makeObject();
        item.set ("type", jsonText ("attachment"));
        // The receiver finds the end of the data by this byte count, because the data may itself
        // contain line feeds. It must match what is appended below.
        item.set ("length", jsonInt (static_cast<std::int64_t> (attachment.data.size())));
        item.set ("filename", jsonText (attachment.filename));
        item.set ("attachment_type", jsonText (attachment.attachmentType));
        item.set ("content_type", jsonText (attachment.contentType));
        item.writeTo (out, JsonLayout::spaced);
        out += '\n';
        out += attachment.data;
        out += '\n';
    }
    return out;
}

std::string withSentAt (const std::string& envelope, const std::string& sentAt)
{
    const auto lineEnd = envelope.find ('\n');
    if (lineEnd == std::string::npos)
        return envelope;
    size_t position = 0;
    // Parses the first line alone; attachments may hold bytes that aren't JSON. The event id is
    // carried over, and everything after the line is copied unchanged.
    const auto header = parseJson (std::string_view (envelope).substr (0, lineEnd), position);
    const auto id = header.value.get ("event_id").asString();
    if (!header || id.empty())
        return envelope;
    return envelopeHeader (id, sentAt) + envelope.substr (lineEnd + 1);
}
} // namespace rev::telem
