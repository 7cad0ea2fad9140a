#pragma once

#include <juce_core/juce_core.h>

namespace rev::testing
{
/** A temporary folder, deleted with the object. */
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const { return folder; }
    juce::File operator/ (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

/** The folder for a test's artefacts (screenshots, logs): $CORVANE_TEST_OUTPUT, else the system's
    temporary folder. Created on demand. */
juce::File testOutputFolder();
} // namespace rev::testing
