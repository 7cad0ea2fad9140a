#pragma once

#include <juce_core/juce_core.h>

namespace rev::detail
{
/** The machine-wide application-data folder: the first entry of $XDG_DATA_DIRS, else /usr/local/share. */
juce::File machineDataFolder();

/** The per-user data folder ($XDG_CONFIG_HOME, else ~/.config, then "Ostrand Works/Corvane"), created when missing. */
juce::File userDataFolder();
} // namespace rev::detail
