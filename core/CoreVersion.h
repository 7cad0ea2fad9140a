#pragma once

namespace rev
{
/** The program's version text, as the plug-in and its reports show it. */
const char* versionText();
} // namespace rev
