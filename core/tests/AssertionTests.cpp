/*
 * Checks that a failed JUCE assertion becomes a failure of the running GoogleTest test, with the
 * right file and line, on the test's own thread and on others. Each case fires an assertion inside
 * failuresOf, which catches the failures so that the expected ones don't fail this test.
 * Assertions on a worker thread are collected and need reportAssertionsFromOtherThreads, called
 * after the join, to become visible.
 */
#include "testing/AssertionFailures.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <functional>
#include <thread>

namespace rev::testing
{
namespace
{
/** The failures that `fire` makes on this thread, kept from the running test. */
std::vector<::testing::TestPartResult> failuresOf (const std::function<void()>& fire)
{
    ::testing::TestPartResultArray results;
    {
        // Intercepts this thread only, so a worker's assertion has to be reported from here to be
        // caught. The reporter's scope ends before the results are copied, and later failures
        // reach the running test again.
        const ::testing::ScopedFakeTestPartResultReporter reporter (::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                                    &results);
        fire();
    }
    std::vector<::testing::TestPartResult> failures;
    for (int i = 0; i < results.size(); ++i)
        failures.push_back (results.GetTestPartResult (i));
    return failures;
}

TEST (Assertions, FailTheRunningTestAtTheirFileAndLine)
{
    int line = 0;
    const auto onTestThread = [&line]
    {
        // Must stay directly above the assertion: the expected line is computed as the next one,
        // so a line inserted between them breaks the test. The positive number also makes the
        // condition false.
        line = __LINE__ + 1;
        jassert (line < 0);
    };
    const auto onWorkerThread = [&line]
    {
        std::thread ([&line]
                     {
                         // The same rule applies here. The join below completes this write before
                         // the test thread reads the variable.
                         line = __LINE__ + 1;
                         jassertfalse; })
            .join();
        // Kept until the test ends; asked for here so that this test sees it.
        reportAssertionsFromOtherThreads();
    };
    const struct
    {
        const char* label;
        std::function<void()> fire;
        const char* says;
    } cases[] = {
        { "on the test's thread", onTestThread, "a jassert failed" },
        { "on a worker thread", onWorkerThread, "a jassert failed on another thread during this test (1 times)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto failures = failuresOf (c.fire);
        // Stops the test on a wrong count, since the checks below index the first failure.
        ASSERT_EQ (failures.size(), 1u);
        EXPECT_TRUE (failures[0].nonfatally_failed());
        EXPECT_STREQ (failures[0].file_name(), "AssertionTests.cpp");
        // The worker's failure carries the line of the assertion itself, not that of the call that
        // reported it.
        EXPECT_EQ (failures[0].line_number(), line);
        EXPECT_THAT (failures[0].message(), ::testing::HasSubstr (c.says));
    }
}

TEST (Assertions, TheMessageThreadCheckHoldsOnTheThreadThatRunsTheTestsAlone)
{
    // This half guards against a check that fails everywhere; the worker half below guards against
    // one that never fails.
    EXPECT_TRUE (failuresOf ([]
                             { JUCE_ASSERT_MESSAGE_THREAD })
                     .empty());

    const auto failures = failuresOf ([]
                                      {
                                          std::thread ([]
                                                       { JUCE_ASSERT_MESSAGE_THREAD })
                                              .join();
                                          reportAssertionsFromOtherThreads(); });
    ASSERT_EQ (failures.size(), 1u);
    EXPECT_STREQ (failures[0].file_name(), "AssertionTests.cpp");
}
} // namespace
} // namespace rev::testing
