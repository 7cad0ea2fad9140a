#pragma once

#include "platform/files/InterProcessFileLock.h"

#include <juce_core/juce_core.h>

namespace rev
{
/** Marks a folder of the cache (an analysis folder, a take, a session's instance folder) as open
    for as long as the object lives, in a way every process sees: a shared flock on the lock file
    ".corvane-open" inside the folder. Any number of holders in any processes may share it; the
    cache's clearing (rev::CacheCleaner) takes the exclusive lock before it moves a folder and
    leaves the folder alone while anybody holds it. A folder that cannot hold the file (missing,
    read-only) is simply not marked. Thread contract: one thread at a time uses an object. */
class AnalysisFolderHold
{
public:
    static constexpr const char* lockFileName = ".corvane-open";

    explicit AnalysisFolderHold (const juce::File& folder);

    const juce::File& folder() const noexcept { return held; }
    bool isHolding() const { return lock.isHeld(); }

private:
    juce::File held;
    platform::InterProcessFileLock lock;

    JUCE_DECLARE_NON_COPYABLE (AnalysisFolderHold)
};
} // namespace rev
