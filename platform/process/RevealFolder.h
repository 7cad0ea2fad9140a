#pragma once

#include <string>

namespace rev::platform
{
/** Shows a folder in the desktop's file manager: "xdg-open" found on PATH and started from an
    argument vector, never through a shell, so no character of the folder's name (a quote, a
    backtick, "$(...)") is read as a command. Returns at once; a detached thread reaps the child.
    False when the program could not be started. Thread contract: any thread. */
bool revealFolder (const std::string& folder);
} // namespace rev::platform
