#pragma once

#include "ui/views/browser/RoomBrowser.h"
#include "ui/views/parts/StemList.h"
#include "ui/views/timeline/Timeline.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace rev::ui
{
class Model;

/** The one component that holds everything the editor shows, laid out in units of the 1240 x 818
    design that the editor scales: the header, the timeline, the parts list, the room panel, the
    Studio/Live switch and, above them, the four overlays (room browser, export panel, process
    panel, settings page). It builds them all from the editor's model, in that order, which is
    also their stacking order, and they go in the reverse order. The editor sizes it, tells it the
    layout kind, wires the children's commands and opens and closes the overlays; the content only
    places them. It handles no mouse or key event itself. Message thread only. */
class EditorContent : public juce::Component
{
public:
    static constexpr int designWidth = 1240, designHeight = 818;

    explicit EditorContent (Model& model);
    ~EditorContent() override;

    /** The wide, low layout: compact header, timeline on the left, room panel beside it, no parts
        list. Nothing happens when the kind does not change. */
    void setStripLayout (bool strip);
    bool isStripLayout() const noexcept { return stripLayout; }

    /** The application workflow (the model's usesProcessPanel, read once at construction): the
        parts list is shown and the user picks the part. */
    bool isApplicationWorkflow() const noexcept { return partsListWanted; }

    juce::Component& header() noexcept { return *headerBar; }
    Timeline& timeline() noexcept { return timelineView; }
    StemList& partsList() noexcept { return parts; }
    juce::Component& roomPanel() noexcept { return *roomEditor; }
    juce::Component& modeSwitch() noexcept { return *modeSwitchView; }
    RoomBrowser& roomBrowser() noexcept { return browser; }
    juce::Component& exportPanel() noexcept { return *exportOverlay; }
    juce::Component& processPanel() noexcept { return *processOverlay; }
    juce::Component& settingsPage() noexcept { return *settingsOverlay; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void layoutNormal (int width, int height);
    void layoutStrip (int width, int height);
    void placeModeSwitch();

    std::unique_ptr<juce::Component> headerBar;
    Timeline timelineView;
    StemList parts;
    std::unique_ptr<juce::Component> roomEditor;
    std::unique_ptr<juce::Component> modeSwitchView;
    RoomBrowser browser;
    std::unique_ptr<juce::Component> exportOverlay;
    std::unique_ptr<juce::Component> processOverlay;
    std::unique_ptr<juce::Component> settingsOverlay;

    const bool partsListWanted;
    bool stripLayout = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorContent)
};
} // namespace rev::ui
