#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace rev::diag
{
/** What diagnostics hands the crash SDK when it starts it; owned by the caller. */
struct CrashConfig
{
    std::string version;
    std::string databasePath;
    std::string handlerPath; // unused by this platform's in-process recorder
    bool development = false;
    std::string installId;
    std::string logFile;
    std::string commitId;
};

/** The table through which shared code reaches the standalone application's crash SDK. Only the
    standalone program installs one; every caller tests each entry for null. */
struct CrashHooks
{
    bool (*init) (const CrashConfig&) = nullptr;
    void (*shutdown)() = nullptr;
    bool (*isActive)() = nullptr;
    int version = 1;
    void (*setTag) (const char* key, const char* value) = nullptr;
    bool (*captureErrorDialog) (int code, const char* where, const char* message, const char* tagKey, const char* tagValue) = nullptr;
};

/** The installed table; null in the plug-ins. Set by the standalone program's entry before any
    processor exists. */
extern std::atomic<const CrashHooks*> crashHooks;

/** Whether a logged line becomes a breadcrumb: the text after the first two consecutive spaces
    (the whole line when there are none) does not begin with "L 0x" or "W 0x". */
bool isBreadcrumbLine (const juce::String& line);

/** "error dialog (error N): where - message" with user paths redacted. */
std::string errorDialogText (int code, const char* where, const char* message);
} // namespace rev::diag
