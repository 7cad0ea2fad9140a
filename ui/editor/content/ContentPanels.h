#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace rev::ui
{
class Model;

/** The commands of the header band, each empty until the editor sets it; an empty one does
    nothing. modeChanged runs after the Studio/Live switch changed the working mode, so the editor
    shows the part that the mode allows. */
struct HeaderHooks
{
    std::function<void()> openProcess, openExport, openSettings, chooseFile, undo, redo, modeChanged;
};

// The one place where the content builds the editor's panels and reaches their own operations:
// the content and the editor hold each panel as a juce::Component and call these. Message thread
// only, like the panels.

std::unique_ptr<juce::Component> makeHeader (Model& model);
std::unique_ptr<juce::Component> makeRoomPanel (Model& model);
std::unique_ptr<juce::Component> makeModeSwitch (Model& model);
std::unique_ptr<juce::Component> makeExportPanel (Model& model);
std::unique_ptr<juce::Component> makeProcessPanel (Model& model);
std::unique_ptr<juce::Component> makeSettingsPage (Model& model);

/** Header and mode switch: the band's commands. */
void setHeaderHooks (juce::Component& header, juce::Component& modeSwitch, const HeaderHooks& hooks);
/** The brand mark's rectangle in header coordinates, as the header's layout left it. */
juce::Rectangle<float> headerBrandBounds (juce::Component& header);
/** The compact strip layout of the header, the room panel or the mode switch; a change lays the
    panel out again and repaints it. */
void setPanelCompact (juce::Component& panel, bool compact);

/** Room panel: the part it shows, and the command that opens the room browser. */
void showRoomPanelPart (juce::Component& roomPanel, int part);
void setRoomPanelHooks (juce::Component& roomPanel, std::function<void()> openRooms);

/** Export panel: shows it in front (the editor hides it with setVisible (false)). */
void openExportPanel (juce::Component& exportPanel);

/** Process panel: open for the Process command (forNewAudio false) or for new audio that closing
    unprocessed discards; close as its own Cancel does; pause hides it and stops its timer. */
void openProcessPanel (juce::Component& processPanel, bool forNewAudio);
void closeProcessPanel (juce::Component& processPanel);
void pauseProcessPanel (juce::Component& processPanel);

/** Settings page: open runs its opening steps (onClose installed, confirmation cleared, refreshed,
    shown in front with the keyboard focus, cache measured, its timer started); close runs its own
    close (timer stopped, confirmation cleared, hidden, onClose). */
void openSettingsPage (juce::Component& settingsPage, std::function<void()> onClose);
void closeSettingsPage (juce::Component& settingsPage);
void setSettingsHooks (juce::Component& settingsPage, std::function<void()> openDownloadPage);
/** Gives the page's update notice its text; on a change the notice shows exactly when the text is
    not empty and the page lays itself out again. */
void setSettingsUpdateNotice (juce::Component& settingsPage, const juce::String& text);
} // namespace rev::ui
