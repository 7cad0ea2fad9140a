#pragma once

#include <juce_core/juce_core.h>

namespace rev
{
/** The folders the program keeps its files in, following the XDG rules on Linux:
    - per-user data: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config;
    - machine-wide data: the first entry of $XDG_DATA_DIRS when it is an absolute path, else
      /usr/local/share;
    - Desktop: $HOME/Desktop;
    - temporary files: $TMPDIR when it is an absolute path, else /tmp.
    Read on every call, so tests can redirect them through the environment. Any thread. */
juce::File userApplicationDataFolder();
juce::File machineApplicationDataFolder();
juce::File desktopFolder();
juce::File temporaryFolder();

/** The home folder: $HOME when it is an absolute path, else the user database's entry, else the
    temporary folder. Any thread. */
juce::File homeFolder();

/** The user's Music and Documents folders as xdg-user-dirs names them: $XDG_MUSIC_DIR (or
    $XDG_DOCUMENTS_DIR) when the environment holds an absolute path, else the last line that sets it
    in user-dirs.dirs of the per-user configuration folder (a "$HOME/" in front stands for the home
    folder), else ~/Music (~/Documents). None (juce::File()) when that is not an existing folder, or
    when it is the home folder itself, which is how xdg-user-dirs marks a folder the user turned
    off. Read on every call; any thread. */
juce::File musicFolder();
juce::File documentsFolder();

/** The per-user data folder "Ostrand Works/Corvane", created (with its parents) when missing; a
    failure to create it is not reported. */
juce::File appDataFolder();

/** The machine-wide data folder "Ostrand Works/Corvane" (the engine, the Live model). Not created. */
juce::File machineDataFolder();

/** The cache folder: the setting "cacheFolder" when it is an absolute path that names a folder or
    one that can be created, else "Cache" in the per-user data folder (created when missing). The
    setting itself is never changed. */
juce::File cacheFolder();
} // namespace rev
