#include "jobs/StemPrefetcher.h"
#include "jobs/StemSource.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace rev;

TEST (StemPrefetcher, TheWindowRunsFromHalfASecondBeforeToFourSecondsAfterThePlayPosition)
{
    struct Case
    {
        const char* name;
        std::int64_t position;
        double rate;
        std::int64_t start, count;
    };
    const Case cases[] = {
        { "near the start: the part before sample 0 is skipped by the reads", 1000, 44100.0, 1000 - 22050, 198450 },
        { "at 48 kHz", 480000, 48000.0, 456000, 216000 },
        { "whole samples, truncated", 0, 44100.7, -22050, 198453 },
        // The playing thread stores the position past each block, trunc (position + count x
        // speed): at any speed the window is in source samples from that hint.
        { "after a block of 512 at speed 2 from 44100", 45124, 44100.0, 45124 - 22050, 198450 },
        { "past the end of the source", 10'000'000'000, 96000.0, 10'000'000'000 - 48000, 432000 },
        { "a wild hint stays computable", std::numeric_limits<std::int64_t>::max(), 44100.0, (std::int64_t{ 1 } << 60) - 22050, 198450 },
    };
    for (const auto& c : cases)
    {
        const auto window = prefetchWindow (c.position, c.rate);
        EXPECT_EQ (window.start, c.start) << c.name;
        EXPECT_EQ (window.count, c.count) << c.name;
    }
}

TEST (StemPrefetcher, APassDropsReleasedSourcesKeepsDuplicatesAndHoldsNoneAfterwards)
{
    StemPrefetcher prefetcher; // not started: the test runs the passes
    auto kept = std::make_shared<StemSource>();
    auto released = std::make_shared<StemSource>();
    kept->sampleRate = 48000.0;
    kept->playPosition = 96000;
    prefetcher.add (kept);
    prefetcher.add (kept);
    prefetcher.add (released);
    EXPECT_EQ (prefetcher.registeredCount(), 3u);

    released.reset();
    prefetcher.prefetchPass();
    EXPECT_EQ (prefetcher.registeredCount(), 2u) << "the released source is gone, the one registered twice stays twice";
    EXPECT_EQ (kept.use_count(), 1) << "the pass holds no source once it is over";

    kept.reset();
    prefetcher.prefetchPass();
    EXPECT_EQ (prefetcher.registeredCount(), 0u);
}

TEST (StemPrefetcher, TheProcessWideInstanceIsMadeOnceAndAgainAfterAShutdown)
{
    StemPrefetcher::shutdown();
    EXPECT_FALSE (StemPrefetcher::hasInstance());
    StemPrefetcher::shutdown(); // nothing to do

    std::set<StemPrefetcher*> seen;
    std::mutex seenMutex;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back ([&]
                              {
                                  auto* p = &StemPrefetcher::instance();
                                  const std::lock_guard<std::mutex> hold (seenMutex);
                                  seen.insert (p); });
    for (auto& t : callers)
        t.join();
    EXPECT_EQ (seen.size(), 1u);
    EXPECT_TRUE (StemPrefetcher::instance().isThreadRunning());
    EXPECT_EQ (StemPrefetcher::instance().getThreadName(), "Corvane prefetch");

    auto source = std::make_shared<StemSource>();
    StemPrefetcher::instance().add (source);
    StemPrefetcher::shutdown();
    EXPECT_FALSE (StemPrefetcher::hasInstance());
    EXPECT_EQ (source.use_count(), 1) << "the list held a weak reference only";

    EXPECT_TRUE (StemPrefetcher::instance().isThreadRunning()) << "a later use makes a new one";
    StemPrefetcher::shutdown();
}
