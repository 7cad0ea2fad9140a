/*
 * Checks a job that runs a function on its own thread and is stopped by its owner. stop() signals
 * cancel and waits up to a limit; a function still running then is detached and goes on without
 * the job object.
 */
#include "core/realtime/OwnedJob.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

TEST (OwnedJob, StopWakesAnInterruptibleWaitAndJoins)
{
    std::atomic<bool> sawCancel{ false };
    rev::OwnedJob job ("Corvane cache size", [&] (rev::OwnedJob::State& state)
                       { sawCancel = state.waitFor (60s); });
    EXPECT_EQ (job.getName(), "Corvane cache size");

    job.stop();
    EXPECT_TRUE (sawCancel);
    EXPECT_TRUE (job.isDone());
    EXPECT_FALSE (job.wasDetached());
    job.stop();
    EXPECT_FALSE (job.wasDetached());
}

TEST (OwnedJob, StopWaitsForAFunctionThatFinishesWithinTheLimit)
{
    std::atomic<bool> finished{ false };
    rev::OwnedJob job ("Corvane import", [&] (rev::OwnedJob::State&)
                       {
        std::this_thread::sleep_for (300ms);
        finished = true; });
    job.stop();
    EXPECT_TRUE (finished);
    EXPECT_FALSE (job.wasDetached());
}

TEST (OwnedJob, AFunctionThatIgnoresCancelIsDetachedAfterTheLimitAndRunsToItsEnd)
{
    // Shared pointers are captured by value because the function outlives both the job and this
    // scope; references to locals could dangle.
    auto release = std::make_shared<std::promise<void>>();
    auto ended = std::make_shared<std::promise<void>>();
    auto endedFuture = ended->get_future();
    {
        rev::OwnedJob job ("Corvane ARA read", [release, ended] (rev::OwnedJob::State&)
                           {
            release->get_future().wait();
            ended->set_value(); });
        job.stop (200ms);
        EXPECT_TRUE (job.wasDetached());
        EXPECT_FALSE (job.isDone());
        release->set_value();
    }
    EXPECT_EQ (endedFuture.wait_for (10s), std::future_status::ready);
}

TEST (OwnedJob, ResetStopsTheOldJobWhileTheNewOneAlreadyRuns)
{
    std::atomic<bool> newStarted{ false }, oldSawNew{ false }, oldFinished{ false };
    auto owner = std::make_unique<rev::OwnedJob> ("old", [&] (rev::OwnedJob::State& state)
                                                  {
        state.waitFor (60s);
        for (int i = 0; i < 500 && ! newStarted; ++i)
            std::this_thread::sleep_for (10ms);
        oldSawNew = newStarted.load();
        oldFinished = true; });

    // The new job is built before reset deletes the old one, whose destructor stops it. The old
    // function, once woken, waits up to 500 times 10 ms to see the new one running.
    owner.reset (new rev::OwnedJob ("new", [&] (rev::OwnedJob::State& state)
                                    {
        newStarted = true;
        state.waitFor (60s); }));
    EXPECT_TRUE (oldFinished);
    EXPECT_TRUE (oldSawNew);
    owner.reset();
}

TEST (OwnedJob, AnExceptionInTheFunctionEndsTheJobQuietly)
{
    // An exception that leaves a std::thread's function ends the process, so the job has to catch
    // it.
    rev::OwnedJob job ("thrower", [] (rev::OwnedJob::State&)
                       { throw std::runtime_error ("boom"); });
    job.stop();
    EXPECT_TRUE (job.isDone());
    EXPECT_FALSE (job.wasDetached());
}
