/*
 * Gives tests a message-loop wait, a sorted file listing, a checked tool run and an output folder,
 * on top of JUCE and GoogleTest.
 */
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace rev::testing
{
TempFolder::TempFolder()
    : folder (juce::String::fromUTF8 (owner.path().c_str()))
{
}

bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // time-out of 0.
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        // Short slices of 1 ms let the condition be tested again soon after a message is handled.
        // Needs the message thread.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

std::vector<std::string> sortedFileNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());
    names.sort (true);
    std::vector<std::string> sorted;
    for (const auto& name : names)
        sorted.push_back (name.toStdString());
    return sorted;
}

void runTool (const juce::StringArray& args)
{
    juce::ChildProcess tool;
    // A failed ASSERT returns from this function only; the calling test runs on unless it checks
    // for a fatal failure.
    ASSERT_TRUE (tool.start (args, juce::ChildProcess::wantStdErr)) << args.joinIntoString (" ");
    // Read before waiting: a tool that fills the pipe would otherwise block on its write and not
    // exit.
    const auto output = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000)) << args.joinIntoString (" ");
    ASSERT_EQ (tool.getExitCode(), 0u) << args.joinIntoString (" ") << "\n"
                                       << output;
}

juce::File testOutputFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("CORVANE_TEST_OUTPUT", {});
    auto folder = configured.isNotEmpty() ? juce::File (configured)
                                          : juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-test-output");
    folder.createDirectory();
    return folder;
}
} // namespace rev::testing
