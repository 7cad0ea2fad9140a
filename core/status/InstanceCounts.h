#pragma once

#include <cstdint>
#include <mutex>

namespace rev
{
/** The process-wide Live usage figures that the telemetry service reports; guarded by the mutex
    of InstanceCounts. */
struct LiveUsageStats
{
    double liveSeconds = 0.0;
    double studioSeconds = 0.0;
    std::int32_t overloadCount = 0;
    double overloadSeconds = 0.0;
    double rtfSum = 0.0;
    double rtfSeconds = 0.0;
    double rtfPeak = 0.0;
    std::int32_t threads = 0;
    std::int64_t shortBlocks = 0;
    std::int64_t blocks = 0;
    std::int32_t restarts = 0;
    bool tooSlow = false;
};

/** How many processor instances the process holds (and how many are in Live mode), the maxima
    since the usage census last reset them, and the last preparation's sample rate and block size.
    One per process, one mutex shared with LiveUsageStats; any thread, held briefly. */
class InstanceCounts
{
public:
    struct Figures
    {
        int instances = 0;
        int liveInstances = 0;
        int maxInstances = 0;
        int maxLiveInstances = 0;
        double lastSampleRate = 0.0;
        int lastBlockSize = 0;
    };

    static InstanceCounts& instance();

    /** Adds the deltas, clamping each count at 0, and raises the maxima. */
    void add (int instancesDelta, int liveDelta);

    void notePrepared (double sampleRate, int blockSize);

    Figures read() const;

    /** Reads the figures, then lets the maxima start again from the current counts (the census). */
    Figures readAndReset();

    /** The mutex that guards the counts and liveUsage(). */
    std::mutex& mutex() const noexcept { return lock; }

    /** Only while holding mutex(). */
    LiveUsageStats& liveUsage() noexcept { return usage; }

private:
    mutable std::mutex lock;
    Figures figures;
    LiveUsageStats usage;
};
} // namespace rev
