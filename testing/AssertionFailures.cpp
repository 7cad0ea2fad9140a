#include "testing/AssertionFailures.h"

#include <gtest/gtest.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rev::testing
{
namespace
{
struct Assertion
{
    std::string file;
    int line = 0;
    int count = 1;
};

/** What the logger and the listener share; the mutex guards the lists, which any thread fills. */
struct Recorded
{
    std::thread::id testThread;
    std::mutex mutex;
    std::vector<Assertion> fromOtherThreads;
    std::vector<Assertion> outsideTests;
};

// Never destroyed: JUCE's own singletons may still assert while the process exits.
Recorded& recorded()
{
    static auto* instance = new Recorded();
    return *instance;
}

void keep (std::vector<Assertion>& list, const Assertion& assertion)
{
    for (auto& kept : list)
        if (kept.file == assertion.file && kept.line == assertion.line)
        {
            ++kept.count;
            return;
        }
    list.push_back (assertion);
}

bool isTestRunning()
{
    return ::testing::UnitTest::GetInstance()->current_test_info() != nullptr;
}

/** Reads JUCE's "JUCE Assertion failure in <file>:<line>" lines. */
class AssertionLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        // A plain array: this may run while the process's statics are being destroyed.
        static constexpr char prefix[] = "JUCE Assertion failure in ";
        if (!message.startsWith (prefix))
        {
            std::cerr << message << std::endl;
            return;
        }

        const auto place = message.substring (static_cast<int> (sizeof (prefix) - 1));
        const Assertion assertion{ place.upToLastOccurrenceOf (":", false, false).toStdString(),
                                   place.fromLastOccurrenceOf (":", false, false).getIntValue() };
        auto& shared = recorded();
        if (std::this_thread::get_id() == shared.testThread && isTestRunning())
        {
            ADD_FAILURE_AT (assertion.file.c_str(), assertion.line) << "a jassert failed";
            return;
        }
        const std::scoped_lock lock (shared.mutex);
        keep (isTestRunning() ? shared.fromOtherThreads : shared.outsideTests, assertion);
    }
};

/** Moves what came between two tests aside, and fails each test for its other threads' assertions. */
class AssertionListener final : public ::testing::EmptyTestEventListener
{
    void OnTestStart (const ::testing::TestInfo&) override
    {
        auto& shared = recorded();
        const std::scoped_lock lock (shared.mutex);
        for (const auto& assertion : shared.fromOtherThreads)
            keep (shared.outsideTests, assertion);
        shared.fromOtherThreads.clear();
    }

    // Called before the result printer's OnTestEnd (GoogleTest calls end events in reverse order).
    void OnTestEnd (const ::testing::TestInfo&) override { reportAssertionsFromOtherThreads(); }
};
} // namespace

FailTestsOnAssertions::FailTestsOnAssertions()
    : logger (std::make_unique<AssertionLogger>())
{
    recorded().testThread = std::this_thread::get_id();
    juce::Logger::setCurrentLogger (logger.get());
    ::testing::UnitTest::GetInstance()->listeners().Append (new AssertionListener());
}

FailTestsOnAssertions::~FailTestsOnAssertions()
{
    juce::Logger::setCurrentLogger (nullptr);
}

bool FailTestsOnAssertions::failedOutsideTests() const
{
    auto& shared = recorded();
    const std::scoped_lock lock (shared.mutex);
    for (const auto& assertion : shared.fromOtherThreads)
        keep (shared.outsideTests, assertion);
    for (const auto& assertion : shared.outsideTests)
        std::cerr << assertion.file << ":" << assertion.line << ": a jassert failed outside any test ("
                  << assertion.count << " times)" << std::endl;
    return !shared.outsideTests.empty();
}

void reportAssertionsFromOtherThreads()
{
    std::vector<Assertion> taken;
    {
        auto& shared = recorded();
        const std::scoped_lock lock (shared.mutex);
        taken.swap (shared.fromOtherThreads);
    }
    for (const auto& assertion : taken)
        ADD_FAILURE_AT (assertion.file.c_str(), assertion.line)
            << "a jassert failed on another thread during this test (" << assertion.count << " times)";
}
} // namespace rev::testing
