/*
 * Sets both names under the record's lock, so a reader holding it sees a matching pair.
 */
#include "jobs/EngineDevice.h"

#include "core/Diagnostics.h"

namespace rev
{
void noteEngineDevice (const juce::String& name, const juce::String& adapter)
{
    if (name.isEmpty())
        return;
    auto& info = diag::computeInfo();
    const juce::ScopedLock hold (info.lock);
    info.device = name;
    info.adapter = adapter;
}
} // namespace rev
