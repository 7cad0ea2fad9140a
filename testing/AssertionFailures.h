#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace rev::testing
{
/** Makes every failed jassert fail the GoogleTest test that is running, at the assertion's file and
    line. The build logs every failed jassert (JUCE_LOG_ASSERTIONS) through juce::Logger; the logger
    installed here fails the test at once when the thread that runs the tests asserts, and keeps an
    assertion from any other thread until that test ends. An assertion while no test runs fails the
    run as a whole. Lines that are not assertions go to standard error, as JUCE's own logging does.

    Thread contract: made and destroyed on the thread that runs the tests, before any other thread
    starts and after every one has ended; assertions may come from any thread. */
class FailTestsOnAssertions
{
public:
    FailTestsOnAssertions();
    ~FailTestsOnAssertions();

    /** Whether an assertion failed while no test ran; each one is printed here. */
    bool failedOutsideTests() const;

private:
    std::unique_ptr<juce::Logger> logger;

    JUCE_DECLARE_NON_COPYABLE (FailTestsOnAssertions)
};

/** Fails the running test for each assertion that another thread has made during it, and forgets
    them; called when each test ends, and by a test that wants to see them sooner. */
void reportAssertionsFromOtherThreads();
} // namespace rev::testing
