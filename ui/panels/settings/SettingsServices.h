#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace rev::ui
{
/** What the settings page needs of the desktop, so that tests run without dialogs or a file
    manager: showing a folder and choosing one. An empty function means the real one: the folder
    is shown by rev::platform::revealFolder (an argument vector, never a shell) and chosen in an
    asynchronous juce::FileChooser. Thread contract: the page calls both on the message thread;
    the chooser calls `chosen` there too (with an empty file when cancelled). */
struct SettingsServices
{
    std::function<bool (const juce::File& folder)> revealFolder;
    std::function<void (const juce::File& start, std::function<void (const juce::File& chosen)> chosen)> chooseFolder;
};
} // namespace rev::ui
