/*
 * Creates the editor's panels as plain components and later turns such a component back into its
 * concrete class to set callbacks or call its operations. Callers keep the ownership they get from
 * the make functions and pass the same component back by reference. Nothing is stored here, so all
 * state lives in the panels.
 */
#include "ui/editor/content/ContentPanels.h"

#include "ui/panels/export/ExportPanel.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/header/ModeSwitch.h"
#include "ui/panels/process/ProcessPanel.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/panels/settings/SettingsPage.h"

namespace rev::ui
{
namespace
{
// The component must come from the make function of that panel class. A mismatch stops at the
// assertion in a debug build; without assertions it would dereference null.
template <typename Panel>
Panel& held (juce::Component& panel)
{
    auto* real = dynamic_cast<Panel*> (&panel);
    jassert (real != nullptr);
    return *real;
}

// Raises the panel above its siblings; false means that toFront does not take the keyboard focus.
void bringForward (juce::Component& panel)
{
    panel.setVisible (true);
    panel.toFront (false);
}
} // namespace

std::unique_ptr<juce::Component> makeHeader (Model& model)
{
    return std::make_unique<Header> (model);
}

std::unique_ptr<juce::Component> makeRoomPanel (Model& model)
{
    return std::make_unique<SpacePanel> (model);
}

std::unique_ptr<juce::Component> makeModeSwitch (Model& model)
{
    return std::make_unique<ModeSwitch> (model);
}

std::unique_ptr<juce::Component> makeExportPanel (Model& model)
{
    return std::make_unique<ExportPanel> (model);
}

std::unique_ptr<juce::Component> makeProcessPanel (Model& model)
{
    return std::make_unique<ProcessPanel> (model);
}

std::unique_ptr<juce::Component> makeSettingsPage (Model& model)
{
    return std::make_unique<SettingsPage> (model);
}

void setHeaderHooks (juce::Component& header, juce::Component&, const HeaderHooks& hooks)
{
    // The header offers Export, Settings, Undo and Redo; the switch asks the model itself, and the
    // editor's timer follows the mode it settles on.
    auto& bar = held<Header> (header);
    // The callbacks are copied, so changing the hooks afterwards has no effect on the header until
    // this is called again. An empty callback replaces one set earlier.
    bar.onExport = hooks.openExport;
    bar.onSettings = hooks.openSettings;
    bar.onUndo = hooks.undo;
    bar.onRedo = hooks.redo;
}

juce::Rectangle<float> headerBrandBounds (juce::Component& header)
{
    return held<Header> (header).getBadgeArea();
}

void setPanelCompact (juce::Component& panel, bool compact)
{
    // Takes one of three unrelated classes, so the type is tried in turn instead of going through
    // held. Another kind of panel is left unchanged and raises an assertion in a debug build.
    if (auto* header = dynamic_cast<Header*> (&panel))
        header->setCompact (compact);
    else if (auto* room = dynamic_cast<SpacePanel*> (&panel))
        room->setCompact (compact);
    else if (auto* modeSwitch = dynamic_cast<ModeSwitch*> (&panel))
        modeSwitch->setCompact (compact);
    else
        jassertfalse;
}

void showRoomPanelPart (juce::Component& roomPanel, int part)
{
    held<SpacePanel> (roomPanel).setStem (part);
}

void setRoomPanelHooks (juce::Component& roomPanel, std::function<void()> openRooms)
{
    held<SpacePanel> (roomPanel).onNameClicked = std::move (openRooms);
}

void openExportPanel (juce::Component& exportPanel)
{
    held<ExportPanel> (exportPanel).open();
    bringForward (exportPanel);
}

void openProcessPanel (juce::Component& processPanel, bool forNewAudio)
{
    held<ProcessPanel> (processPanel).open (forNewAudio);
    bringForward (processPanel);
}

void closeProcessPanel (juce::Component& processPanel)
{
    held<ProcessPanel> (processPanel).close();
}

void pauseProcessPanel (juce::Component& processPanel)
{
    // Hidden without closing, so the audio it was opened for stays; its timer stops once hidden.
    processPanel.setVisible (false);
}

void openSettingsPage (juce::Component& settingsPage, std::function<void()> onClose)
{
    auto& page = held<SettingsPage> (settingsPage);
    // Each opening replaces the callback of the one before, and it is in place before the page can
    // close. No bringForward follows, unlike for the export and process panels, because the page's
    // own open shows it in front.
    page.onClose = std::move (onClose);
    page.open();
}

void closeSettingsPage (juce::Component& settingsPage)
{
    held<SettingsPage> (settingsPage).close();
}

void setSettingsHooks (juce::Component& settingsPage, std::function<void()> openDownloadPage)
{
    held<SettingsPage> (settingsPage).onOpenDownloadPage = std::move (openDownloadPage);
}

void setSettingsUpdateNotice (juce::Component& settingsPage, const juce::String& text)
{
    auto& page = held<SettingsPage> (settingsPage);
    // The page keeps its size when the text changes, so JUCE would not call resized by itself. An
    // unchanged text skips the layout.
    if (page.updateNotice.setText (text))
        page.resized();
}
} // namespace rev::ui
