/*
 * Checks that a read attempt on the render lock takes no counted lock, allocates nothing and fails
 * while another thread writes. The first test calibrates the lock counter on primitives with known
 * counts, so that its zero for the render lock carries weight. The second walks through nested
 * writes and reads, with a join after each thread to fix the order. The third lets three readers
 * race one writer and looks for an overlap.
 */
#include "ara/RenderLock.h"
#include "testing/AllocationGuard.h"
#include "testing/LockCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace rev
{
TEST (LockCounter, SeesEveryLockAndWakeOfItsThreadButNoneOfTheRenderLock)
{
    if (!testing::LockCounter::isCounting())
        GTEST_SKIP() << "locks are not counted in this build";
    juce::CriticalSection section;
    std::mutex mutex;
    juce::WaitableEvent event;
    RenderLock render;
    struct Case
    {
        const char* what;
        std::function<void()> run;
        std::int64_t locks, wakes;
    };
    const Case cases[] = {
        { "a critical section", [&]
          { const juce::ScopedLock hold (section); },
          1, 0 },
        { "a critical section's try", [&]
          { const juce::ScopedTryLock hold (section); },
          1, 0 },
        { "a standard mutex", [&]
          { const std::lock_guard hold (mutex); },
          1, 0 },
        { "a waitable event's signal", [&]
          { event.signal(); },
          1, 1 },
        { "the render lock's read", [&]
          { if (render.tryEnterRead()) render.exitRead(); },
          0, 0 },
    };
    for (const auto& c : cases)
    {
        // A new counter for each case keeps one case's locks out of the next one's totals.
        const testing::LockCounter counter;
        c.run();
        EXPECT_EQ (counter.locks(), c.locks) << c.what;
        EXPECT_EQ (counter.wakes(), c.wakes) << c.what;
    }
}

TEST (RenderLock, AReadAttemptFailsWhileAnotherThreadWritesAndNeverAllocates)
{
    RenderLock lock;
    lock.enterWrite();
    lock.enterWrite(); // re-entered by the host's nested edits
    // The flags and the count start at values the checks reject, so a thread that never wrote its
    // result would fail the test.
    bool readWhileWriting = true, readAfter = false, reentered = false;
    std::int64_t allocations = -1;
    std::thread audio ([&]
                       {
                           testing::AllocationGuard guard;
                           readWhileWriting = lock.tryEnterRead();
                           // Read inside the thread, right after the attempt, so that starting and
                           // joining the thread stay outside the measured stretch.
                           allocations = guard.allocations(); });
    audio.join();
    EXPECT_FALSE (readWhileWriting);
    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (lock.tryEnterRead()) << "the writing thread may read";
    lock.exitRead();
    lock.exitWrite();
    // Two entries and one exit leave one write held, so a read from another thread must still
    // fail.
    std::thread stillHeld ([&]
                           { readWhileWriting = lock.tryEnterRead(); });
    stillHeld.join();
    EXPECT_FALSE (readWhileWriting) << "one write is still held";
    lock.exitWrite();
    std::thread free ([&]
                      {
                          readAfter = lock.tryEnterRead();
                          reentered = lock.tryEnterRead();
                          lock.exitRead();
                          lock.exitRead(); });
    free.join();
    EXPECT_TRUE (readAfter);
    EXPECT_TRUE (reentered);
}

TEST (RenderLock, AWriterWaitsForTheReadersThatCameFirstAndExcludesTheRest)
{
    RenderLock lock;
    std::atomic<int> inside{ 0 };
    std::atomic<bool> overlap{ false }, stop{ false };
    std::vector<std::thread> audio;
    for (int t = 0; t < 3; ++t)
        audio.emplace_back ([&]
                            {
                                while (! stop)
                                {
                                    RenderLock::ScopedTryRead read (lock);
                                    // The writer sets inside to 1 only while it holds the lock, so
                                    // a reader that got in and sees 1 proves an overlap.
                                    // isLocked() comes first because a refused reader may rightly
                                    // see 1.
                                    if (read.isLocked() && inside.load() != 0)
                                        overlap = true;
                                } });
    for (int i = 0; i < 2000; ++i)
    {
        lock.enterWrite();
        inside = 1;
        // Offers the readers a turn while inside is 1, which makes an overlap more likely to show.
        std::this_thread::yield();
        inside = 0;
        lock.exitWrite();
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& t : audio)
        t.join();
    EXPECT_FALSE (overlap);
}
} // namespace rev
