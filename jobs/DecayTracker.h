#pragma once

#include "core/realtime/SharedService.h"
#include "jobs/DecayTrackAnalysis.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace rev
{
class StemSource;

/** The key under which a part's track is cached: the sizes in bytes of its dry and room files and
    the room file's modification time (ms since 1970), joined by ":", each 0 when unreadable. */
juce::String decayCacheKey (const juce::File& folder, int part);

/** The options the tracker measures with. */
rvb::DecayTrackOptions trackerDecayOptions();

/** One shared background thread ("Corvane room decay") that gives every newly opened
    analysis result its decay tracks, one part at a time, reading them from the folder's
    "decaytrack.json" when the part's files are unchanged and measuring (and caching) them
    otherwise.

    It lives while someone holds it (SharedServiceHandle<DecayTracker>: the shared services, so
    every processor and document controller); the last holder cancels and deletes it.

    Thread contract: holding, addToInstance() and add() from any thread but the audio thread. The
    queue holds weak references; a source is read only through its lock-free reads and given its
    tracks under its own spin lock, while others keep playing it. Each folder's cache is read and
    written by the tracker's thread only. */
class DecayTracker
{
public:
    /** What measures one part: rvb::decayTrack unless a test says otherwise. */
    using Analysis = std::function<rvb::DecayTrack (const rvb::BlockReader& dry, const rvb::BlockReader& room, std::int64_t length,
                                                    double sampleRate, const std::atomic<bool>* cancel,
                                                    const rvb::DecayTrackOptions& options)>;

    /** How long destruction waits for the thread: many times one analysis frame's work, the
        longest stretch between two looks at the cancel flag, yet short enough for a host that
        closes the last instance on its message thread. */
    static constexpr int stopLimitMs = 4000;

    /** Not started; createShared() starts the shared one. */
    explicit DecayTracker (Analysis analysis = rvb::decayTrack);

    /** Cancels a running analysis (it stops within one analysis frame) and waits for the thread
        up to stopLimitMs. A thread still busy then (an analysis that ignores the flag, a read that
        stalls) is logged and left to end by itself: it keeps the state it uses, which is never
        freed, and it publishes and writes nothing more. */
    ~DecayTracker();

    /** The shared instance, started at low priority: what the first holder makes. */
    static std::unique_ptr<DecayTracker> createShared();

    /** add() on the shared instance while someone holds it (it can't go meanwhile); nothing when
        no one does. */
    static void addToInstance (std::weak_ptr<StemSource> source);

    /** Queues a source and wakes the thread. */
    void add (std::weak_ptr<StemSource> source);

    /** Starts the thread; once, on the owner's thread. */
    void start (juce::Thread::Priority priority = juce::Thread::Priority::normal);

    juce::String threadName() const;

private:
    class Worker; // the thread and everything it touches

    std::unique_ptr<Worker> worker;

    JUCE_DECLARE_NON_COPYABLE (DecayTracker)
};
} // namespace rev
