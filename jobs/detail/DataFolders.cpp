/*
 * Finds the machine-wide and per-user data folders from the XDG environment variables, with a
 * default for each when its variable is unset or holds no absolute path.
 */
#include "jobs/detail/DataFolders.h"

namespace rev::detail
{
juce::File machineDataFolder()
{
    const auto dirs = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {});
    const auto first = dirs.upToFirstOccurrenceOf (":", false, false).trim();
    // The XDG rules have relative paths ignored, so they lead to the default too.
    return juce::File::isAbsolutePath (first) ? juce::File (first) : juce::File ("/usr/local/share");
}

juce::File userDataFolder()
{
    const auto config = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (config) ? juce::File (config)
                                                          : juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    auto folder = base.getChildFile ("Ostrand Works/Corvane");
    folder.createDirectory();
    return folder;
}
} // namespace rev::detail
