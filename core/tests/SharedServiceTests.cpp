/*
 * Checks that a SharedService keeps one instance alive for as long as some handle exists, and
 * never two at once. Handles create the instance and drop it, while exists, holders and ifExists
 * only look. Probe counts constructions and destructions in static members, which stay readable
 * after the instance is gone; each test that uses it picks its own tag and so starts from zero.
 */
#include "core/realtime/SharedService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace rev
{
namespace
{
/** Counts its lives; the constructor checks that no other one lives, the destructor can be slow. */
template <int tag>
struct Probe
{
    // Each tag makes a separate type with its own counters and its own service, so the tests can't
    // disturb one another.
    static inline std::atomic<int> made{ 0 }, destroyed{ 0 }, living{ 0 }, overlaps{ 0 };
    static inline std::atomic<int> destructionMs{ 0 };

    Probe()
    {
        // fetch_add returns the count before this instance, so anything but 0 means another one
        // has not finished its destructor.
        if (living.fetch_add (1) != 0)
            ++overlaps;
        ++made;
    }
    ~Probe()
    {
        // The delay comes before the counters change, so an instance made too early still finds
        // this one counted as living.
        if (const int ms = destructionMs.load(); ms > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (ms));
        isAlive = false;
        --living;
        ++destroyed;
    }

    // Cleared on destruction, so a holder whose instance is being torn down under it would read
    // false.
    std::atomic<bool> isAlive{ true };
};

struct MadeByItsFactory
{
    // Only this function sets isStarted, so a true value proves the service did not call the
    // constructor directly.
    static std::unique_ptr<MadeByItsFactory> createShared()
    {
        auto made = std::make_unique<MadeByItsFactory>();
        made->isStarted = true;
        return made;
    }
    bool isStarted = false;
};

TEST (SharedService, TheFirstHolderMakesItTheLastDestroysItAndALaterHolderMakesAFreshOne)
{
    using P = Probe<0>;
    using Service = SharedService<P>;
    EXPECT_FALSE (Service::exists());
    EXPECT_FALSE (Service::ifExists ([] (P&) {})) << "asking makes none";
    EXPECT_EQ (P::made.load(), 0);
    {
        const SharedServiceHandle<P> first;
        EXPECT_EQ (P::made.load(), 1);
        {
            const SharedServiceHandle<P> second;
            EXPECT_EQ (second.get(), first.get()) << "one instance for every holder";
            EXPECT_EQ (Service::holders(), 2);
        }
        EXPECT_EQ (P::destroyed.load(), 0) << "a holder is left";
        int used = 0;
        EXPECT_TRUE (Service::ifExists ([&] (P& p)
                                        { used += &p == first.get() ? 1 : 0; }));
        EXPECT_EQ (used, 1);
    }
    EXPECT_EQ (P::destroyed.load(), 1);
    EXPECT_FALSE (Service::exists());
    EXPECT_EQ (Service::holders(), 0);

    const SharedServiceHandle<P> later;
    EXPECT_EQ (P::made.load(), 2);
    EXPECT_TRUE (later->isAlive.load());
}

TEST (SharedService, IsMadeByTheTypesFactoryWhenItHasOne)
{
    const SharedServiceHandle<MadeByItsFactory> holder;
    EXPECT_TRUE (holder->isStarted);
}

TEST (SharedService, AHolderArrivingDuringTheLastOnesDestructionWaitsForIt)
{
    using P = Probe<1>;
    P::destructionMs = 100;
    // Held by pointer so that another thread can drop the handle while this one watches.
    auto last = std::make_unique<SharedServiceHandle<P>>();
    std::thread dropper ([&last]
                         { last.reset(); });
    // Ends as soon as the drop becomes visible, which aims the next handle at the 100 ms in which
    // the old instance is still being destroyed.
    while (P::destroyed.load() == 0 && P::living.load() == 1 && SharedService<P>::exists())
        std::this_thread::yield();
    const SharedServiceHandle<P> next;
    dropper.join();
    EXPECT_EQ (P::overlaps.load(), 0) << "the new instance was made while the old one lived";
    EXPECT_EQ (P::made.load(), 2);
    EXPECT_EQ (P::destroyed.load(), 1);
    EXPECT_TRUE (next->isAlive.load());
    // The next handle is released after this line, so its instance goes without the delay.
    P::destructionMs = 0;
}

TEST (SharedService, HoldersOnManyThreadsAlwaysSeeOneLivingInstance)
{
    using P = Probe<2>;
    constexpr int threadCount = 8, rounds = 300;
    std::atomic<int> deadSeen{ 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back ([&deadSeen, t]
                              {
                                  for (int i = 0; i < rounds; ++i)
                                  {
                                      const SharedServiceHandle<P> holder;
                                      if (!holder->isAlive.load())
                                          ++deadSeen;
                                      // Yielding in different rounds on each thread shifts them
                                      // against each other, so the holder count can reach zero at
                                      // varied moments.
                                      if ((i + t) % 7 == 0)
                                          std::this_thread::yield();
                                  } });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (deadSeen.load(), 0);
    EXPECT_EQ (P::overlaps.load(), 0);
    EXPECT_GE (P::made.load(), 1);
    // Up to 2400 instances may be made, depending on how the threads overlap, so only the balance
    // is fixed.
    EXPECT_EQ (P::made.load(), P::destroyed.load()) << "the last holder of every round destroyed its instance";
    EXPECT_FALSE (SharedService<P>::exists());
    EXPECT_EQ (SharedService<P>::holders(), 0);
}
} // namespace
} // namespace rev
