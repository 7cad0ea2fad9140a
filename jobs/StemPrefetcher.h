#pragma once

#include "core/realtime/SharedService.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace rev
{
class StemSource;

/** Which source samples a pass keeps resident: from half a second before to four seconds after
    where playback last got to, whatever the speed it plays at. */
struct PrefetchWindow
{
    std::int64_t start = 0;
    std::int64_t count = 0;
};

PrefetchWindow prefetchWindow (std::int64_t playPosition, double sampleRate);

/** One shared background thread ("Corvane prefetch") that every 120 ms touches the mapped
    pages of every registered source around its play position, so that the audio thread finds them
    resident and never waits for the disk. It lives while someone holds it
    (SharedServiceHandle<StemPrefetcher>: the shared services, so every processor and document
    controller); the last holder stops and deletes it.

    Thread contract: holding, addToInstance() and add() from any thread but the audio thread. The
    list holds weak references only; the thread keeps sources alive only during one pass. */
class StemPrefetcher : public juce::Thread
{
public:
    /** Not started; createShared() starts the shared one. */
    StemPrefetcher();
    ~StemPrefetcher() override;

    /** The shared instance, started at low priority: what the first holder makes. */
    static std::unique_ptr<StemPrefetcher> createShared();

    /** add() on the shared instance while someone holds it (it can't go meanwhile); nothing when
        no one does. */
    static void addToInstance (std::weak_ptr<const StemSource> source);

    /** Registers a source; the thread picks it up on its next pass. */
    void add (std::weak_ptr<const StemSource> source);

    /** One pass: drops the sources that are gone and prefetches the window of each live one. */
    void prefetchPass();

    /** The registered entries, the expired ones not yet dropped included. */
    size_t registeredCount() const;

    void run() override;

private:
    std::vector<std::shared_ptr<const StemSource>> liveSources();

    mutable std::mutex mutex;
    std::vector<std::weak_ptr<const StemSource>> sources; // guarded by mutex

    JUCE_DECLARE_NON_COPYABLE (StemPrefetcher)
};
} // namespace rev
