/*
 * Turns the live de-reverb's running totals into a verdict on whether the computer keeps up. Each
 * sampled tick takes the difference from the previous totals, pushes it into a ring of eight
 * entries and judges the sum of the ring. The overload flag rises at once but falls only after a
 * run of good ticks. The two report methods keep their own state and touch neither the window nor
 * the flag.
 */
#include "processor/ProcessorHealth.h"

#include "core/logging/LogCode.h"
#include "core/logging/Logger.h"

#include <algorithm>
#include <cmath>

namespace rev
{
void LiveStatsWindow::reset() noexcept
{
    entries.fill ({});
    count = 0;
    next = 0;
}

// Starting at index 0 works before and after the ring wraps: until it is full the entries fill
// slots 0 to count - 1, and a sum does not depend on their order.
LiveStatsWindow::Entry LiveStatsWindow::sum() const noexcept
{
    Entry total;
    for (int i = 0; i < count; ++i)
    {
        const auto& e = entries[static_cast<size_t> (i)];
        total.blocks += e.blocks;
        total.shortBlocks += e.shortBlocks;
        total.slowHops += e.slowHops;
        total.slowMs += e.slowMs;
    }
    return total;
}

void LiveStatsWindow::push (const Entry& entry) noexcept
{
    entries[static_cast<size_t> (next)] = entry;
    next = (next + 1) % static_cast<std::int32_t> (entries.size());
    count = std::min (count + 1, static_cast<std::int32_t> (entries.size()));
}

void LiveHealth::forget() noexcept
{
    stats.reset();
    overloaded = false;
    quietTicks = 0;
    lastBlocks = 0;
    lastShortBlocks = 0;
    lastSlowHops = 0;
    lastSlowMs = 0.0;
}

LiveStatsWindow::Entry LiveHealth::takeDelta (const RealtimeDereverb::Health& figures) noexcept
{
    const double slowMs = static_cast<double> (figures.slowHopMicroseconds) / 1000.0;
    LiveStatsWindow::Entry delta;
    // Counters that went backwards mean the engine was prepared again: start a new window.
    if (figures.blocks < lastBlocks || figures.slowHops < lastSlowHops || figures.shortBlocks < lastShortBlocks)
    {
        stats.reset();
    }
    else
    {
        delta.blocks = static_cast<std::int32_t> (figures.blocks - lastBlocks);
        delta.shortBlocks = figures.shortBlocks - lastShortBlocks;
        delta.slowHops = static_cast<std::int32_t> (figures.slowHops - lastSlowHops);
        delta.slowMs = slowMs - lastSlowMs;
    }
    // Stored after a restart too, so that the next difference is measured from the new counters.
    lastBlocks = figures.blocks;
    lastShortBlocks = figures.shortBlocks;
    lastSlowHops = figures.slowHops;
    lastSlowMs = slowMs;
    return delta;
}

void LiveHealth::judge (Tick& tick) noexcept
{
    if (tick.delta.blocks > 0)
        stats.push (tick.delta);
    const auto s = stats.sum();
    // Below 43 hops, about one second of audio, the ratio stays 0 for "not known". With 50 hops
    // that took 1393 ms it is 1393 / 50 / 23.22, about 1.2: the work takes longer than the audio
    // lasts.
    tick.rtf = s.slowHops < slowHopsForRtf ? 0.0 : s.slowMs / s.slowHops / hopMs;
    if (tick.delta.blocks <= 0)
        return;

    // The second test waits for six entries, about 1.5 s, and then needs half of the blocks to be
    // short: 60 of 120 is enough, 59 is not.
    const bool isOverloaded = (s.slowHops >= slowHopsForRtf && tick.rtf >= 1.0)
                              || (stats.count >= 6 && s.blocks > 0 && 2 * s.shortBlocks >= s.blocks);
    if (isOverloaded)
    {
        tick.newlyOverloaded = !overloaded;
        overloaded = true;
        // Another bad tick starts the quiet count again, so clearing takes 20 good ticks, about
        // five seconds.
        quietTicks = 0;
    }
    else if (overloaded && ++quietTicks >= quietTicksToClear)
    {
        overloaded = false;
    }
}

LiveHealth::Tick LiveHealth::update (bool liveRequested, const RealtimeDereverb::Health& figures)
{
    // Kept before the flag can change, so that leaving Live while overloaded is logged as a change
    // too.
    const bool wasOverloaded = overloaded;
    Tick tick;
    if (!liveRequested)
    {
        forget();
    }
    else if (!figures.isTuning)
    {
        tick.delta = takeDelta (figures);
        judge (tick);
        // An average over the engine's counters as a whole, not over the window; 200 hops are
        // about 4.6 s of audio.
        tick.tooSlow = figures.slowHops >= 200
                       && static_cast<double> (figures.slowHopMicroseconds) / 1000.0 / static_cast<double> (figures.slowHops) >= hopMs;
    }

    if (overloaded != wasOverloaded)
    {
        const auto s = stats.sum();
        LogFields fields;
        fields.add (overloaded).add (static_cast<int> (std::lround (tick.rtf * 100.0))).add (s.shortBlocks).add (s.blocks).add (tick.tooSlow);
        logEvent (LogCode::liveOverloadChanged, fields);
    }
    return tick;
}

void LiveHealth::reportTuning (bool liveRequested, const RealtimeDereverb::Health& figures)
{
    if (!liveRequested)
    {
        tuningReported = false;
        return;
    }
    if (tuningReported || figures.tuningOutcome == 0 || figures.isTuning)
        return;
    tuningReported = true;
    LogFields fields;
    fields.add (figures.threadCount).add (figures.tuningOutcome).add (figures.tuningMs);
    logEvent (LogCode::liveTuningReported, fields);
}

void LiveHealth::reportShortBlocks (bool liveRequested, const RealtimeDereverb::Health& figures)
{
    if (!liveRequested || ++reportTicks < 4)
        return;
    reportTicks = 0;
    const auto total = figures.shortBlocks;
    if (total == lastReportedShortBlocks)
        return;
    LogFields fields;
    // After an engine restart the total can lie below the last one reported; the growth is then
    // logged as 0.
    fields.add (std::max (total - lastReportedShortBlocks, 0)).add (total).add (0);
    logEvent (LogCode::liveShortBlocks, fields);
    lastReportedShortBlocks = total;
}
} // namespace rev
