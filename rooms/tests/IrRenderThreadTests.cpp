/*
 * Drives real mixers and the shared render thread together and checks what passes between them:
 * how often a moving control leads to a newly adopted room, which shaped rooms and partition sets
 * are shared, and when they are given back. A scene holds the settings, a prepared mixer asks for
 * its rooms, and process adopts what the thread delivers, so results are read after playing blocks
 * or calling waitForRooms. The services outlive a single mixer, so the sharing tests compare their
 * counts with a baseline taken beforehand, not with zero.
 */
#include "core/tests/SceneTestAccess.h"
#include "rooms/IrPartitionShare.h"
#include "rooms/SharedServices.h"
#include "rooms/tests/MixerTestSupport.h"
#include "testing/Waits.h"

namespace rev
{
namespace
{
using namespace rev::testing;

/** Processes short blocks for about ms of wall-clock time, as a host would while a control moves. */
void playFor (StemMixer& mixer, int ms, const std::function<void (int elapsedMs)>& eachBlock = {})
{
    juce::AudioBuffer<float> out (2, 128);
    StemMixer::RenderContext rq;
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        // The subtraction is unsigned, so the span stays right even when the millisecond counter
        // wraps between the two readings.
        const auto elapsed = static_cast<int> (juce::Time::getMillisecondCounter() - start);
        if (elapsed >= ms)
            return;
        // Runs ahead of the block, so a control moved here is already set when that block is
        // processed. With ms at 0 the loop returns before either happens.
        if (eachBlock)
            eachBlock (elapsed);
        mixer.process (rq, out, 0, 128, nullptr);
        // 128 samples last about 2.7 ms at 48 kHz, so a sleep of 2 ms keeps the loop near real
        // time and leaves the render thread room to work.
        juce::Thread::sleep (2);
    }
}
} // namespace

TEST (IrRenderThread, CacheKeysCarryTheRoomValuesAndTheRate)
{
    RoomShape shape;
    EXPECT_EQ (IrRenderThread::cacheKey ("Halls/Church", shape, 48000.0),
               "Halls/Church|100.000|100.000|100.000|0.000|0.000|0.000|100.000|0.000@48000.0");
    // The values are written with three decimals and the rate with one: -12.3456 becomes -12.346,
    // and 0.0005f, stored slightly above 0.0005, rounds up to 0.001. The flag is written as a
    // number too, 1.000 when set.
    shape.earlylate = -12.3456f;
    shape.attack = 0.0005f;
    shape.reverse = true;
    // 44100.04 is written as 44100.0, so rates that differ by less than the one decimal shows lead
    // to the same key.
    EXPECT_EQ (IrRenderThread::cacheKey ("file:/a b.wav", shape, 44100.04),
               "file:/a b.wav|100.000|100.000|100.000|0.001|-12.346|0.000|100.000|1.000@44100.0");
}

