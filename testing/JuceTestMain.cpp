#include "testing/AssertionFailures.h"
#include "testing/BareDisplay.h"
#include "testing/PrivateHome.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Runs GoogleTest on the message thread of a JUCE session, as the plug-in's code expects, in a home
// of the executable's own, made before JUCE or any thread starts; a failed jassert fails the test
// that made it. Windows open on a bare X server too (the tests run under Xvfb).
int main (int argc, char** argv)
{
    const auto home = rev::testing::PrivateHome::forTestExecutable (argc, argv);
    testing::InitGoogleTest (&argc, argv);
    const rev::testing::FailTestsOnAssertions assertions;
    int result = 0;
    rev::testing::prepareBareDisplay();
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }
    return assertions.failedOutsideTests() ? 1 : result;
}
