#include "core/settings/EditorSettings.h"

#include "core/settings/SettingsFile.h"

namespace rev
{
namespace
{
constexpr const char* keepReverbSettingsKey = "keepReverbSettings";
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

double windowScale()
{
    return SettingsFile::instance().getDoubleValue (windowScaleKey, 1.0);
}

void setWindowScale (double scale)
{
    SettingsFile::instance().setValue (windowScaleKey, scale);
}
} // namespace rev
