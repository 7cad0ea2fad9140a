#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace rev::telem
{
/** The process-wide telemetry service: session markers, heartbeats and reports.

    So far it keeps only the teardown count that processors report and whether it was started.
    Any thread. */
class TelemetryService
{
public:
    /** The service, created on first use; it lives while someone holds the pointer. */
    static std::shared_ptr<TelemetryService> shared();

    TelemetryService() = default;
    TelemetryService (const TelemetryService&) = delete;
    TelemetryService& operator= (const TelemetryService&) = delete;

    /** Nested: the first begin stamps the teardown time (high-resolution clock, ms). */
    void noteTeardown (bool begin);

    void start();

    bool isStarted() const noexcept { return started.load(); }
    int teardownDepth() const noexcept { return teardowns.load(); }
    double teardownStartMs() const noexcept { return teardownMs.load(); }

private:
    std::atomic<int> teardowns{ 0 };
    std::atomic<double> teardownMs{ 0.0 };
    std::atomic<bool> started{ false };
};
} // namespace rev::telem
