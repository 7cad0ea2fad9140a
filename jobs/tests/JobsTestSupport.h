#pragma once

#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"

namespace rev::testing
{
/** A home of its own for a test: the user's and the machine-wide data folders point into a temporary
    folder, and no engine is configured. */
struct IsolatedHome
{
    IsolatedHome()
    {
        env.set ("HOME", root.get().getFullPathName().toStdString());
        env.set ("XDG_CONFIG_HOME", (root / ".config").getFullPathName().toStdString());
        env.set ("XDG_DATA_DIRS", ((root / "share").getFullPathName() + ":/usr/share").toStdString());
        env.unset ("CORVANE_ENGINE");
    }

    juce::File userEngine() const { return (root / ".config").getChildFile ("Ostrand Works/Corvane/Engine/corvane_engine"); }
    juce::File machineEngine() const { return (root / "share").getChildFile ("Ostrand Works/Corvane/Engine/corvane_engine"); }

    /** The first machine-wide data folder, where the engine looks for its models. */
    juce::File machineData() const { return root / "share"; }

    TempFolder root;
    ScopedEnvironment env;
};

/** Writes tiny pass-through models of the engine's shapes into the models folder of a machine-wide
    data folder and returns that models folder; throws when a file can't be written. */
juce::File installTinyEngineModels (const juce::File& dataFolder);
} // namespace rev::testing
