#include "core/settings/DataFolders.h"

#include "core/settings/SettingsFile.h"
#include "platform/files/PrivateTemporaryFolder.h"

#include <pwd.h>
#include <unistd.h>

namespace rev
{
namespace
{
juce::String absoluteFromEnvironment (const char* name)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    return juce::File::isAbsolutePath (value) ? value : juce::String();
}

juce::File homeFolder()
{
    const auto home = absoluteFromEnvironment ("HOME");
    if (home.isNotEmpty())
        return juce::File (home);

    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr
                                                 && juce::File::isAbsolutePath (entry->pw_dir))
        return juce::File (juce::String::fromUTF8 (entry->pw_dir));

    // Without any home the user's files still need a place; the temporary folder is the only one left.
    return temporaryFolder();
}
} // namespace

juce::File userApplicationDataFolder()
{
    const auto configured = absoluteFromEnvironment ("XDG_CONFIG_HOME");
    return configured.isNotEmpty() ? juce::File (configured) : homeFolder().getChildFile (".config");
}

juce::File machineApplicationDataFolder()
{
    const auto list = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_DIRS", {});
    const auto first = list.upToFirstOccurrenceOf (":", false, false);
    return juce::File::isAbsolutePath (first) ? juce::File (first) : juce::File ("/usr/local/share");
}

juce::File desktopFolder()
{
    return homeFolder().getChildFile ("Desktop");
}

juce::File temporaryFolder()
{
    return juce::File (juce::String::fromUTF8 (platform::temporaryFolderPath().c_str()));
}

juce::File appDataFolder()
{
    auto folder = userApplicationDataFolder().getChildFile ("Ostrand Works/Corvane");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

juce::File machineDataFolder()
{
    return machineApplicationDataFolder().getChildFile ("Ostrand Works/Corvane");
}

juce::File cacheFolder()
{
    const auto text = SettingsFile::instance().getValue ("cacheFolder", {});

    if (text.isNotEmpty() && juce::File::isAbsolutePath (text))
    {
        const juce::File chosen (text);
        if (chosen.isDirectory())
            return chosen;
        if (!chosen.exists() && chosen.createDirectory().wasOk() && chosen.isDirectory())
            return chosen;
    }

    auto fallback = appDataFolder().getChildFile ("Cache");
    if (!fallback.isDirectory())
        fallback.createDirectory();
    return fallback;
}
} // namespace rev
