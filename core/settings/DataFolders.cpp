/*
 * Works out each folder afresh on every call and keeps no result. The functions build on one
 * another: homeFolder leads to the per-user configuration folder, which holds user-dirs.dirs for
 * the Music and Documents lookup and is the parent of the data folder, where the fallback cache
 * lies. cacheFolder also asks SettingsFile, whose own path comes from appDataFolder, so
 * appDataFolder must not read a setting or the two would call each other in a circle.
 */
#include "core/settings/DataFolders.h"

#include "core/settings/OutsideFiles.h"
#include "core/settings/SettingsFile.h"
#include "platform/files/PrivateTemporaryFolder.h"

#include <pwd.h>
#include <unistd.h>

namespace rev
{
namespace
{
// A value that is not absolute counts as unset, so callers only test for an empty string.
juce::String absoluteFromEnvironment (const char* name)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (name, {});
    return juce::File::isAbsolutePath (value) ? value : juce::String();
}

/** A value of user-dirs.dirs as the shell reads it: the quotes go and a backslash keeps the
    character after it. */
juce::String unquotedShellWord (const juce::String& word)
{
    auto text = word.trim();
    if (text.length() >= 2 && text.startsWithChar ('"') && text.endsWithChar ('"'))
        text = text.substring (1, text.length() - 1);
    juce::String plain;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        if (*p == '\\' && !(p + 1).isEmpty())
            ++p;
        plain += juce::String::charToString (*p);
    }
    return plain;
}

/** The path user-dirs.dirs gives a kind ("XDG_MUSIC_DIR"), or empty: the last line that sets it wins, as
    when the shell sources the file. */
juce::String userDirsEntry (const juce::String& key)
{
    // A file that is larger or can't be read counts as having no entry, so userFolder goes on to
    // its fallback name.
    constexpr std::uint64_t largestFile = 64 * 1024;
    const auto text = readOutsideText (userApplicationDataFolder().getChildFile ("user-dirs.dirs"), largestFile);
    if (!text)
        return {};
    juce::String found;
    juce::StringArray lines;
    lines.addLines (*text);
    for (const auto& line : lines)
    {
        const auto trimmed = line.trim();
        if (trimmed.startsWith (key + "="))
            found = unquotedShellWord (trimmed.fromFirstOccurrenceOf ("=", false, false));
    }
    // Dropping five characters removes $HOME and keeps the slash: with home /home/u, $HOME/Music
    // becomes /home/u/Music. Other variables are not expanded, so such a path is not absolute and
    // userFolder takes its fallback.
    if (found == "$HOME" || found.startsWith ("$HOME/"))
        found = homeFolder().getFullPathName() + found.substring (5);
    return found;
}

// The first source with a value decides: when an absolute path from the environment names no
// existing folder, the result is none, and neither user-dirs.dirs nor the fallback name is tried.
juce::File userFolder (const char* key, const char* fallbackName)
{
    auto path = absoluteFromEnvironment (key);
    if (path.isEmpty())
        path = userDirsEntry (key);
    const auto home = homeFolder();
    const auto folder = juce::File::isAbsolutePath (path) ? juce::File (path) : home.getChildFile (fallbackName);
    return folder.isDirectory() && folder != home ? folder : juce::File();
}
} // namespace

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

juce::File musicFolder()
{
    return userFolder ("XDG_MUSIC_DIR", "Music");
}

juce::File documentsFolder()
{
    return userFolder ("XDG_DOCUMENTS_DIR", "Documents");
}

juce::File userApplicationDataFolder()
{
    const auto configured = absoluteFromEnvironment ("XDG_CONFIG_HOME");
    return configured.isNotEmpty() ? juce::File (configured) : homeFolder().getChildFile (".config");
}

juce::File machineApplicationDataFolder()
{
    // With /opt/share:/usr/share the result is /opt/share. An empty or relative first entry leads
    // straight to the default; later entries are not tried.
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
        // A plain file at the chosen path is left alone, and the default cache is used instead.
        if (!chosen.exists() && chosen.createDirectory().wasOk() && chosen.isDirectory())
            return chosen;
    }

    auto fallback = appDataFolder().getChildFile ("Cache");
    if (!fallback.isDirectory())
        fallback.createDirectory();
    return fallback;
}
} // namespace rev
