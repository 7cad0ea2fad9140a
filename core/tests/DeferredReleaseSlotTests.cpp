/*
 * Tests when a slot that hands objects to an audio thread lets go of replaced ones. An object is
 * released by purge once it has been retired for more than 3000 ms and the audio thread no longer
 * relies on it. A fake clock moves time by hand, and weak pointers show when the last owner is
 * gone. The second test uses a real thread, stepped by a condition variable, to hold the slot busy
 * at a chosen moment.
 */
#include "core/realtime/DeferredReleaseSlot.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace rev
{
// Reaches the slot's own lock, so a test can make the audio thread's try fail on purpose.
template <>
struct DeferredReleaseSlotTestAccess<int>
{
    static SpinLock& lock (DeferredReleaseSlot<int>& slot) { return slot.lock; }
};
} // namespace rev

namespace
{
std::uint32_t fakeNow = 0;
std::uint32_t fakeClock()
{
    return fakeNow;
}

struct Published
{
    std::shared_ptr<int> object;
    // Expires when the last shared owner lets go; tests must reset object first, or their own
    // reference keeps it alive.
    std::weak_ptr<int> watch;
};

Published make (int value)
{
    auto object = std::make_shared<int> (value);
    return { object, object };
}
} // namespace

TEST (DeferredReleaseSlot, ReleasesARetiredObjectOnlyMoreThan3000MsAfterItsReplacement)
{
    fakeNow = 1'000'000;
    rev::DeferredReleaseSlot<int> slot (&fakeClock);
    auto first = make (1), second = make (2), third = make (3);

    slot.publish (first.object);
    slot.readForAudio();
    fakeNow += 1000;
    // Retires the first object at 1001000, so it may go from 1004001 on. The second is retired at
    // 1003500 and may go from 1006501 on.
    slot.publish (second.object);
    slot.readForAudio();
    fakeNow += 2500;
    slot.publish (third.object);
    first.object.reset();
    second.object.reset();
    third.object.reset();
    EXPECT_EQ (*slot.readForAudio(), 3);

    fakeNow = 1'004'000;
    slot.purge();
    EXPECT_FALSE (first.watch.expired()) << "exactly 3000 ms is not enough";
    fakeNow += 1;
    slot.purge();
    EXPECT_TRUE (first.watch.expired());
    EXPECT_FALSE (second.watch.expired());

    fakeNow = 1'006'500;
    slot.purge();
    EXPECT_FALSE (second.watch.expired());
    fakeNow += 1;
    slot.purge();
    EXPECT_TRUE (second.watch.expired());
    EXPECT_EQ (*slot.load(), 3);

    // Publishing null counts as a generation too: it is the fourth publish, and it retires the
    // third object, the only one still waiting.
    slot.publish (nullptr);
    EXPECT_EQ (slot.load(), nullptr);
    EXPECT_EQ (slot.readForAudio(), nullptr);
    EXPECT_EQ (slot.retiredCount(), 1);
    EXPECT_EQ (slot.generation(), 4);
}

TEST (DeferredReleaseSlot, APausedAudioThreadThatFindsTheSlotBusyStillHoldsALiveObject)
{
    fakeNow = 0;
    rev::DeferredReleaseSlot<int> slot (&fakeClock);
    auto first = make (1);
    slot.publish (first.object);
    first.object.reset();

    std::mutex mutex;
    std::condition_variable wake;
    int step = 0;
    int seen = 0, seenAfterPause = 0;
    bool readFinished = false;

    // The audio thread runs one block, then no block for a long while, then one whose single try
    // finds the slot busy.
    std::thread audio ([&]
                       {
        seen = *slot.readForAudio();
        std::unique_lock<std::mutex> lock (mutex);
        step = 1;
        wake.notify_all();
        // The predicate makes the wait proof against spurious wake-ups and against a step that was
        // set before the wait began.
        wake.wait (lock, [&] { return step == 2; });
        const auto* object = slot.readForAudio();
        seenAfterPause = *object;
        readFinished = true;
        wake.notify_all(); });

    {
        std::unique_lock<std::mutex> lock (mutex);
        wake.wait (lock, [&]
                   { return step == 1; });
    }

    auto second = make (2), third = make (3);
    // Retires the first object at 0 and the second at 1000. By the purge at 11000 both are old
    // enough, so only the audio thread's hold on the first can explain a difference.
    slot.publish (second.object);
    fakeNow += 1000;
    slot.publish (third.object);
    second.object.reset();
    third.object.reset();
    fakeNow += 10'000;
    slot.purge();
    EXPECT_FALSE (first.watch.expired()) << "the audio thread never acknowledged a later generation";
    EXPECT_TRUE (second.watch.expired()) << "an object the audio thread never saw goes after 3000 ms";

    auto& lock = rev::DeferredReleaseSlotTestAccess<int>::lock (slot);
    // Taken before step 2 is set, so the audio thread's next read is certain to find the slot
    // busy, and kept until that read has finished.
    lock.lock();
    {
        std::unique_lock<std::mutex> guard (mutex);
        step = 2;
        wake.notify_all();
        wake.wait (guard, [&]
                   { return readFinished; });
    }
    lock.unlock();
    audio.join();

    EXPECT_EQ (seen, 1);
    EXPECT_EQ (seenAfterPause, 1) << "the busy slot left the audio thread on its previous object";
    slot.purge();
    EXPECT_FALSE (first.watch.expired());

    // The audio thread has been joined, so this thread can take its place as the reader and adopt
    // the third object, which frees the first for the next purge.
    EXPECT_EQ (*slot.readForAudio(), 3);
    slot.purge();
    EXPECT_TRUE (first.watch.expired()) << "released once a later generation was adopted";
    EXPECT_FALSE (third.watch.expired());
}
