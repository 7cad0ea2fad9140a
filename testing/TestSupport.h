#pragma once

#include "testing/Waits.h"

#include "testing/TestFiles.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <vector>

namespace rev::testing
{
/** A private temporary folder (TempDir) as a juce::File, deleted with the object. */
class TempFolder
{
public:
    TempFolder();
    const juce::File& get() const { return folder; }
    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

private:
    TempDir owner;
    juce::File folder;
};

/** The names of the files (not folders) directly in the folder, sorted ignoring case. */
std::vector<std::string> sortedFileNames (const juce::File& folder);

/** Runs the message loop until `done` holds or the time is up; false when the time ran out. The
    default cap is the one for real work; a wait meant to show that nothing happens names its own. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = realWorkTimeoutMs);

/** Runs a tool (sox, ffmpeg, ...) with an argument vector and fails the test unless it exits with 0;
    its standard error is shown with the failure. */
void runTool (const juce::StringArray& args);

/** The folder for a test's artefacts (screenshots, logs): $CORVANE_TEST_OUTPUT, else the system's
    temporary folder. Created on demand. */
juce::File testOutputFolder();
} // namespace rev::testing
