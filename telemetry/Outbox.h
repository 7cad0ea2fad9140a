#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rev::telem
{
/** One envelope file of the outbox: "<createdMs>-<event id>.<attempts>.env". */
struct OutboxEntry
{
    juce::File file;
    std::int64_t createdMs = 0;
    std::string id;
    int attempts = 0;
};

std::string outboxFileName (const OutboxEntry& entry);
/** The entry that a file name names, or nothing when it is not an envelope name. */
std::optional<OutboxEntry> parseOutboxFileName (const std::string& name);

/** Renames source to target only when target does not exist, holding target + ".lock" (created
    exclusively) meanwhile, so that of several processes exactly one wins. */
bool renameUnderLock (const juce::File& source, const juce::File& target);

/** Sets the file's last-write time (a link's own, never that of the file it points at). */
bool touchFile (const juce::File& file, std::int64_t msSince1970);

/** What an outbox pass posts with: the HTTP status for (url, header lines, body); 0 when none. */
using EnvelopeSender = std::function<int (const std::string& url, const std::vector<std::string>& headers, const std::string& body)>;

/** What an outbox pass needs beyond the folder. */
struct OutboxPass
{
    std::string url;       // empty: nothing is sent this pass
    std::string publicKey; // the endpoint's public key for the auth header
    EnvelopeSender sender;
    std::function<void (const juce::String& line)> log; // finished "D 0x0A41 ..." lines
    std::function<std::int64_t()> nowMs;                // wall clock, ms since 1970
    std::function<bool()> shouldStop;
    std::int64_t retryBaseMs = 60000;
};

/** The envelopes waiting in the "outbox" folder of the telemetry folder, shared by every process
    that uses it: written through a temporary file and a rename, claimed for a send by a rename
    under a lock, retried with back-off, dropped when refused, too old, too often tried or beyond
    32 files or 64 MiB. One thread of a process uses an object (the telemetry thread). */
class Outbox
{
public:
    static constexpr int maxEnvelopes = 32;
    static constexpr std::int64_t maxTotalBytes = 67108864;
    static constexpr int maxAttempts = 24;
    static constexpr std::int64_t maxAgeMs = 2592000000LL;
    static constexpr std::int64_t maxRetryDelayMs = 21600000;
    static constexpr int sendsPerPass = 4;
    static constexpr std::int64_t staleMs = 3600000;

    explicit Outbox (juce::File telemetryFolder);

    juce::File folder() const { return outboxFolder; }

    /** Stores a new envelope (0 attempts); false when nothing was stored. */
    bool write (const std::string& eventId, const std::string& envelope, std::int64_t nowMs);

    /** One pass: tidy, prune, then send what is due, at most four. */
    void flush (const OutboxPass& pass);

    /** The delay after `attempts` failed sends before the next one. */
    static std::int64_t retryDelayMs (int attempts, std::int64_t retryBaseMs);

    /** The header lines of an envelope request. */
    static std::vector<std::string> requestHeaders (const std::string& publicKey);

private:
    void recoverStaleFiles (std::int64_t nowMs);
    std::vector<OutboxEntry> prunedEntries (const OutboxPass& pass);
    /** True when a send was counted. */
    bool sendOne (const OutboxEntry& entry, const OutboxPass& pass);
    void logOutcome (const OutboxPass& pass, int outcome, int status, int attempts, const std::string& id) const;

    juce::File outboxFolder;
};
} // namespace rev::telem
