/*
 * Builds the room panel, wires its children to the model and keeps them in step with it. User
 * actions travel through the callbacks set in the constructor's stages. Changes made elsewhere
 * come back through the timer, which polls the controls on every tick and does the wider refresh
 * when the model's revision has moved. The selected tab is the record of which section shows, and
 * showSection derives the children's visibility from it and the two Simple/Advanced flags. Which
 * EQ is meant is passed around as 0 for the room EQ and 1 for the part EQ.
 */
#include "ui/panels/room/SpacePanel.h"

#include "core/scene/Scene.h"
#include "core/settings/EditorSettings.h"
#include "core/words/PartControls.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/panels/room/RoomControls.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/model/Model.h"
#include "ui/shell/model/ScopedEdit.h"
#include "ui/views/eq/EqPickers.h"

namespace rev::ui
{
namespace
{
constexpr int timerMs = 50;
constexpr juce::uint32 cardBackground = Palette::card;

const char* const eqModeTooltip = "Simple: four tone controls. Advanced: up to 8 bands of any kind. Both edit the same EQ.";

// A band counts when it is both used and on. An EQ whose bands are all switched off therefore
// reads as inactive, which clears its tab mark and disables Reset.
bool hasActiveBand (const EqBands& bands)
{
    for (const auto& band : bands)
        if (band.used && band.on)
            return true;
    return false;
}

/** The room EQ (0) or part EQ (1) that a section shows: the part EQ on "EQ", else the room EQ. */
int eqOfSection (int section) noexcept
{
    // Reverb and Transients fall to 0 as well, so a result of 0 does not prove that the room EQ is
    // on screen.
    return section == SpacePanel::eqSection ? 1 : 0;
}

// A click does not flip the button by itself. Its handler changes the model first and the toggle
// state is then set from the model, so the light follows the real state and not the click.
void configureSwitch (IconButton& button)
{
    button.onColour = colour (Palette::text);
    button.offColour = colour (Palette::textMuted);
    button.outlineWhenOn = true;
    button.setClickingTogglesState (false);
}
} // namespace

// The band lists and tone views take their EQ view by reference, so each view has to stay declared
// ahead of them in the class; members are built in declaration order, whatever the order here.
SpacePanel::SpacePanel (Model& modelToShow)
    : model (modelToShow)
    , tailCanvas (modelToShow)
    , roomEqView (modelToShow, 0)
    , roomEqBandList (roomEqView)
    , roomEqTone (roomEqView)
    , partEqView (modelToShow, 1)
    , partEqBandList (partEqView)
    , partEqTone (partEqView)
    , transientView (modelToShow)
    , eqModeSwitch ({ "Simple", "Advanced" })
    , saveButton (27, "Save this room and its settings as your own preset")
    , eqResetButton ("Reset", Pill::secondary)
    , bypassButton (21, "Bypass this section")
    , sectionTabs ({ "EQ", "Transients", "Reverb", "Reverb EQ" })
    , mixDial (&modelToShow, StemRow::mix, "Mix", colour (Palette::accent))
    , originalRoomDial (&modelToShow, StemRow::origroom, "Original room", colour (Palette::cool))
    , roomOnButton (21, "Turn the new room on or off")
    , previousRoomButton (7, "Previous room")
    , nextRoomButton (8, "Next room")
    , favoriteButton (5, "Favorite")
{
    // The order counts: showSection dereferences the strips that addDialsAndStrips creates, and so
    // does the timer's tick, so both come after the stages.
    addSectionViews();
    addSectionTabs();
    addDialsAndStrips();
    addRoomRow();
    showSection (reverbSection);
    startTimer (timerMs);
}

void SpacePanel::addSectionViews()
{
    addAndMakeVisible (tailCanvas);
    // Added without being shown; showSection makes the right ones visible at the end of
    // construction.
    for (juce::Component* hidden : std::initializer_list<juce::Component*>{ &roomEqView, &roomEqBandList, &roomEqTone, &partEqView,
                                                                            &partEqBandList, &partEqTone, &transientView, &eqModeSwitch })
        addChildComponent (hidden);
    useEqPickers (roomEqView);
    useEqPickers (partEqView);

    roomEqView.onChange = [this]
    { onEqChanged (0); };
    partEqView.onChange = [this]
    { onEqChanged (1); };
    roomEqTone.onShowAdvanced = [this]
    { setEqAdvanced (0, true); };
    partEqTone.onShowAdvanced = [this]
    { setEqAdvanced (1, true); };

    addChildComponent (eqResetButton);
    addChildComponent (bypassButton);
    addAndMakeVisible (saveButton);
    configureSwitch (bypassButton);
    bypassButton.onClick = [this]
    { toggleSectionBypass(); };
    eqResetButton.setTooltip ("Turn every band of this EQ off");
    eqResetButton.onClick = [this]
    { resetShownEq(); };

    // Read before the constructor's showSection, which applies both flags. The rev:: prefix is
    // needed because the member isEqAdvanced would otherwise be found first.
    eqAdvanced = { rev::isEqAdvanced (0), rev::isEqAdvanced (1) };
    eqModeSwitch.setTooltip (eqModeTooltip);
    // One switch serves both EQs, so the EQ is looked up at the moment of the click. Index 0 is
    // Simple and 1 is Advanced.
    eqModeSwitch.onChange = [this] (int index)
    { setEqAdvanced (eqOfSection (getSection()), index == 1); };
}

void SpacePanel::addSectionTabs()
{
    addAndMakeVisible (sectionTabs);
    sectionTabs.chevrons = true;
    sectionTabs.tabTooltips = { "The sound's own EQ, before the reverb",
                                "The attack and sustain of the sound itself, before the reverb", "The new room",
                                "The new room's EQ" };
    sectionTabs.onChange = [this] (int index)
    { showSection (index); };
}

void SpacePanel::addDialsAndStrips()
{
    for (auto* dial : { &mixDial, &originalRoomDial })
    {
        addAndMakeVisible (*dial);
        dial->well = colour (cardBackground);
    }
    mixDial.setTooltip ("How much of the new room you hear. It starts at the level of the original room; double-click to match that level again.");
    originalRoomDial.setTooltip ("How much of the original room is kept. At 0% it's removed completely.");

    // Strip i belongs to row i of roomStripControls, and layoutControls relies on the same pairing
    // to find its column. Strip 9, for example, edits width and lands in column 2.
    for (size_t i = 0; i < roomStrips.size(); ++i)
    {
        roomStrips[i] = std::make_unique<ValueStrip> (&model, roomStripControls[i].param, colour (Palette::accent));
        addAndMakeVisible (*roomStrips[i]);
        roomStrips[i]->setTooltip (roomStripControls[i].tooltip);
    }

    const std::array<const char*, 2> transientLabels{ "Attack", "Sustain" };
    const std::array<const char*, 2> transientTooltips{ "Makes the start of each note or hit stronger (up) or softer (down).",
                                                        "Makes what rings on after each note or hit longer and louder (up) or shorter (down)." };
    for (size_t i = 0; i < transientStrips.size(); ++i)
    {
        // Strip 0 is the attack and strip 1 the sustain, matching the label and tooltip arrays
        // above.
        transientStrips[i] = std::make_unique<ValueStrip> (&model, i == 0 ? StemRow::tattack : StemRow::tsustain, colour (Palette::textBright));
        addChildComponent (*transientStrips[i]);
        transientStrips[i]->label = transientLabels[i];
        transientStrips[i]->setTooltip (transientTooltips[i]);
    }
}

void SpacePanel::addRoomRow()
{
    for (auto* button : { &roomOnButton, &previousRoomButton, &nextRoomButton, &favoriteButton })
        addAndMakeVisible (*button);
    configureSwitch (roomOnButton);
    roomOnButton.onClick = [this]
    { toggleRoomOn(); };
    previousRoomButton.onClick = [this]
    { stepRoom (-1); };
    nextRoomButton.onClick = [this]
    { stepRoom (1); };
    saveButton.onClick = [this]
    { saveAsPreset(); };

    // The button shows what the library says, so a click must not flip it before toggleFavorite
    // has asked.
    favoriteButton.setClickingTogglesState (false);
    favoriteButton.onClick = [this]
    { toggleFavorite(); };
}

SpacePanel::~SpacePanel()
{
    // An open rename that loses its focus as it goes must not commit into a panel half destroyed.
    if (renameEditor != nullptr)
        renameEditor->onFocusLost = nullptr;
}

//==================================================================================================
void SpacePanel::setStem (int stemToShow)
{
    // Stored before the children are updated, because refreshTabMarks reads the member. An index
    // outside the parts is clamped: -1 becomes 0.
    stem = juce::jlimit (0, Scene::kParts - 1, stemToShow);
    tailCanvas.setStem (stem);
    for (const int which : { 0, 1 })
    {
        getEqView (which).setStem (stem);
        getEqBandList (which).refresh();
        getEqTone (which).refresh();
    }
    transientView.setStem (stem);
    transientView.invalidateRendering();
    transientView.refresh();
    for (auto& strip : transientStrips)
    {
        strip->stem = stem;
        strip->repaint();
    }
    refreshTabMarks();
    for (auto* dial : { &mixDial, &originalRoomDial })
    {
        dial->stem = stem;
        dial->repaint();
    }
    for (auto& strip : roomStrips)
    {
        strip->stem = stem;
        strip->repaint();
    }
    repaint();
}

// Decides what is visible for a section. It can be called again for the section already shown,
// which is how setEqAdvanced applies a changed flag.
void SpacePanel::showSection (int sectionToShow)
{
    const auto s = juce::jlimit (0, 3, sectionToShow);
    // The tab bar is moved only when it differs, so a call for the current section does not select
    // it again.
    if (s != sectionTabs.getSelected())
        sectionTabs.setSelected (s);

    tailCanvas.setVisible (s == reverbSection);
    for (auto& strip : roomStrips)
        strip->setVisible (s == reverbSection);
    transientView.setVisible (s == transientSection);
    for (auto& strip : transientStrips)
        strip->setVisible (s == transientSection);

    // Both views get their mode whichever section shows, so a hidden EQ is already right when its
    // tab opens.
    roomEqView.setAdvanced (eqAdvanced[0]);
    partEqView.setAdvanced (eqAdvanced[1]);
    roomEqView.setVisible (s == roomEqSection);
    // The band list and the tone dials share one area, and the flag picks between them: list for
    // Advanced, dials for Simple.
    roomEqBandList.setVisible (s == roomEqSection && eqAdvanced[0]);
    roomEqTone.setVisible (s == roomEqSection && !eqAdvanced[0]);
    partEqView.setVisible (s == eqSection);
    partEqBandList.setVisible (s == eqSection && eqAdvanced[1]);
    partEqTone.setVisible (s == eqSection && !eqAdvanced[1]);

    const bool isEq = s == eqSection || s == roomEqSection;
    eqModeSwitch.setVisible (isEq);
    eqResetButton.setVisible (isEq);
    // Reset, the bypass switch and the mode switch lie over the section view or the lower area, so
    // they are raised to stay visible and clickable. The false keeps them from taking the keyboard
    // focus.
    eqResetButton.toFront (false);

    bypassButton.setVisible (isEq || s == transientSection);
    if (bypassButton.isVisible())
        bypassButton.toFront (false);
    refreshBypassButton();
    if (isEq)
    {
        // The shared switch has to be set to the choice of the EQ now shown, which may differ from
        // the one shown before.
        eqModeSwitch.setSelected (eqAdvanced[static_cast<size_t> (eqOfSection (s))] ? 1 : 0);
        eqModeSwitch.toFront (false);
    }
    repaint();
}

void SpacePanel::setEqAdvanced (int which, bool advanced)
{
    const auto eq = juce::jlimit (0, 1, which);
    // Held per EQ and not per part, so changing the part keeps the choice.
    eqAdvanced[static_cast<size_t> (eq)] = advanced;
    rev::setEqAdvanced (eq, advanced);
    // Reapplies the section on screen instead of opening the EQ that changed, so setting a hidden
    // EQ's mode does not move the user to another tab.
    showSection (getSection());
}

//==================================================================================================
int SpacePanel::switchOfSection() const noexcept
{
    // The numbers are those toggleSectionBypass branches on: 0 room EQ, 1 part EQ, 2 transient
    // shaper. Reverb also gives 0 although it has no such switch, so callers rule that section out
    // first.
    const auto s = sectionTabs.getSelected();
    return s == transientSection ? 2 : s == eqSection ? 1
                                                      : 0;
}

// A phrase that has to fit both tooltips, "Bypass ..." and "Turn ... back on".
juce::String SpacePanel::bypassName() const
{
    switch (sectionTabs.getSelected())
    {
        case eqSection:
            return "this EQ";
        case transientSection:
            return "the transient shaper";
        default:
            return "the reverb EQ";
    }
}

void SpacePanel::refreshBypassButton()
{
    if (getSection() == reverbSection)
        return;
    // Lit means the section is working, so the tooltip offers the opposite action.
    const bool on = model.isSectionOn (stem, switchOfSection());
    bypassButton.setToggleState (on, juce::dontSendNotification);
    bypassButton.setTooltip (on ? "Bypass " + bypassName() + ". Its settings are kept." : "Turn " + bypassName() + " back on.");
}

void SpacePanel::toggleSectionBypass()
{
    if (getSection() == reverbSection)
        return;
    // A switch of the scene that the audio thread reads, not an undo step.
    const auto which = switchOfSection();
    // Taken from the model, not from the button, whose light may be up to a tick behind.
    const bool newValue = !model.isSectionOn (stem, which);
    if (auto* scene = model.scene())
    {
        if (which == 0)
            scene->setRoomEqOn (stem, newValue);
        else if (which == 1)
            scene->setPartEqOn (stem, newValue);
        else
            scene->setShaperOn (stem, newValue);
    }
    // The flag was set on the scene directly and not through one of the model's edits, so the
    // model is told here that its state changed.
    model.markStateChanged();
    refreshBypassButton();
    repaint();
}

void SpacePanel::resetShownEq()
{
    EqBands bands;
    defaultEqBands (bands);
    // The step closes when this object leaves scope, so it has to be alive while the bands are
    // written.
    const ScopedEdit step (model, "EQ reset");
    model.editEqBands (stem, bands, eqOfSection (getSection()));
}

void SpacePanel::refreshTabMarks()
{
    const auto* scene = model.scene();
    if (scene == nullptr)
        return;
    // The marks look at bands and amounts and do not ask for the bypass switch. For the
    // transients, a move in either direction counts once it passes 0.02: -0.3 sets the mark, 0.01
    // does not.
    sectionTabs.setTabFlag (eqSection, hasActiveBand (scene->eqBands (stem, EqSet::part)));
    sectionTabs.setTabFlag (transientSection, std::abs (scene->param (stem, StemRow::tattack)) > 0.02f
                                                  || std::abs (scene->param (stem, StemRow::tsustain)) > 0.02f);
    sectionTabs.setTabFlag (roomEqSection, hasActiveBand (scene->eqBands (stem, EqSet::room)));
}

void SpacePanel::onEqChanged (int which)
{
    // The graph has changed its bands, so the list, the dials and the tab mark are brought up to
    // date at once instead of at a later tick.
    auto& list = getEqBandList (which);
    list.repaint();
    list.refresh();
    getEqTone (which).refresh();
    refreshTabMarks();
}

//==================================================================================================
void SpacePanel::refreshControls()
{
    for (auto* dial : { &mixDial, &originalRoomDial })
        dial->refresh();
    for (auto& strip : roomStrips)
        strip->refresh();
    for (auto& strip : transientStrips)
        strip->refresh();
}

void SpacePanel::timerCallback()
{
    // Comes before the scene check, so the dials and strips are refreshed even while there is no
    // scene.
    refreshControls();
    auto* scene = model.scene();
    if (scene == nullptr)
        return;

    // These run ahead of the revision check, so they stay right even for a change that leaves the
    // revision as it was.
    refreshSaveButton();
    eqResetButton.setEnabled (hasActiveBand (scene->eqBands (stem, eqOfSection (getSection()) == 1 ? EqSet::part : EqSet::room)));
    if (bypassButton.isVisible())
        refreshBypassButton();

    // lastRevision starts at -1, so a first revision of 0 still gets the full refresh. It is
    // stored past the scene check, so a revision met without a scene is not taken as seen.
    const auto r = model.revision();
    if (r == lastRevision)
        return;
    lastRevision = r;
    refreshTabMarks();

    // Mix counts as active when the part has a room, its switch is on and the scene's rooms are
    // on. The comparison saves a repaint when nothing changed.
    const bool isMixActive = roomActive() && scene->isRoomsOn();
    if (isMixActive != mixDial.active)
    {
        mixDial.active = isMixActive;
        mixDial.repaint();
    }
    refreshRoomRowButtons();
    // The panel paints the room's name, type and character itself, so refreshing the buttons would
    // not update them.
    repaint (topBarArea);
}

void SpacePanel::setCompact (bool isCompact)
{
    if (compact == isCompact)
        return;
    compact = isCompact;
    // Called directly because the panel's size stays the same, and JUCE calls resized by itself
    // only when the size changes.
    resized();
    repaint();
}
} // namespace rev::ui
