/*
 * Feeds LiveHealth made-up engine counters and checks when it raises and clears its overload flag,
 * what its window holds and which line it logs. The counters are running totals, so one FakeEngine
 * is kept for as long as a test wants a continuous history, and a fresh one stands for counters
 * that start again. The results are read from update's return value, from the health object and
 * from the end of the recent log text. The last test ticks a real processor instead and reads the
 * shared instance counts.
 */
#include "core/logging/Logger.h"
#include "core/status/InstanceCounts.h"
#include "processor/ProcessorHealth.h"
#include "processor/tests/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using rev::LiveHealth;
using Figures = rev::RealtimeDereverb::Health;

namespace
{
/** The engine's counters as a fake de-reverb reports them: each tick adds its blocks, short
    blocks and slow hops of a mean duration. */
struct FakeEngine
{
    Figures figures;

    // Returns the totals so far, not this tick's share, so LiveHealth has to take the difference
    // from the reading before. For example, tick (10, 5) called twice leaves 20 blocks and 10
    // short ones.
    const Figures& tick (int blocks, int shortBlocks = 0, int slowHops = 0, double slowHopMs = 0.0)
    {
        figures.blocks += blocks;
        figures.shortBlocks += shortBlocks;
        figures.slowHops += slowHops;
        figures.slowHopMicroseconds += static_cast<std::int64_t> (slowHops * slowHopMs * 1000.0);
        return figures;
    }
};

// Compares only the end of the log, so earlier lines do no harm, but anything logged after the
// expected line makes this false. Call it straight after the step that should log.
bool logEndsWith (const juce::String& line)
{
    return rev::recentLogText().trimEnd().endsWith (line);
}
} // namespace