TEST (IrRenderThread, ASizeDragRendersAboutFourTimesASecondAndOtherControlsEvery25Ms)
{
    MixerWorld::get();
    Scene scene;
    setDefaultRooms (scene, 50.0f);
    StemMixer mixer (scene);
    mixer.prepare (mixerRate, 128);
    ASSERT_TRUE (mixer.waitForRooms (rev::testing::realWorkTimeoutMs));

    struct Case
    {
        const char* name;
        int row;
        float from, step;
        int dragMs;
        // Upper bound with some slack: at one render every 25 ms a drag of 300 ms has time for 12,
        // and one more at its start makes 13.
        int most;
    };
    // Only the most is bound: on a slow machine (sanitizers, load) a render can outlast a drag.
    const Case cases[] = {
        { "size", StemRow::size, 60.0f, 0.1f, 1000, 6 },
        { "early / late", StemRow::earlylate, -60.0f, 0.5f, 300, 13 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the vocals' room moves; each delivery is adopted by the next block.
        int adoptions = 0;
        // Read after waitForRooms, so the room adopted while preparing is not counted as part of
        // the drag.
        auto last = mixer.adoptedRoomCounter (0);
        float value = c.from;
        playFor (mixer, c.dragMs, [&] (int)
                 {
                     // The value moves before every block, so there is always something newer to
                     // render. With at least 2 ms of sleep per block, 1000 ms gives at most about
                     // 500 steps, which takes size from 60 to no more than about 110.
                     scene.setParam (0, c.row, value += c.step);
                     if (const auto now = mixer.adoptedRoomCounter (0); now != last)
                     {
                         ++adoptions;
                         last = now;
                     } });
        EXPECT_LE (adoptions, c.most);
        // Released: the final value is rendered (within the throttle, unless the machine is slow).
        for (int waited = 0; waited < 20000 && mixer.adoptedRoomCounter (0) != scene.roomCounter (0); waited += 100)
            playFor (mixer, 100);
        // The wait above gives up after 200 rounds of 100 ms, so a final value that is never
        // rendered fails here instead of hanging the test.
        EXPECT_EQ (mixer.adoptedRoomCounter (0), scene.roomCounter (0));
    }
}

TEST (IrRenderThread, MixersAtOneRateShareTheShapedRoomsAndANewRateRendersAgain)
{
    MixerWorld::get();
    Scene a, b;
    setDefaultRooms (a, 50.0f);
    setDefaultRooms (b, 50.0f);
    StemMixer first (a), second (b);
    first.prepare (mixerRate, 256);
    ASSERT_TRUE (first.waitForRooms (rev::testing::realWorkTimeoutMs));
    const SharedServiceHandle<IrRenderThread> thread;
    // Taken once the first mixer has its rooms, so that a rise from here on can come only from
    // rendering for the second.
    const int shapedBefore = thread->shapedCount();
    second.prepare (mixerRate, 256);
    ASSERT_TRUE (second.waitForRooms (rev::testing::realWorkTimeoutMs));
    EXPECT_EQ (thread->shapedCount(), shapedBefore) << "every room came from the cache";
    for (int p = 0; p < 6; ++p)
    {
        // Without this check two missing rooms would compare equal below. The comparison is of
        // pointers: both mixers must hold the same object, not just equal samples.
        ASSERT_NE (first.shapedIr (p), nullptr);
        EXPECT_EQ (first.shapedIr (p), second.shapedIr (p));
    }

    // The rate is part of the cache key, so the rooms kept under @48000.0 do not match a request
    // for @44100.0 and have to be shaped again.
    second.prepare (44100.0, 256);
    ASSERT_TRUE (second.waitForRooms (rev::testing::realWorkTimeoutMs));
    for (int p = 0; p < 6; ++p)
    {
        EXPECT_TRUE (second.laneHasRoom (p));
        EXPECT_EQ (second.shapedIr (p)->sampleRate, 44100.0);
    }
}

TEST (IrRenderThread, MixersOnOneSceneHoldOneCopyOfEachRoomsPartitionsUntilTheLastGoes)
{
    MixerWorld::get();
    const SharedServiceHandle<IrPartitionShare> held;
    const auto& share = *held;
    // Other holders may already have sets in the share, so the checks below work on the growth
    // over these two values.
    const auto bytesBefore = share.sharedBytes();
    const int setsBefore = share.sharedSetCount();
    Scene scene;
    setDefaultRooms (scene, 50.0f);
    auto first = std::make_unique<StemMixer> (scene);
    first->prepare (mixerRate, 512);
    ASSERT_TRUE (first->waitForRooms (rev::testing::realWorkTimeoutMs));
    const auto bytesOfOne = share.sharedBytes() - bytesBefore;
    const int setsOfOne = share.sharedSetCount() - setsBefore;
    EXPECT_GT (bytesOfOne, 0u);
    EXPECT_GE (setsOfOne, 6) << "each part's head at least";

    auto second = std::make_unique<StemMixer> (scene);
    second->prepare (mixerRate, 512);
    ASSERT_TRUE (second->waitForRooms (rev::testing::realWorkTimeoutMs));
    EXPECT_EQ (share.sharedBytes() - bytesBefore, bytesOfOne) << "the second mixer holds the first one's sets";
    EXPECT_EQ (share.sharedSetCount() - setsBefore, setsOfOne);

    // The same room handed again to lanes that still hold it: a new set of it, which both mixers
    // share, and the old one goes once both have played past it. Both play the same samples.
    SceneTestAccess::raiseRoomCounter (scene, 0);
    for (auto* mixer : { first.get(), second.get() })
        ASSERT_TRUE (mixer->waitForRooms (rev::testing::realWorkTimeoutMs));
    StemMixer::RenderContext rq;
    rq.source = MixerWorld::get().source.get();
    // The renders do two jobs: they show that both mixers play identical samples, and their 24000
    // samples carry the lanes past the switch so that the old set can be retired.
    const auto a = renderWith (*first, rq, 24000, { 512 });
    const auto b = renderWith (*second, rq, 24000, { 512 });
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ (maxDifference (a.getReadPointer (ch), b.getReadPointer (ch), 0, 24000), 0.0);
    // Collection happens on another thread, so the size is polled for up to 500 times 10 ms, about
    // five seconds, before the checks that follow decide.
    for (int wait = 0; wait < 500 && share.sharedBytes() - bytesBefore != bytesOfOne; ++wait)
        juce::Thread::sleep (10); // the render thread collects what the lanes retired
    EXPECT_EQ (share.sharedBytes() - bytesBefore, bytesOfOne);
    EXPECT_EQ (share.sharedSetCount() - setsBefore, setsOfOne);

    first.reset();
    EXPECT_GT (share.sharedBytes(), bytesBefore) << "the second mixer still plays them";
    second.reset();
    // Read straight after the reset with no polling: a mixer must have returned its holds by the
    // time its destructor is done.
    EXPECT_EQ (share.sharedBytes(), bytesBefore) << "the last holder gives the memory back";
    EXPECT_EQ (share.sharedSetCount(), setsBefore);
}

TEST (IrRenderThread, EveryWayADeliveryLeavesGivesItsPartitionsBack)
{
    MixerWorld::get();
    const SharedServiceHandle<IrPartitionShare> held;
    const auto& share = *held;
    const auto bytesBefore = share.sharedBytes();
    const int setsBefore = share.sharedSetCount();
    {
        Scene scene;
        setDefaultRooms (scene, 50.0f);
        // Declared after the scene, so at the end of the block the mixers are destroyed first,
        // while the scene they were built on still exists.
        std::vector<std::unique_ptr<StemMixer>> mixers;
        for (int k = 0; k < 4; ++k)
        {
            mixers.push_back (std::make_unique<StemMixer> (scene));
            mixers.back()->prepare (k % 2 == 0 ? 48000.0 : 44100.0, 256);
        }
        // Rooms change while deliveries are pending, adopted or superseded; two mixers are
        // prepared again at another rate (stale deliveries discarded) and the rest go while
        // the thread still renders for them.
        const char* const rooms[] = { "Halls/Church", "Ambience/Spring", "No/Such Room" };
        StemMixer::RenderContext rq;
        juce::AudioBuffer<float> out (2, 256);
        for (int step = 0; step < 12; ++step)
        {
            // Over 12 steps each part is named twice and has its counter raised twice, three parts
            // apart from the naming. As 6 is a multiple of 3, part p gets rooms[p % 3] both times,
            // so parts 2 and 5 ask for the name that was not added to the pack.
            scene.setRoomName (step % 6, rooms[step % 3]);
            SceneTestAccess::raiseRoomCounter (scene, (step + 3) % 6);
            for (auto& mixer : mixers)
                mixer->process (rq, out, 0, 256, nullptr);
            if (step == 6)
                for (size_t k : { size_t{ 0 }, size_t{ 1 } })
                    mixers[k]->prepare (96000.0, 256);
            juce::Thread::sleep (5);
        }
        // Waits on one of the two mixers prepared again, so that something is surely held when the
        // next line looks; the others may still have renders under way when the block ends.
        ASSERT_TRUE (mixers[0]->waitForRooms (rev::testing::realWorkTimeoutMs));
        EXPECT_GT (share.sharedBytes(), bytesBefore);
    }
    EXPECT_EQ (share.sharedBytes(), bytesBefore) << "no hold is left behind";
    EXPECT_EQ (share.sharedSetCount(), setsBefore);
}

TEST (IrRenderThread, DestroyingAMixerWaitsForThePassAndTheLastOwnerTearsTheThreadDown)
{
    MixerWorld::get();
    const SharedServices::Handle owner;
    {
        Scene scene;
        setDefaultRooms (scene, 50.0f);
        std::vector<std::unique_ptr<StemMixer>> mixers;
        for (int k = 0; k < 4; ++k)
        {
            mixers.push_back (std::make_unique<StemMixer> (scene));
            mixers.back()->prepare (k % 2 == 0 ? 48000.0 : 96000.0, 512);
        }
        // Gone while the thread renders for them: each destructor waits for the running pass.
        mixers.clear();
        EXPECT_TRUE (IrRenderThread::exists());

        Scene other;
        StemMixer survivor (other);
        // Construction alone registers a mixer: this one was never prepared, yet destroyAll has to
        // leave the thread running for it.
        SharedServices::destroyAll();
        EXPECT_TRUE (IrRenderThread::exists()) << "a registered mixer keeps the thread";
    }
    // The handle declared at the top is still alive here, so it is the registered mixers, gone
    // with the block above, that decide whether destroyAll ends the thread.
    SharedServices::destroyAll();
    EXPECT_FALSE (IrRenderThread::exists());

    // A later mixer makes a fresh thread, which renders its rooms.
    Scene scene;
    setDefaultRooms (scene, 50.0f);
    StemMixer mixer (scene);
    EXPECT_TRUE (IrRenderThread::exists());
    // The library is not set again after the teardown, so the choice made through
    // MixerWorld::get() must carry over to the new thread.
    mixer.prepare (mixerRate, 512);
    EXPECT_TRUE (mixer.waitForRooms (rev::testing::realWorkTimeoutMs));
}

TEST (SharedServices, OnlyTheLastTokenTearsTheServicesDown)
{
    MixerWorld::get();
    const int before = SharedServices::users();
    // Only the addresses serve as tokens; the equal values do not matter, as two objects alive
    // together have different addresses.
    const int a = 0, b = 0;
    EXPECT_EQ (SharedServices::acquire (&a), &a);
    SharedServices::acquire (&b);
    SharedServices::release (&a);
    EXPECT_EQ (SharedServices::users(), before + 1);
    EXPECT_TRUE (IrRenderThread::exists());
    SharedServices::release (&b);
    EXPECT_EQ (SharedServices::users(), before);
    // With users left over from elsewhere the thread rightly lives on, so its end is checked only
    // when this test held the sole tokens.
    if (before == 0)
    {
        EXPECT_FALSE (IrRenderThread::exists());
    }
}
} // namespace rev
