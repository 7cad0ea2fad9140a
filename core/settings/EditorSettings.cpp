/*
 * Gives typed access to a few editor keys in the process-wide SettingsFile, keeping key names and
 * defaults in one place. Nothing is cached here, so a getter sees the settings file's current
 * value.
 */
#include "core/settings/EditorSettings.h"

#include "core/settings/SettingsFile.h"

namespace rev
{
namespace
{
// Renaming a key orphans the value users have saved under it, and its getter returns the default
// again.
constexpr const char* keepReverbSettingsKey = "keepReverbSettings";

const char* eqAdvancedKey (int which)
{
    return which == 0 ? "roomEqAdvanced" : "partEqAdvanced";
}
constexpr const char* windowScaleKey = "windowScale";
} // namespace

bool keepsReverbSettings()
{
    return SettingsFile::instance().getBoolValue (keepReverbSettingsKey, false);
}

void setKeepsReverbSettings (bool keep)
{
    SettingsFile::instance().setValue (keepReverbSettingsKey, keep);
}

bool isEqAdvanced (int which)
{
    return SettingsFile::instance().getBoolValue (eqAdvancedKey (which), false);
}

void setEqAdvanced (int which, bool advanced)
{
    SettingsFile::instance().setValue (eqAdvancedKey (which), advanced);
}

double windowScale()
{
    return SettingsFile::instance().getDoubleValue (windowScaleKey, 1.0);
}

void setWindowScale (double scale)
{
    SettingsFile::instance().setValue (windowScaleKey, scale);
}
} // namespace rev
