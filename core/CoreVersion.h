#pragma once

namespace rev
{
/** The product's version text ("1.01"), as hosts, telemetry and the plug-in's own pages show it.
    It is the project version of the top-level CMakeLists.txt, which the plug-in target also
    takes as its version. Any thread. */
const char* versionText();
} // namespace rev
