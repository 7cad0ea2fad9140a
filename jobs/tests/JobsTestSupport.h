#pragma once

#include "testing/TestSupport.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace rev::testing
{
/** Sets environment variables for a test and puts the old values back afterwards. */
class EnvironmentScope
{
public:
    ~EnvironmentScope()
    {
        for (const auto& [name, old] : saved)
        {
            if (old)
                ::setenv (name.c_str(), old->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    }

    void set (const std::string& name, const juce::String& value)
    {
        remember (name);
        ::setenv (name.c_str(), value.toRawUTF8(), 1);
    }

    void unset (const std::string& name)
    {
        remember (name);
        ::unsetenv (name.c_str());
    }

private:
    void remember (const std::string& name)
    {
        if (saved.count (name) == 0)
        {
            const char* old = std::getenv (name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }
    }

    std::map<std::string, std::optional<std::string>> saved;
};

/** A home of its own for a test: the user's and the machine-wide data folders point into a temporary
    folder, and no engine is configured. */
struct IsolatedHome
{
    IsolatedHome()
    {
        env.set ("HOME", root.get().getFullPathName());
        env.set ("XDG_CONFIG_HOME", (root / ".config").getFullPathName());
        env.set ("XDG_DATA_DIRS", (root / "share").getFullPathName() + ":/usr/share");
        env.unset ("CORVANE_ENGINE");
    }

    juce::File userEngine() const { return (root / ".config").getChildFile ("Ostrand Works/Corvane/Engine/corvane_engine"); }
    juce::File machineEngine() const { return (root / "share").getChildFile ("Ostrand Works/Corvane/Engine/corvane_engine"); }

    /** The first machine-wide data folder, where the engine looks for its models. */
    juce::File machineData() const { return root / "share"; }

    TempFolder root;
    EnvironmentScope env;
};

/** Writes tiny pass-through models of the engine's shapes into the models folder of a machine-wide
    data folder and returns that models folder; throws when a file can't be written. */
juce::File installTinyEngineModels (const juce::File& dataFolder);
} // namespace rev::testing
