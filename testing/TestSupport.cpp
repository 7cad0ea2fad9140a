#include "testing/TestSupport.h"

namespace rev::testing
{
TempFolder::TempFolder()
    : folder (juce::File::createTempFile ("corvane-test"))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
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
