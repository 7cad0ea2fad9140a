#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace rev::ui
{
/** Where exports go until the user chooses a folder: "Corvane Exports" in the user's Music folder,
    else in the Documents folder, else in the home folder, so that it never lands in whatever
    folder the host happens to run in. Read on every call; any thread. */
juce::File defaultExportFolder();

/** The chooser of the export folder: a directory chooser titled "Export to", starting at `folder`,
    with the pattern "*". The caller launches it asynchronously and keeps it while it is open.
    Message thread only. */
std::unique_ptr<juce::FileChooser> openExportFolderChooser (const juce::File& folder);
} // namespace rev::ui
