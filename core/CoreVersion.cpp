#include "core/CoreVersion.h"

namespace rev
{
const char* versionText()
{
    return CORVANE_VERSION_TEXT;
}
} // namespace rev