TEST (LiveHealth, SlowHopsOverloadOnlyFrom43HopsWithAMeanAtLeastOneHop)
{
    struct Case
    {
        const char* name;
        int slowHops;
        double totalMs;
        bool overloaded;
    };
    // The means are 1000 / 43 = 23.26 ms, 5000 / 42 = 119 ms and 23.0 ms. The second case fails on
    // the count alone, the third on the mean alone.
    const Case cases[] = {
        { "43 hops totalling 1000 ms", 43, 1000.0, true },
        { "42 hops, however long", 42, 5000.0, false },
        { "43 hops a little faster than the hop", 43, 43 * 23.0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LiveHealth health;
        FakeEngine engine;
        const auto tick = health.update (true, engine.tick (100, 0, c.slowHops, c.totalMs / c.slowHops));
        EXPECT_EQ (health.cantKeepUp(), c.overloaded);
        EXPECT_EQ (tick.newlyOverloaded, c.overloaded);
        // Below 43 slow hops the ratio stays at exactly zero, however long the hops were.
        if (c.slowHops < 43)
        {
            EXPECT_EQ (tick.rtf, 0.0);
        }
        if (c.overloaded)
        {
            EXPECT_TRUE (logEndsWith ("D 0x010C 1 100 0 100 0")) << rev::recentLogText().getLastCharacters (200);
        }
    }
}

TEST (LiveHealth, ShortBlocksOverloadFromSixEntriesAndTwentyGoodTicksClearIt)
{
    LiveHealth health;
    FakeEngine engine;
    for (int i = 0; i < 5; ++i)
        health.update (true, engine.tick (10, 5));
    EXPECT_FALSE (health.cantKeepUp()) << "five entries are not enough";
    health.update (true, engine.tick (10, 5));
    EXPECT_TRUE (health.cantKeepUp());

    // Good ticks push the short ones out of the window; the flag stays for 19 of them.
    for (int i = 0; i < 19; ++i)
        health.update (true, engine.tick (10));
    EXPECT_TRUE (health.cantKeepUp());
    // With 19 good ticks behind it, a single one of these would clear the flag if ticks without
    // new blocks counted as good.
    for (int i = 0; i < 5; ++i)
        health.update (true, engine.tick (0)); // no new blocks: these don't count
    EXPECT_TRUE (health.cantKeepUp());
    health.update (true, engine.tick (10));
    EXPECT_FALSE (health.cantKeepUp());
    EXPECT_TRUE (logEndsWith ("D 0x010C 0 0 0 80 0"));
}

TEST (LiveHealth, TuningChangesNothingAndSwitchingLiveOffClearsWithZeroFields)
{
    LiveHealth health;
    FakeEngine engine;
    health.update (true, engine.tick (100, 0, 43, 30.0));
    ASSERT_TRUE (health.cantKeepUp());
    const auto window = health.window().count;

    // The totals go on growing by plainly bad figures during tuning, yet the window must gain no
    // entry and the flag must stay as it was.
    engine.figures.isTuning = true;
    health.update (true, engine.tick (100, 100, 100, 100.0));
    EXPECT_EQ (health.window().count, window);
    EXPECT_TRUE (health.cantKeepUp());

    // The figures still say tuning here, so switching live off has to clear the state even then.
    health.update (false, engine.figures);
    EXPECT_FALSE (health.cantKeepUp());
    EXPECT_EQ (health.window().count, 0);
    EXPECT_TRUE (logEndsWith ("D 0x010C 0 0 0 0 0"));
}

TEST (LiveHealth, CountersThatGoBackwardsStartANewWindowAndTooSlowNeeds200SlowHops)
{
    LiveHealth health;
    FakeEngine engine;
    health.update (true, engine.tick (50, 1, 10, 2.0));
    EXPECT_EQ (health.window().count, 1);
    // Its total of 5 blocks is below the 50 already seen. That reading gives a delta of zero
    // rather than -45 and empties the window without becoming an entry itself.
    FakeEngine restarted;
    const auto tick = health.update (true, restarted.tick (5));
    EXPECT_EQ (tick.delta.blocks, 0);
    EXPECT_EQ (health.window().count, 0);

    // Each check uses a new LiveHealth and a single tick. The 199 hops have the longer mean, 30 ms
    // against 23.22 ms, so it is the count that keeps them from being too slow.
    FakeEngine slow;
    EXPECT_FALSE (LiveHealth().update (true, slow.tick (10, 0, 199, 30.0)).tooSlow);
    FakeEngine slower;
    EXPECT_TRUE (LiveHealth().update (true, slower.tick (10, 0, 200, 23.22)).tooSlow);
}

TEST (LiveHealth, ReportsTheFirstTuningOnceAPeriodAndShortBlocksEveryFourthTick)
{
    LiveHealth health;
    Figures figures;
    figures.isTuning = true;
    figures.tuningOutcome = 2;
    // The outcome is already set, but no line may appear until the tuning flag drops.
    health.reportTuning (true, figures);
    EXPECT_FALSE (logEndsWith ("D 0x010B 3 2 450"));
    figures.isTuning = false;
    figures.threadCount = 3;
    figures.tuningMs = 450;
    health.reportTuning (true, figures);
    EXPECT_TRUE (logEndsWith ("D 0x010B 3 2 450"));

    figures.shortBlocks = 7;
    // The 7 short blocks are there from the first call; the line waits for the fourth.
    for (int i = 0; i < 3; ++i)
        health.reportShortBlocks (true, figures);
    EXPECT_FALSE (logEndsWith ("D 0x010A 7 7 0"));
    health.reportShortBlocks (true, figures);
    EXPECT_TRUE (logEndsWith ("D 0x010A 7 7 0"));
}

TEST (LiveHealth, EachTimerTickAddsTheInstancesQuarterSecondToTheUsageFiguresAndCountsItLive)
{
    const auto processor = rev::testing::makeProcessorFor (juce::AudioProcessor::wrapperType_VST3);
    auto& counts = rev::InstanceCounts::instance();
    // Returns a copy made under the lock, so a reading kept from earlier doesn't move with later
    // ticks.
    const auto usage = [&counts]
    {
        const std::lock_guard<std::mutex> hold (counts.mutex());
        return counts.liveUsage();
    };
    // The counts are shared by the whole process, so the checks compare against these starting
    // values instead of assuming zero.
    const auto before = usage();
    const auto liveBefore = counts.read().liveInstances;
    rev::CorvaneProcessorTestAccess::tick (*processor);
    EXPECT_DOUBLE_EQ (usage().studioSeconds - before.studioSeconds, 0.25);
    EXPECT_DOUBLE_EQ (usage().liveSeconds, before.liveSeconds);

    rev::CorvaneProcessorTestAccess::setLiveRequested (*processor, true);
    // Two live ticks add 2 x 0.25 = 0.5 live seconds, but the instance is counted live only once.
    rev::CorvaneProcessorTestAccess::tick (*processor);
    rev::CorvaneProcessorTestAccess::tick (*processor);
    EXPECT_DOUBLE_EQ (usage().liveSeconds - before.liveSeconds, 0.5);
    EXPECT_EQ (counts.read().liveInstances, liveBefore + 1);
    rev::CorvaneProcessorTestAccess::setLiveRequested (*processor, false);
    rev::CorvaneProcessorTestAccess::tick (*processor);
    EXPECT_EQ (counts.read().liveInstances, liveBefore);
}
