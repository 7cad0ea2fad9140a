/*
 * Defines the process-wide pointer to the crash hook table, null until one is installed, and two
 * stateless text helpers for log lines and error dialogs.
 */
#include "telemetry/CrashHooks.h"

#include "telemetry/Redaction.h"

namespace rev::diag
{
std::atomic<const CrashHooks*> crashHooks{ nullptr };

bool isBreadcrumbLine (const juce::String& line)
{
    const int gap = line.indexOf ("  ");
    const auto text = gap < 0 ? line : line.substring (gap + 2);
    return !text.startsWith ("L 0x") && !text.startsWith ("W 0x");
}

std::string errorDialogText (int code, const char* where, const char* message)
{
    // Null texts become empty, since a std::string must not be built from null.
    const std::string text = "error dialog (error " + std::to_string (code) + "): " + std::string (where != nullptr ? where : "") + " - "
                             + std::string (message != nullptr ? message : "");
    return telem::redactUserPaths (text);
}
} // namespace rev::diag
