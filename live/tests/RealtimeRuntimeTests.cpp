/*
 * Pins down the choices the live runtime makes from environment text and CPU facts, and the
 * behaviour callers of WorkerPool rely on. The choice tests mostly pass the text and the core
 * count or CPU flag as arguments, so the process environment needn't change. The pool tests hand
 * over a captureless function with a context pointer, count in atomics what ran, and read the
 * counts right after the calls, which holds only if the pool finishes a job before it returns.
 */
#include "live/RealtimeRuntime.h"
#include "live/WorkerPool.h"
#include "platform/cpu/CpuFeatures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace rev
{
TEST (RealtimeRuntime, ReadsTheThreadCountFromTheEnvironmentOrTheCores)
{
    struct Case
    {
        const char* value;
        int cores;
        int threads;
    };
    // A given text wins over the core count and is held to 1 to 16; text without a number gives 1,
    // and one too large to represent gives 16. With no text the expected counts follow half the
    // cores plus one, held to 2 to 4: 5 cores give 5 / 2 + 1 = 3, 8 cores would give 5 and are cut
    // to 4, and 1 core is raised to 2.
    const Case cases[] = {
        { "0", 8, 1 },
        { "-3", 8, 1 },
        { "many", 8, 1 },
        { "16", 8, 16 },
        { "40", 8, 16 },
        { "3abc", 8, 3 },
        { "  +5", 8, 5 },
        { "99999999999999", 8, 16 },
        { nullptr, 1, 2 },
        { nullptr, 2, 2 },
        { nullptr, 3, 2 },
        { nullptr, 4, 3 },
        { nullptr, 5, 3 },
        { nullptr, 6, 4 },
        { nullptr, 8, 4 },
        { nullptr, 64, 4 },
    };
    // A null text can't be streamed into the message, so it is replaced by a word.
    for (const auto& c : cases)
        EXPECT_EQ (rtThreadCountFor (c.value, c.cores), c.threads) << (c.value != nullptr ? c.value : "unset") << " with " << c.cores << " cores";
}

TEST (RealtimeRuntime, ChoosesTheKernelSetAndPinModeByExactNames)
{
    EXPECT_EQ (rtIsaFor ("avx2", true), rtIsaAvx2);
    // Asking for avx2 can't override a CPU that lacks it.
    EXPECT_EQ (rtIsaFor ("avx2", false), rtIsaPortable);
    EXPECT_EQ (rtIsaFor ("portable", true), rtIsaPortable);
    // The upper-case name gives the same results as no name at all: the CPU flag decides.
    EXPECT_EQ (rtIsaFor ("AVX2", true), rtIsaAvx2);
    EXPECT_EQ (rtIsaFor ("AVX2", false), rtIsaPortable);
    EXPECT_EQ (rtIsaFor (nullptr, true), rtIsaAvx2);
    EXPECT_EQ (rtIsaFor (nullptr, false), rtIsaPortable);
    EXPECT_EQ (rtIsa(), rtIsaFromEnvironment());
    EXPECT_TRUE (rtIsa() == rtIsaPortable || platform::cpuHasAvx2AndFma());
    EXPECT_EQ (rtIsaName (0), "portable");
    EXPECT_EQ (rtIsaName (1), "avx2");
    // A number outside the known sets is named like the portable one.
    EXPECT_EQ (rtIsaName (7), "portable");

    EXPECT_EQ (rtPinModeFor (nullptr), RtPinMode::primary);
    EXPECT_EQ (rtPinModeFor ("off"), RtPinMode::off);
    // Names are case-sensitive here: OFF isn't off, so it ends at the default mode.
    EXPECT_EQ (rtPinModeFor ("OFF"), RtPinMode::primary);
    EXPECT_EQ (rtPinModeFor ("ideal"), RtPinMode::ideal);
    EXPECT_EQ (rtPinModeFor ("affinity"), RtPinMode::affinity);
    EXPECT_EQ (rtPinModeFor ("primary"), RtPinMode::primary);

    EXPECT_EQ (buildCommitId().size(), 12u);
    EXPECT_GE (physicalCoreCount(), 1);
}

TEST (WorkerPool, RunsEveryTaskOnceOverManyJobsAndStopsCleanly)
{
    for (const int threads : { 1, 2, 4 })
    {
        rvb::WorkerPool pool;
        pool.resize (threads);
        EXPECT_EQ (pool.threadCount(), threads);
        // 97 is odd, so the tasks can't be divided evenly among 2 or 4 threads.
        std::vector<std::atomic<int>> hits (97);
        struct Context
        {
            std::vector<std::atomic<int>>* hits;
        } context{ &hits };
        for (int job = 0; job < 500; ++job)
            pool.parallelFor (
                static_cast<int> (hits.size()), [] (void* c, unsigned i)
                { (*static_cast<Context*> (c)->hits)[i].fetch_add (1); },
                &context);
        // Long enough for the idle workers to fall asleep; the next job must wake them, and a
        // rouse ahead of a job wakes them without running anything.
        for (const bool isRoused : { false, true })
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
            if (isRoused)
                pool.rouse();
            pool.parallelFor (
                static_cast<int> (hits.size()), [] (void* c, unsigned i)
                { (*static_cast<Context*> (c)->hits)[i].fetch_add (1); },
                &context);
        }
        // 500 jobs back to back plus the two after the pauses make 502. An exact count catches a
        // task that was skipped as well as one that ran twice.
        for (auto& h : hits)
            EXPECT_EQ (h.load(), 502) << threads << " threads";
        // After stop the calling thread is the one left, so the count is 1. A rouse must then do
        // no harm, and a job must still run in full.
        pool.stop();
        EXPECT_EQ (pool.threadCount(), 1);
        pool.rouse();
        pool.parallelFor (
            3, [] (void* c, unsigned i)
            { (*static_cast<Context*> (c)->hits)[i].fetch_add (1); },
            &context);
        // Index 2 is the last of the three tasks, so 502 + 1 shows the job got to its end.
        EXPECT_EQ (hits[2].load(), 503);
    }
}

