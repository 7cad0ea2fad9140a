#pragma once

#include <juce_core/juce_core.h>

namespace rev::telem
{
class TelemetryService;
}

namespace rev::diag
{
/** What diagnostics know of one processor instance. */
struct Instance
{
    int wrapperType = 0;
    bool standalone = false;
    juce::String formatName;
    juce::String version;
};

/** Counts the instance and logs event 0x0101 (wrapper type, standalone, instances now); the first
    call of the process starts the telemetry service. Message thread. */
void instanceCreated (const Instance& instance, telem::TelemetryService& service);

/** Counts one instance less; returns how many are left. */
int instanceDestroyed();

/** The instances that the process holds now. */
int instanceCount();
} // namespace rev::diag
