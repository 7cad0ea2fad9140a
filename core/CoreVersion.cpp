/*
 * Hands out the text held in the build's version header.
 */
#include "core/CoreVersion.h"

#include <corvane/Version.h>

namespace rev
{
const char* versionText()
{
    return build::versionText;
}
} // namespace rev
