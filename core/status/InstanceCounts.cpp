/*
 * Keeps the current and highest instance counts in one set of figures, changed and copied out
 * under a single mutex so that readers get values that belong together.
 */
#include "core/status/InstanceCounts.h"

#include <algorithm>

namespace rev
{
InstanceCounts& InstanceCounts::instance()
{
    static InstanceCounts counts;
    return counts;
}

void InstanceCounts::add (int instancesDelta, int liveDelta)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Clamped before the maxima are raised: from 2, a delta of -5 gives 0 and leaves the maximum
    // alone.
    figures.instances = std::max (0, figures.instances + instancesDelta);
    figures.liveInstances = std::max (0, figures.liveInstances + liveDelta);
    figures.maxInstances = std::max (figures.maxInstances, figures.instances);
    figures.maxLiveInstances = std::max (figures.maxLiveInstances, figures.liveInstances);
}

void InstanceCounts::notePrepared (double sampleRate, int blockSize)
{
    const std::lock_guard<std::mutex> guard (lock);
    figures.lastSampleRate = sampleRate;
    figures.lastBlockSize = blockSize;
}

InstanceCounts::Figures InstanceCounts::read() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return figures;
}

InstanceCounts::Figures InstanceCounts::readAndReset()
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto result = figures;
    // The maxima restart at the current counts, not at 0, because instances still open belong to
    // the next period too.
    figures.maxInstances = figures.instances;
    figures.maxLiveInstances = figures.liveInstances;
    return result;
}
} // namespace rev
