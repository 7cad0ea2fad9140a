#pragma once

#include "jobs/StemSource.h"
#include "testing/ScopedEnvironmentVariable.h"
#include "testing/TestSupport.h"
#include "testing/Waits.h"

#include <chrono>
#include <thread>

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

/** Waits up to the time-out until every present part of the source has a decay track: a source
    that an analysis folder opened is measured by the process-wide decay tracker, so a test that
    sets tracks of its own lets the tracker finish first. */
inline bool waitForDecayTracks (const StemSource& source, std::chrono::milliseconds timeout = std::chrono::milliseconds (rev::testing::realWorkTimeoutMs))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        bool isDone = true;
        for (int p = 0; p < kPartCount; ++p)
            isDone = isDone && (!source.isPresent (p) || source.hasDecayTrack (p));
        if (isDone)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
}

/** Writes tiny pass-through models of the engine's shapes into the models folder of a machine-wide
    data folder and returns that models folder; throws when a file can't be written. */
juce::File installTinyEngineModels (const juce::File& dataFolder);
} // namespace rev::testing