TEST (WorkerPool, SharedOutPiecesAreEachClaimedOnceByAThreadOfThePool)
{
    struct Context
    {
        // Always 97 slots, even for 1 or 5 pieces, so that a mark beyond the last piece would
        // show.
        std::vector<std::atomic<int>> hits = std::vector<std::atomic<int>> (97);
        std::atomic<int> pieceCount{ 0 }, threadCount{ 0 }, strayThreads{ 0 };
    };
    for (const int threads : { 1, 2, 4 })
        for (const int pieces : { 1, 5, 97 })
        {
            rvb::WorkerPool pool;
            pool.resize (threads);
            Context context;
            context.pieceCount = pieces;
            context.threadCount = threads;
            constexpr int jobs = 300;
            for (int job = 0; job < jobs; ++job)
                // Each share claims its next piece before it marks the one it holds, as the
                // network's shares do to fetch ahead.
                pool.shareOut (
                    pieces, [] (void* c, rvb::WorkerPool& p, int thread)
                    {
                        auto& t = *static_cast<Context*> (c);
                        // Thread numbers run from 0 to the pool's count less one; others are
                        // counted here and checked after the jobs.
                        if (thread < 0 || thread >= t.threadCount.load())
                            t.strayThreads.fetch_add (1);
                        // claim hands out rising piece numbers and may go past the last one, which
                        // ends the share. With 5 pieces, the share holding 4 may claim 5, marks 4,
                        // then leaves the loop.
                        for (int piece = p.claim(); piece < t.pieceCount.load();)
                        {
                            const int next = p.claim();
                            t.hits[static_cast<size_t> (piece)].fetch_add (1);
                            piece = next;
                        } },
                    &context);
            SCOPED_TRACE (::testing::Message() << threads << " threads, " << pieces << " pieces");
            EXPECT_EQ (context.strayThreads.load(), 0);
            // Pieces below the count were marked once in each of the 300 jobs, the slots above it
            // not at all.
            for (size_t i = 0; i < context.hits.size(); ++i)
                ASSERT_EQ (context.hits[i].load(), static_cast<int> (i) < pieces ? jobs : 0) << "piece " << i;
        }
}

TEST (WorkerPool, SuccessivePoolsTakeFreshPinIndices)
{
    rvb::WorkerPool first, second;
    first.resize (4);
    second.resize (4);
    // The difference is compared and not the indices themselves, since pools of earlier tests in
    // this process may have taken some already.
    EXPECT_EQ (second.firstPinIndex() - first.firstPinIndex(), 4);
    first.resize (1);
    EXPECT_EQ (first.threadCount(), 1);
    first.pinCaller(); // no workers: leaves the calling thread alone
}
} // namespace rev
