#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace rev::ui
{
/** What stands in the content for a panel that is not built yet: a named, outlined box that
    answers the calls the content and the editor make of that panel (open, close, compact, the
    part shown, the hooks) by recording them in `calls` and showing or hiding itself, so the
    editor's wiring can be seen working. It goes when the panels come. Message thread only. */
class PanelPlaceholder : public juce::Component
{
public:
    explicit PanelPlaceholder (const juce::String& panelName);

    /** The calls received, one line each ("open 1", "compact 1", "part 3"). */
    juce::StringArray calls;

    // The hooks a panel calls; a placeholder keeps them for tests to run.
    std::function<void()> onOpenExport, onOpenProcess, onOpenSettings, onChooseFile, onUndo, onRedo, onModeChanged;
    std::function<void()> onOpenRooms, onClose, onOpenDownloadPage;

    bool isCompact = false;
    juce::String updateNoticeText;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelPlaceholder)
};
} // namespace rev::ui
