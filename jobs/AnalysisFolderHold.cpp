/*
 * Tries for the shared lock once, at construction, and only when the folder already exists.
 */
#include "jobs/AnalysisFolderHold.h"

namespace rev
{
AnalysisFolderHold::AnalysisFolderHold (const juce::File& folder)
    : held (folder)
    , lock (folder.getChildFile (lockFileName).getFullPathName().toStdString(), platform::InterProcessFileLock::Kind::shared)
{
    if (folder.isDirectory())
        lock.tryEnter();
}
} // namespace rev
