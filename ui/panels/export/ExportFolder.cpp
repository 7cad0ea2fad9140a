/*
 * Tries the folders in turn, taking an empty juce::File as not found, and only names the export
 * folder: getChildFile() creates nothing on disk.
 */
#include "ui/panels/export/ExportFolder.h"

#include "core/settings/DataFolders.h"

namespace rev::ui
{
juce::File defaultExportFolder()
{
    auto base = musicFolder();
    if (base == juce::File())
        base = documentsFolder();
    if (base == juce::File())
        base = homeFolder();
    return base.getChildFile ("Corvane Exports");
}

std::unique_ptr<juce::FileChooser> openExportFolderChooser (const juce::File& folder)
{
    return std::make_unique<juce::FileChooser> ("Export to", folder, "*");
}
} // namespace rev::ui
