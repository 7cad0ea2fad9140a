/*
 * Keeps event envelopes as files until they are delivered or given up. The file name holds the
 * state: creation time, event id, attempts so far, and an ending that is ".env" while waiting and
 * ".sending" while a process works on it. write() adds an entry; flush() brings back abandoned
 * files, prunes and then sends, oldest first. Renaming to ".sending" is the claim that keeps two
 * processes from sending the same entry. The modification time is the clock for both the retry
 * delay and the staleness test, so it is touched at each change of state.
 */
#include "telemetry/Outbox.h"

#include "core/logging/Logger.h"
#include "core/settings/OutsideFiles.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/ExclusiveFile.h"
#include "platform/files/OwnFolder.h"
#include "telemetry/EventFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rev::telem
{
namespace
{
bool isDigits (std::string_view text)
{
    // False for empty text, so std::stoll and std::stoi get at least one digit.
    return !text.empty() && std::all_of (text.begin(), text.end(), [] (char c)
                                         { return c >= '0' && c <= '9'; });
}

bool isLowerHex (std::string_view text)
{
    // True for empty text; parseOutboxFileName() checks the length itself.
    return std::all_of (text.begin(), text.end(), [] (char c)
                        { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

juce::File withEnding (const juce::File& file, const juce::String& oldEnding, const juce::String& newEnding)
{
    // Cuts by length without looking, so the file must really have the old ending: "a.env" becomes
    // "a.sending".
    return file.getSiblingFile (file.getFileName().dropLastCharacters (oldEnding.length()) + newEnding);
}

std::int64_t ageMs (const juce::File& file, std::int64_t nowMs)
{
    return nowMs - file.getLastModificationTime().toMilliseconds();
}

bool isRetriedStatus (int status)
{
    // No answer, a timeout, too many requests and server errors may pass, so 0, 429 and 503 are
    // retried. Others, such as 302 or 400, would meet the same answer again.
    return status <= 0 || status == 408 || status == 429 || status >= 500;
}
} // namespace

std::string outboxFileName (const OutboxEntry& entry)
{
    // Created at 5000 with two attempts, the name is "5000-", the id and ".2.env".
    // parseOutboxFileName() must change along with it, since prunedEntries() deletes what that
    // can't read.
    return std::to_string (entry.createdMs) + "-" + entry.id + "." + std::to_string (entry.attempts) + ".env";
}

std::optional<OutboxEntry> parseOutboxFileName (const std::string& name)
{
    if (name.size() <= 7 || name.compare (name.size() - 4, 4, ".env") != 0)
        return std::nullopt;
    const std::string_view stem (name.data(), name.size() - 4);
    const auto dash = stem.find ('-');
    const auto dot = stem.rfind ('.');
    // The dot must leave at least one character for the id after the dash.
    if (dash == std::string_view::npos || dot == std::string_view::npos || dot < dash + 2)
        return std::nullopt;
    const auto created = stem.substr (0, dash);
    const auto id = stem.substr (dash + 1, dot - dash - 1);
    const auto attempts = stem.substr (dot + 1);
    // 18 digits fit a 64-bit integer and 4 fit an int, so the conversions below can't overflow and
    // throw.
    if (!isDigits (created) || created.size() > 18 || !isDigits (attempts) || attempts.size() > 4 || id.size() != 32 || !isLowerHex (id))
        return std::nullopt;
    OutboxEntry entry;
    entry.createdMs = std::stoll (std::string (created));
    entry.id = std::string (id);
    entry.attempts = std::stoi (std::string (attempts));
    return entry;
}

bool renameUnderLock (const juce::File& source, const juce::File& target)
{
    // The lock belongs to the target's name, so processes moving files to the same name take
    // turns. Without it nothing is moved.
    const platform::ExclusiveLockFile lock (target.getFullPathName().toStdString() + ".lock");
    if (!lock.isHeld())
        return false;
    return platform::renameWithoutReplace (source.getFullPathName().toStdString(), target.getFullPathName().toStdString());
}

bool touchFile (const juce::File& file, std::int64_t msSince1970)
{
    // A link planted in the outbox is touched itself, never the file it points at.
    struct timespec times[2] = {};
    // Leaves the access time as it is. The modification time is split, so 1500 ms become 1 s and
    // 500000000 ns.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t> (msSince1970 / 1000);
    times[1].tv_nsec = static_cast<long> ((msSince1970 % 1000) * 1000000);
    return ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

Outbox::Outbox (juce::File telemetryFolder)
    : outboxFolder (telemetryFolder.getChildFile ("outbox"))
{
}

bool Outbox::write (const std::string& eventId, const std::string& envelope, std::int64_t nowMs)
{
    // Another process may create the folder at the same moment: what counts is that it exists, as
    // a folder of ours and not a link to one elsewhere.
    (void) outboxFolder.createDirectory();
    if (!platform::isOwnFolder (outboxFolder.getFullPathName().toStdString()))
        return false;
    const auto target = outboxFolder.getChildFile (outboxFileName ({ {}, nowMs, eventId, 0 }));
    const auto targetPath = target.getFullPathName().toStdString();
    if (envelope.empty())
    {
        // An empty envelope is never queued; a temporary left under the same name goes too.
        juce::File (targetPath + ".tmp").deleteFile();
        return false;
    }
    // The temporary ends in ".env.tmp", which the "*.env" search doesn't match, so a half-written
    // envelope isn't picked up.
    platform::AtomicFile file (targetPath, platform::FixedTemporary{ targetPath + ".tmp" }, platform::FileAccess::ownerOnly);
    return file.write (envelope) && file.commit().isOk();
}

std::int64_t Outbox::retryDelayMs (int attempts, std::int64_t retryBaseMs)
{
    std::int64_t delay = retryBaseMs;
    // With a base of 1000 ms the first three attempts give 1000, 2000 and 4000, up to the cap.
    // Stopping at the cap also keeps a high attempt count from overflowing the product.
    for (int i = 1; i < attempts && delay < maxRetryDelayMs; ++i)
        delay *= 2;
    return std::min (delay, maxRetryDelayMs);
}

std::vector<std::string> Outbox::requestHeaders (const std::string& publicKey)
{
    return { "Content-Type: application/x-sentry-envelope",
             "X-Sentry-Auth: Sentry sentry_version=7, sentry_client=corvane-telemetry/1.0, sentry_key=" + publicKey };
}

void Outbox::logOutcome (const OutboxPass& pass, int outcome, int status, int attempts, const std::string& id) const
{
    // Outcomes: 0 delivered, 1 to be retried, 2 refused for good, 3 expired or out of attempts, 4
    // dropped for room.
    if (pass.log)
        pass.log (formatLogLine (LogCode::envelopeOutcome, LogFields (outcome, status, attempts), juce::String (id)));
}

void Outbox::recoverStaleFiles (std::int64_t nowMs)
{
    for (const auto& sending : findChildFiles (outboxFolder, juce::File::findFiles, "*.sending"))
    {
        // A younger file may be in another process's hands at this moment.
        if (ageMs (sending, nowMs) <= staleMs)
            continue;
        const auto back = withEnding (sending, ".sending", ".env");
        // The attempt count stays as it was. If the move failed because the waiting file exists
        // too, the abandoned copy is deleted, after a second look at its age in case another
        // process has just touched it.
        if (!renameUnderLock (sending, back) && back.existsAsFile() && sending.existsAsFile() && ageMs (sending, nowMs) > staleMs)
            sending.deleteFile();
    }
    for (const auto* pattern : { "*.tmp", "*.lock" })
        for (const auto& file : findChildFiles (outboxFolder, juce::File::findFiles, pattern))
            if (ageMs (file, nowMs) > staleMs)
                file.deleteFile();
}

std::vector<OutboxEntry> Outbox::prunedEntries (const OutboxPass& pass)
{
    std::vector<OutboxEntry> entries;
    std::int64_t total = 0;
    for (const auto& file : findChildFiles (outboxFolder, juce::File::findFiles, "*.env"))
    {
        auto entry = parseOutboxFileName (file.getFileName().toStdString());
        if (!entry)
        {
            file.deleteFile();
            continue;
        }
        entry->file = file;
        total += file.getSize();
        entries.push_back (std::move (*entry));
    }
    // The loop below drops from the front and flush() sends from it, so both rely on the oldest
    // coming first.
    std::stable_sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b)
                      { return a.createdMs < b.createdMs; });

    size_t first = 0;
    while (first < entries.size() && (entries.size() - first > static_cast<size_t> (maxEnvelopes) || total > maxTotalBytes))
    {
        const auto& oldest = entries[first++];
        // The size is taken before the deletion; afterwards it would read as 0 and the total
        // wouldn't fall.
        total -= oldest.file.getSize();
        oldest.file.deleteFile();
        logOutcome (pass, 4, 0, oldest.attempts, oldest.id);
    }
    entries.erase (entries.begin(), entries.begin() + static_cast<std::ptrdiff_t> (first));
    return entries;
}

void Outbox::flush (const OutboxPass& pass)
{
    if (!platform::isOwnFolder (outboxFolder.getFullPathName().toStdString()))
        return;
    const auto now = pass.nowMs();
    recoverStaleFiles (now);

    int sends = 0;
    for (const auto& entry : prunedEntries (pass))
    {
        // Entries passed over don't use up the limit. A stop request is seen between entries, not
        // during a send.
        if (sends >= sendsPerPass || (pass.shouldStop && pass.shouldStop()))
            return;
        // Comes before the address test, so expired entries are cleared even when there is nowhere
        // to send.
        if (entry.attempts >= maxAttempts || now - entry.createdMs > maxAgeMs)
        {
            entry.file.deleteFile();
            logOutcome (pass, 3, 0, entry.attempts, entry.id);
            continue;
        }
        // A new entry goes out at once; the delay runs from the touch after the last failure.
        if (entry.attempts > 0 && ageMs (entry.file, now) < retryDelayMs (entry.attempts, pass.retryBaseMs))
            continue;
        if (pass.url.empty() || !pass.sender)
            return;
        if (sendOne (entry, pass))
            ++sends;
    }
}

bool Outbox::sendOne (const OutboxEntry& entry, const OutboxPass& pass)
{
    const auto now = pass.nowMs();
    const auto sending = withEnding (entry.file, ".env", ".sending");
    // A rename keeps the modification time. Without this touch, an entry that waited long would
    // look stale as soon as it is claimed, and another process could take it back during the send.
    touchFile (entry.file, now);
    // The claim: if the move fails, the entry is left alone and doesn't count as a send.
    if (!renameUnderLock (entry.file, sending))
        return false;

    const auto retry = outboxFolder.getChildFile (outboxFileName ({ {}, entry.createdMs, entry.id, entry.attempts + 1 }));
    const auto stored = readOutsideFile (sending, static_cast<std::uint64_t> (maxTotalBytes), platform::FollowLinks::no);
    if (!stored.isOk())
    {
        // A file that can't be read still uses up an attempt, so it doesn't come back for ever.
        if (renameUnderLock (sending, retry))
            touchFile (retry, pass.nowMs());
        return false;
    }

    int status = 0;
    try
    {
        // The sending time is added to the bytes in memory at each attempt; the stored file
        // doesn't change.
        status = pass.sender (pass.url, requestHeaders (pass.publicKey), withSentAt (stored.bytes, isoTime (now)));
    }
    catch (...)
    {
        // A sender that throws counts as no answer, so the entry is put back below instead of
        // staying claimed until it is stale.
        status = 0;
    }

    if (status >= 200 && status <= 299)
    {
        sending.deleteFile();
        logOutcome (pass, 0, status, entry.attempts + 1, entry.id);
    }
    else if (isRetriedStatus (status))
    {
        // Touched after the move, so the next delay starts when this attempt ended, not when it
        // began.
        if (renameUnderLock (sending, retry))
            touchFile (retry, pass.nowMs());
        logOutcome (pass, 1, status, entry.attempts + 1, entry.id);
    }
    else
    {
        sending.deleteFile();
        logOutcome (pass, 2, status, entry.attempts + 1, entry.id);
    }
    // Any attempt counts towards sendsPerPass, whatever its result.
    return true;
}
} // namespace rev::telem
