#include "ui/editor/content/ContentPanels.h"

#include "ui/editor/content/PanelPlaceholder.h"

namespace rev::ui
{
namespace
{
std::unique_ptr<juce::Component> placeholder (const char* name)
{
    return std::make_unique<PanelPlaceholder> (name);
}

PanelPlaceholder& held (juce::Component& panel)
{
    auto* stand = dynamic_cast<PanelPlaceholder*> (&panel);
    jassert (stand != nullptr);
    return *stand;
}

void bringForward (juce::Component& panel)
{
    panel.setVisible (true);
    panel.toFront (false);
}
} // namespace

std::unique_ptr<juce::Component> makeHeader (Model&)
{
    return placeholder ("Header");
}
std::unique_ptr<juce::Component> makeRoomPanel (Model&)
{
    return placeholder ("SpacePanel");
}
std::unique_ptr<juce::Component> makeModeSwitch (Model&)
{
    return placeholder ("ModeSwitch");
}

std::unique_ptr<juce::Component> makeExportPanel (Model&)
{
    auto panel = placeholder ("ExportPanel");
    panel->setInterceptsMouseClicks (true, true); // an overlay covers what lies under it
    return panel;
}

std::unique_ptr<juce::Component> makeProcessPanel (Model&)
{
    auto panel = placeholder ("ProcessPanel");
    panel->setInterceptsMouseClicks (true, true);
    return panel;
}

std::unique_ptr<juce::Component> makeSettingsPage (Model&)
{
    auto page = placeholder ("SettingsPage");
    page->setInterceptsMouseClicks (true, true);
    page->setWantsKeyboardFocus (true);
    return page;
}

void setHeaderHooks (juce::Component& header, juce::Component& modeSwitch, const HeaderHooks& hooks)
{
    auto& bar = held (header);
    bar.onOpenProcess = hooks.openProcess;
    bar.onOpenExport = hooks.openExport;
    bar.onOpenSettings = hooks.openSettings;
    bar.onChooseFile = hooks.chooseFile;
    bar.onUndo = hooks.undo;
    bar.onRedo = hooks.redo;
    held (modeSwitch).onModeChanged = hooks.modeChanged;
}

juce::Rectangle<float> headerBrandBounds (juce::Component& header)
{
    // Where the header's badge sits: 24 units inside its right edge, 2.35 times as wide as high.
    const auto h = static_cast<float> (header.getHeight()) * 0.45f;
    const auto w = h * 2.35f;
    return { static_cast<float> (juce::jmax (0, header.getWidth() - 24)) - w, (static_cast<float> (header.getHeight()) - h) / 2.0f, w, h };
}

void setPanelCompact (juce::Component& panel, bool compact)
{
    auto& stand = held (panel);
    if (stand.isCompact == compact)
        return;
    stand.isCompact = compact;
    stand.calls.add ("compact " + juce::String (compact ? 1 : 0));
    stand.resized();
    stand.repaint();
}

void showRoomPanelPart (juce::Component& roomPanel, int part)
{
    held (roomPanel).calls.add ("part " + juce::String (part));
}

void setRoomPanelHooks (juce::Component& roomPanel, std::function<void()> openRooms)
{
    held (roomPanel).onOpenRooms = std::move (openRooms);
}

void openExportPanel (juce::Component& exportPanel)
{
    held (exportPanel).calls.add ("open");
    bringForward (exportPanel);
}

void openProcessPanel (juce::Component& processPanel, bool forNewAudio)
{
    held (processPanel).calls.add ("open " + juce::String (forNewAudio ? 1 : 0));
    bringForward (processPanel);
}

void closeProcessPanel (juce::Component& processPanel)
{
    held (processPanel).calls.add ("close");
    processPanel.setVisible (false);
}

void pauseProcessPanel (juce::Component& processPanel)
{
    held (processPanel).calls.add ("pause");
    processPanel.setVisible (false);
}

void openSettingsPage (juce::Component& settingsPage, std::function<void()> onClose)
{
    auto& page = held (settingsPage);
    page.onClose = std::move (onClose);
    page.calls.add ("open");
    bringForward (page);
    if (page.isShowing())
        page.grabKeyboardFocus();
}

void closeSettingsPage (juce::Component& settingsPage)
{
    auto& page = held (settingsPage);
    page.calls.add ("close");
    page.setVisible (false);
    if (page.onClose)
        page.onClose();
}

void setSettingsHooks (juce::Component& settingsPage, std::function<void()> openDownloadPage)
{
    held (settingsPage).onOpenDownloadPage = std::move (openDownloadPage);
}

void setSettingsUpdateNotice (juce::Component& settingsPage, const juce::String& text)
{
    auto& page = held (settingsPage);
    if (page.updateNoticeText == text)
        return;
    page.updateNoticeText = text;
    page.resized();
    page.repaint();
}
} // namespace rev::ui
