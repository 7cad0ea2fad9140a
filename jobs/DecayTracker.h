#pragma once

#include "jobs/DecayTrackAnalysis.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace rev
{
class StemSource;

/** The key under which a part's track is cached: the sizes in bytes of its dry and room files and
    the room file's modification time (ms since 1970), joined by ":", each 0 when unreadable. */
juce::String decayCacheKey (const juce::File& folder, int part);

/** The options the tracker measures with. */
rvb::DecayTrackOptions trackerDecayOptions();

/** One process-wide background thread ("Corvane room decay") that gives every newly opened
    analysis result its decay tracks, one part at a time, reading them from the folder's
    "decaytrack.json" when the part's files are unchanged and measuring (and caching) them
    otherwise.

    Thread contract: instance(), add() and shutdown() from any thread but the audio thread. The
    queue holds weak references; a source is read only through its lock-free reads and given its
    tracks under its own spin lock, while others keep playing it. Each folder's cache is read and
    written by this thread only. */
class DecayTracker : public juce::Thread
{
public:
    /** What measures one part: rvb::decayTrack unless a test says otherwise. */
    using Analysis = std::function<rvb::DecayTrack (const rvb::BlockReader& dry, const rvb::BlockReader& room, std::int64_t length,
                                                    double sampleRate, const std::atomic<bool>* cancel,
                                                    const rvb::DecayTrackOptions& options)>;

    /** Not started; instance() starts the process-wide one. */
    explicit DecayTracker (Analysis analysis = rvb::decayTrack);

    /** Cancels a running analysis (it stops within one analysis frame) and waits for the thread. */
    ~DecayTracker() override;

    /** The process-wide instance, created and started at low priority on first use. */
    static DecayTracker& instance();

    /** Takes the instance out under the services mutex and deletes it outside; nothing when there
        is none. */
    static void shutdown();

    static bool hasInstance();

    /** add() on the process-wide instance, made first when there is none. The services mutex is
        held throughout, so that a shutdown on another thread can't delete the instance between
        finding it and adding to it. */
    static void addToInstance (std::weak_ptr<StemSource> source);

    /** Queues a source and wakes the thread. */
    void add (std::weak_ptr<StemSource> source);

    void run() override;

private:
    /** The instance, made and started when there is none; the caller holds the services mutex. */
    static DecayTracker& instanceLocked();
    std::shared_ptr<StemSource> takeNext();
    void measure (StemSource& source);

    const Analysis analysis;
    std::mutex mutex;
    std::deque<std::weak_ptr<StemSource>> queue; // guarded by mutex
    std::atomic<bool> cancel{ false };           // written by the destroying thread, read by the analysis

    static std::atomic<DecayTracker*> sharedInstance;

    JUCE_DECLARE_NON_COPYABLE (DecayTracker)
};
} // namespace rev
