#pragma once

#include "live/RealtimeDereverb.h"

#include <array>
#include <cstdint>

namespace rev
{
/** The last eight Live health samples of one processor. Message thread. */
struct LiveStatsWindow
{
    struct Entry
    {
        std::int32_t blocks = 0;
        std::int32_t shortBlocks = 0;
        std::int32_t slowHops = 0;
        double slowMs = 0.0;
    };

    std::array<Entry, 8> entries{};
    std::int32_t count = 0;
    std::int32_t next = 0;

    void reset() noexcept;
    /** The totals over the entries held. */
    Entry sum() const noexcept;
    void push (const Entry& entry) noexcept;
};

/** Judges from the live de-reverb's counters, read every 250 ms, whether the computer keeps up
    with Live processing, and logs the health events (overload changes, the first tuning result of
    a Live period, growth of the short blocks). Owned by the processor; message thread only. */
class LiveHealth
{
public:
    /** The live model's hop (1024 samples at 44.1 kHz) in milliseconds. */
    static constexpr double hopMs = 23.219954648526077;
    static constexpr int slowHopsForRtf = 43;
    static constexpr int quietTicksToClear = 20;

    /** What one tick found, for the usage figures. */
    struct Tick
    {
        LiveStatsWindow::Entry delta;
        bool newlyOverloaded = false;
        double rtf = 0.0;
        bool tooSlow = false;
    };

    /** The health sample and the overload flag of one tick; logs 0x010C when the flag changed. */
    Tick update (bool liveRequested, const RealtimeDereverb::Health& figures);

    /** Logs the first tuning result of a Live period (0x010B). */
    void reportTuning (bool liveRequested, const RealtimeDereverb::Health& figures);

    /** Every fourth Live tick, logs the short blocks when their total changed (0x010A). */
    void reportShortBlocks (bool liveRequested, const RealtimeDereverb::Health& figures);

    bool cantKeepUp() const noexcept { return overloaded; }
    const LiveStatsWindow& window() const noexcept { return stats; }

private:
    void forget() noexcept;
    LiveStatsWindow::Entry takeDelta (const RealtimeDereverb::Health& figures) noexcept;
    void judge (Tick& tick) noexcept;

    LiveStatsWindow stats;
    bool overloaded = false;
    int quietTicks = 0;
    std::int64_t lastBlocks = 0;
    std::int32_t lastShortBlocks = 0;
    std::int64_t lastSlowHops = 0;
    double lastSlowMs = 0.0;
    bool tuningReported = false;
    int reportTicks = 0;
    std::int32_t lastReportedShortBlocks = 0;
};
} // namespace rev
