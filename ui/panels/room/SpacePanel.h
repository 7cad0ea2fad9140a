#pragma once

#include "core/realtime/SharedService.h"
#include "ui/panels/room/TailCanvas.h"
#include "ui/shell/controls/Dial.h"
#include "ui/shell/controls/ValueStrip.h"
#include "ui/shell/widgets/IconButton.h"
#include "ui/shell/widgets/Pill.h"
#include "ui/shell/widgets/Segmented.h"
#include "ui/shell/widgets/TabBar.h"
#include "ui/views/eq/EqBandList.h"
#include "ui/views/eq/EqTone.h"
#include "ui/views/eq/EqView.h"
#include "ui/views/transient/TransientView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace rev
{
class RoomLibrary;
class RoomPresetStore;
} // namespace rev

namespace rev::ui
{
class Model;

/** The room panel: where the user shapes the new room of one part at a time. A room-name row on
    top (the new-room switch, the room's name, type and character, previous and next room,
    favourite, save as preset, rename in place), four section tabs ("EQ", "Transients", "Reverb",
    "Reverb EQ") over a section view (the part EQ graph, the transient view, the reverb-tail canvas
    or the room EQ graph) with a card of the Mix and Original room dials, and a lower area with the
    reverb strips, the transient strips or the shown EQ's band list or tone dials.

    It holds the model and the views and widgets of the editor's shell, and nothing else of the
    processing side; every change goes through the model, most of them as named undo steps. The
    Simple/Advanced choice of each EQ is kept in the settings file. Its 50 ms timer runs from
    construction to destruction and repaints only what changed. Message thread only; the model
    outlives it. */
class SpacePanel : public juce::Component,
                   public juce::Timer
{
public:
    enum Section : int
    {
        eqSection = 0,
        transientSection = 1,
        reverbSection = 2,
        roomEqSection = 3
    };

    explicit SpacePanel (Model& model);
    ~SpacePanel() override;

    /** Called when the room's name is clicked; the editor opens the room browser. */
    std::function<void()> onNameClicked;

    /** The content's compact strip layout; a change lays the panel out again. */
    void setCompact (bool isCompact);
    bool isCompact() const noexcept { return compact; }

    void setStem (int stemToShow);
    int getStem() const noexcept { return stem; }
    void showSection (int sectionToShow);
    int getSection() const noexcept { return sectionTabs.getSelected(); }
    void setEqAdvanced (int which, bool advanced);
    bool isEqAdvanced (int which) const noexcept { return eqAdvanced[which == 0 ? 0u : 1u]; }

    // The section switches and the EQ reset.
    void toggleSectionBypass();
    void resetShownEq();

    // The room-name row.
    void toggleRoomOn();
    void stepRoom (int direction);
    void toggleFavorite();
    void saveAsPreset();
    void startRename();
    void finishRename (bool commit);
    void setNameHover (bool isHovered);

    /** The 50 ms tick. */
    void timerCallback() override;

    // What the tests and the gallery look at.
    TabBar& getSectionTabs() noexcept { return sectionTabs; }
    TailCanvas& getTailCanvas() noexcept { return tailCanvas; }
    EqView& getEqView (int which) noexcept { return which == 0 ? roomEqView : partEqView; }
    EqBandList& getEqBandList (int which) noexcept { return which == 0 ? roomEqBandList : partEqBandList; }
    EqTone& getEqTone (int which) noexcept { return which == 0 ? roomEqTone : partEqTone; }
    TransientView& getTransientView() noexcept { return transientView; }
    ValueStrip& getTransientStrip (int index) noexcept { return *transientStrips[static_cast<size_t> (index)]; }
    ValueStrip& getRoomStrip (int index) noexcept { return *roomStrips[static_cast<size_t> (index)]; }
    Dial& getMixDial() noexcept { return mixDial; }
    Dial& getOriginalRoomDial() noexcept { return originalRoomDial; }
    Segmented& getEqModeSwitch() noexcept { return eqModeSwitch; }
    Pill& getEqResetButton() noexcept { return eqResetButton; }
    IconButton& getBypassButton() noexcept { return bypassButton; }
    IconButton& getRoomOnButton() noexcept { return roomOnButton; }
    IconButton& getPreviousRoomButton() noexcept { return previousRoomButton; }
    IconButton& getNextRoomButton() noexcept { return nextRoomButton; }
    IconButton& getFavoriteButton() noexcept { return favoriteButton; }
    IconButton& getSaveButton() noexcept { return saveButton; }
    juce::TextEditor* getRenameEditor() const noexcept { return renameEditor.get(); }
    juce::Rectangle<int> getNameArea() const noexcept { return nameArea; }
    juce::Rectangle<int> getNameTextArea() const noexcept { return nameTextArea; }
    juce::Rectangle<int> getTopBarArea() const noexcept { return topBarArea; }
    juce::Rectangle<int> getDialCardArea() const noexcept { return dialCardArea; }
    juce::Rectangle<int> getGroupHeaderArea (int column) const noexcept { return groupHeaderAreas[static_cast<size_t> (column)]; }
    juce::Rectangle<int> getTransientHeaderArea() const noexcept { return transientHeaderArea; }
    bool isNameHovered() const noexcept { return nameHover; }

    /** What the row shows for the part now: its type line, name and character line. */
    struct RoomRowTexts
    {
        juce::String type;
        juce::String name;
        juce::String character;
        bool hasEntry = false;
    };
    RoomRowTexts roomRowTexts();

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    bool compact = false;
    bool roomActive() const;
    bool isFavourite();
    int switchOfSection() const noexcept;
    juce::String bypassName() const;
    // The constructor's stages, in the order the children are added.
    void addSectionViews();
    void addSectionTabs();
    void addDialsAndStrips();
    void addRoomRow();
    void refreshBypassButton();
    void refreshTabMarks();
    void refreshRoomRowButtons();
    void refreshSaveButton();
    void onEqChanged (int which);
    void refreshControls();

    void layoutStandard();
    void layoutCompact();
    void layoutSectionViews (juce::Rectangle<int> sectionArea, juce::Rectangle<int> card, int buttonY);
    void layoutLowerEq (juce::Rectangle<int> area);
    void layoutControls (juce::Rectangle<int> area, int gap, int headerHeight);
    void layoutRoomRow (juce::Rectangle<int> area);
    void paintHeader (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& text) const;
    void paintRoomRow (juce::Graphics& g);

    Model& model;
    /** The process's room library and preset store, held while the panel lives: the row reads the
        catalogue and favourites on every paint, and the timer compares the part with its preset on
        every tick, so neither is built and dropped again each time. */
    const SharedServiceHandle<RoomLibrary> library;
    const SharedServiceHandle<RoomPresetStore> presets;
    int stem = 0;
    TailCanvas tailCanvas;
    EqView roomEqView;
    EqBandList roomEqBandList;
    EqTone roomEqTone;
    EqView partEqView;
    EqBandList partEqBandList;
    EqTone partEqTone;
    TransientView transientView;
    std::array<std::unique_ptr<ValueStrip>, 2> transientStrips;
    Segmented eqModeSwitch;
    IconButton saveButton;
    Pill eqResetButton;
    IconButton bypassButton;
    std::unique_ptr<juce::TextEditor> renameEditor;
    juce::Rectangle<int> nameTextArea;
    std::array<bool, 2> eqAdvanced{};
    TabBar sectionTabs;
    Dial mixDial;
    Dial originalRoomDial;
    std::array<std::unique_ptr<ValueStrip>, 11> roomStrips;
    IconButton roomOnButton;
    IconButton previousRoomButton;
    IconButton nextRoomButton;
    IconButton favoriteButton;
    int lastRevision = -1;
    juce::Rectangle<int> topBarArea;
    juce::Rectangle<int> nameArea;
    std::array<juce::Rectangle<int>, 3> groupHeaderAreas;
    juce::Rectangle<int> transientHeaderArea;
    juce::Rectangle<int> dialCardArea;
    bool nameHover = false;
    int headerInset = 0;
    juce::String lastMissingRoomId;
    /** Rename editors closed inside their own handlers, deleted by the posted message. */
    std::vector<std::unique_ptr<juce::TextEditor>> closedEditors;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SpacePanel)
    JUCE_DECLARE_NON_COPYABLE (SpacePanel)
};

/** The room-name row's character line of a room: its decay time ("850 ms") and the tone word of its
    brightness ("Bright tone" above 7200 Hz, "Dark tone" below 5000 Hz, else "Flat tone"), joined by
    "  ·  "; a value of 0 or less leaves its part out. */
juce::String roomCharacterText (float rt60Seconds, float brightnessHz);
} // namespace rev::ui
