#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
/** Records the compute device that an engine run reported ("device" events and device failures)
    in the process-wide diagnostics record; an empty device name changes nothing. Any thread. */
void noteEngineDevice (const juce::String& name, const juce::String& adapter);
} // namespace rev
