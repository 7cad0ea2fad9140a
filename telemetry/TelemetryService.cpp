#include "telemetry/TelemetryService.h"

#include <juce_core/juce_core.h>

#include <mutex>

namespace rev::telem
{
std::shared_ptr<TelemetryService> TelemetryService::shared()
{
    static std::mutex lock;
    static std::weak_ptr<TelemetryService> current;
    const std::lock_guard<std::mutex> guard (lock);
    auto service = current.lock();
    if (service == nullptr)
    {
        service = std::make_shared<TelemetryService>();
        current = service;
    }
    return service;
}

void TelemetryService::noteTeardown (bool begin)
{
    if (begin)
    {
        if (teardowns.fetch_add (1) == 0)
            teardownMs.store (juce::Time::getMillisecondCounterHiRes());
    }
    else if (teardowns.load() > 0)
    {
        teardowns.fetch_sub (1);
    }
}

void TelemetryService::start()
{
    started.store (true);
}
} // namespace rev::telem
