#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rev
{
class StemSource;

/** The process-wide mutex that guards the creation and removal of the prefetcher and the decay
    tracker instances (and nothing else). */
std::mutex& resultServicesMutex();

/** Which source samples a pass keeps resident: from half a second before to four seconds after
    where playback last got to, whatever the speed it plays at. */
struct PrefetchWindow
{
    std::int64_t start = 0;
    std::int64_t count = 0;
};

PrefetchWindow prefetchWindow (std::int64_t playPosition, double sampleRate);

/** One process-wide background thread ("Corvane prefetch") that every 120 ms touches the mapped
    pages of every registered source around its play position, so that the audio thread finds them
    resident and never waits for the disk.

    Thread contract: instance(), add() and shutdown() from any thread but the audio thread. The
    list holds weak references only; the thread keeps sources alive only during one pass. */
class StemPrefetcher : public juce::Thread
{
public:
    /** Not started; instance() starts the process-wide one. */
    StemPrefetcher();
    ~StemPrefetcher() override;

    /** The process-wide instance, created and started at low priority on first use. */
    static StemPrefetcher& instance();

    /** Takes the instance out under the services mutex and deletes it outside; nothing when there
        is none. A later instance() makes a new one. */
    static void shutdown();

    static bool hasInstance();

    /** add() on the process-wide instance, made first when there is none. The services mutex is
        held throughout, so that a shutdown on another thread can't delete the instance between
        finding it and adding to it. */
    static void addToInstance (std::weak_ptr<const StemSource> source);

    /** Registers a source; the thread picks it up on its next pass. */
    void add (std::weak_ptr<const StemSource> source);

    /** One pass: drops the sources that are gone and prefetches the window of each live one. */
    void prefetchPass();

    /** The registered entries, the expired ones not yet dropped included. */
    size_t registeredCount() const;

    void run() override;

private:
    /** The instance, made and started when there is none; the caller holds the services mutex. */
    static StemPrefetcher& instanceLocked();
    std::vector<std::shared_ptr<const StemSource>> liveSources();

    mutable std::mutex mutex;
    std::vector<std::weak_ptr<const StemSource>> sources; // guarded by mutex

    static std::atomic<StemPrefetcher*> sharedInstance;

    JUCE_DECLARE_NON_COPYABLE (StemPrefetcher)
};
} // namespace rev
