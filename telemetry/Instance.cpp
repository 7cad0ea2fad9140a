#include "telemetry/Instance.h"

#include "core/Logger.h"
#include "telemetry/TelemetryService.h"

#include <atomic>

namespace rev::diag
{
namespace
{
std::atomic<int> instances{ 0 };
std::atomic<bool> firstDone{ false };
} // namespace

void instanceCreated (const Instance& instance, telem::TelemetryService& service)
{
    const int now = instances.fetch_add (1) + 1;
    logEvent (LogCode::instanceRegistered, LogFields (instance.wrapperType, instance.standalone, now));
    if (!firstDone.exchange (true))
        service.start();
}

int instanceDestroyed()
{
    int current = instances.load();
    while (current > 0 && !instances.compare_exchange_weak (current, current - 1))
    {
    }
    return juce::jmax (0, current - 1);
}

int instanceCount()
{
    return instances.load();
}
} // namespace rev::diag
