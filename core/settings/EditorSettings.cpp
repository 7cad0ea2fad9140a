#include "core/settings/EditorSettings.h"

#include "core/settings/SettingsFile.h"

namespace rev
{
namespace
{
constexpr const char* keepReverbSettingsKey = "keepReverbSettings";
}

bool keepsReverbSettings()
{
    return SettingsFile::instance().getBoolValue (keepReverbSettingsKey, false);
}

void setKeepsReverbSettings (bool keep)
{
    SettingsFile::instance().setValue (keepReverbSettingsKey, keep);
}
} // namespace rev
