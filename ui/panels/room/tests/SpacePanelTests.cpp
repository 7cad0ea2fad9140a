/*
 * Works the room panel through its tabs, dials, strips and buttons, and checks that the scene, the
 * undo history and the settings follow. A tab click picks the section: 0 is the part's EQ, 1 the
 * transients, 2 the room, where a new panel starts, and 3 the room's EQ. The EQ views count
 * differently, with 0 for the room's EQ and 1 for the part's. Edits have to arrive as one closed
 * undo step each, while the bypass and the Simple/Advanced choice are kept outside the steps or in
 * the settings. Values written straight to the scene show in the panel's buttons and marks after
 * its timerCallback.
 */
#include "ui/panels/room/tests/RoomPanelFixture.h"

#include "core/words/PartControls.h"
#include "ui/panels/room/RoomControls.h"

#include <functional>
#include <set>
#include <tuple>

namespace rev::ui
{
namespace
{
using testing::SyntheticMouse;

class SpacePanelTest : public testing::RoomPanelFixture
{
protected:
    // A band counts for the reset button only when it is both used and on, so both flags are set.
    EqBand activeBand (float gainDb = 4.0f) const
    {
        EqBand band;
        band.used = true;
        band.on = true;
        band.gain = gainDb;
        return band;
    }

    // Fills one EQ of part 0 with default bands and makes the band at index 2 active, which is the
    // one the tests look at. The panel is given its part again after the scene is written, so this
    // order has to stay.
    void loadEq (EqSet set)
    {
        EqBands bands;
        defaultEqBands (bands);
        bands[2] = activeBand();
        scene().setEqBands (0, bands, set);
        panel->setStem (0);
    }

    /** What the panel shows, by name, for the visibility table. */
    std::vector<std::pair<const char*, juce::Component*>> shownParts()
    {
        // The strings are the keys that the cases list, so they must match exactly. Strips 0 and
        // 10 stand for all 11, being the first and the last.
        return {
            { "tail canvas", &panel->getTailCanvas() },
            { "first room strip", &panel->getRoomStrip (0) },
            { "last room strip", &panel->getRoomStrip (10) },
            { "transient view", &panel->getTransientView() },
            { "transient strips", &panel->getTransientStrip (1) },
            { "part EQ graph", &panel->getEqView (1) },
            { "part EQ tone dials", &panel->getEqTone (1) },
            { "room EQ graph", &panel->getEqView (0) },
            { "room EQ tone dials", &panel->getEqTone (0) },
            { "Simple/Advanced", &panel->getEqModeSwitch() },
            { "EQ reset", &panel->getEqResetButton() },
            { "bypass", &panel->getBypassButton() },
            { "Mix", &panel->getMixDial() },
        };
    }
};

TEST_F (SpacePanelTest, EachTabShowsItsSectionAndOnlyItsControls)
{
    struct Case
    {
        int tab;
        std::set<juce::String> shown;
    };
    // The cases run in order on one panel. The first clicks nothing and checks the starting
    // section. The room's tab comes last, so that it is also reached by a click from another
    // section.
    const Case cases[] = {
        { -1, { "tail canvas", "first room strip", "last room strip", "Mix" } }, // a new panel
        { 0, { "part EQ graph", "part EQ tone dials", "Simple/Advanced", "EQ reset", "bypass", "Mix" } },
        { 1, { "transient view", "transient strips", "bypass", "Mix" } },
        { 3, { "room EQ graph", "room EQ tone dials", "Simple/Advanced", "EQ reset", "bypass", "Mix" } },
        { 2, { "tail canvas", "first room strip", "last room strip", "Mix" } },
    };
    for (const auto& c : cases)
    {
        if (c.tab >= 0)
            clickTab (c.tab);
        EXPECT_EQ (panel->getSection(), c.tab >= 0 ? c.tab : 2);
        // Each part is checked both ways: visible when the case names it, hidden when it does not.
        for (const auto& [name, part] : shownParts())
            EXPECT_EQ (part->isVisible(), c.shown.count (name) > 0) << "tab " << c.tab << ": " << name;
    }
}

TEST_F (SpacePanelTest, EveryDialAndStripEditsTheSceneInOneUndoStepThatUndoReverts)
{
    scene().setRoomName (0, "Halls/Studio Hall");
    struct Case
    {
        const char* name;
        int tab;
        std::function<juce::Component&()> control;
        int param;
    };
    // Each case holds a function instead of a reference, so the control is fetched after its tab
    // has been clicked.
    std::vector<Case> cases{
        { "Mix dial", 2, [this]() -> juce::Component&
          { return panel->getMixDial(); },
          StemRow::mix },
        { "Original room dial", 2, [this]() -> juce::Component&
          { return panel->getOriginalRoomDial(); },
          StemRow::origroom },
        { "Attack strip", 1, [this]() -> juce::Component&
          { return panel->getTransientStrip (0); },
          StemRow::tattack },
        { "Sustain strip", 1, [this]() -> juce::Component&
          { return panel->getTransientStrip (1); },
          StemRow::tsustain },
    };
    // The reverse strip is a switch that a drag does not suit, so it is left out here and clicked
    // in a test of its own.
    for (int i = 0; i < 11; ++i)
        if (roomStripControls[static_cast<size_t> (i)].param != StemRow::reverse)
            cases.push_back ({ "room strip", 2, [this, i]() -> juce::Component&
                               { return panel->getRoomStrip (i); },
                               roomStripControls[static_cast<size_t> (i)].param });

    for (const auto& c : cases)
    {
        clickTab (c.tab);
        auto& control = c.control();
        // The panel is in no window, so isShowing() is false even for a visible control, and
        // isVisible() is what decides here.
        ASSERT_TRUE (control.isShowing() || control.isVisible()) << c.name;
        const auto before = scene().param (0, c.param);
        // Each case ends with an undo that moves the position back, so the starting point is read
        // anew for every control.
        const auto steps = history().position();
        SyntheticMouse mouse (control);
        // Dials drag by distance; strips by their handle or, pressed elsewhere, by distance too. A
        // control at its maximum (Length) is dragged down.
        const auto by = before >= partParamSpec (c.param).max ? -40.0f : 40.0f;
        const juce::Point<float> from (control.getWidth() / 2.0f, static_cast<float> (control.getHeight()) / 2.0f);
        mouse.press (from);
        // The pointer moves right and up by 40, or left and down for a control at its maximum.
        // This way the same gesture works for controls that follow either direction.
        mouse.drag (from.translated (by, -by));
        mouse.release (from.translated (by, -by));
        EXPECT_NE (scene().param (0, c.param), before) << c.name << " " << c.param;
        // The release has to close the edit that the press or drag opened. Left open, it would
        // take in the next control's change.
        EXPECT_EQ (history().depth(), 0) << c.name;
        ASSERT_EQ (history().position(), steps + 1) << c.name << " " << c.param;
        ASSERT_TRUE (undo()) << c.name;
        EXPECT_FLOAT_EQ (scene().param (0, c.param), before) << c.name << " " << c.param;
    }
}

TEST_F (SpacePanelTest, TheReverseSwitchFlipsInOneStep)
{
    auto& reverse = panel->getRoomStrip (8);
    // Guards the index: if the strips were reordered, the click would change another setting.
    ASSERT_EQ (reverse.getParam(), StemRow::reverse);
    SyntheticMouse (reverse).click (reverse.getLocalBounds().getCentre().toFloat());
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::reverse), 1.0f);
    EXPECT_EQ (history().numSteps(), 1);
}

TEST_F (SpacePanelTest, EqResetTurnsEveryBandOfTheShownEqOffInOneStepNamedEqReset)
{
    // Each row pairs a tab with the EQ it shows and the one that must stay as it was.
    for (const auto& [tab, set, other] : { std::tuple{ 0, EqSet::part, EqSet::room }, std::tuple{ 3, EqSet::room, EqSet::part } })
    {
        // Both EQs are filled in each round, so that a reset reaching the wrong one would show.
        loadEq (EqSet::part);
        loadEq (EqSet::room);
        clickTab (tab);
        // The reset button is enabled by the tick, once it finds a band that is used and on.
        panel->timerCallback();
        ASSERT_TRUE (panel->getEqResetButton().isEnabled()) << "tab " << tab;
        const auto steps = history().position();

        click (panel->getEqResetButton());
        for (const auto& band : scene().eqBands (0, set))
            EXPECT_FALSE (band.used) << "tab " << tab;
        EXPECT_TRUE (scene().eqBands (0, other)[2].used) << "the other EQ stays";
        ASSERT_EQ (history().position(), steps + 1);
        EXPECT_EQ (model.undoLabel(), "EQ reset");

        // The bands are off already, but the button still needs this tick to become disabled.
        panel->timerCallback();
        EXPECT_FALSE (panel->getEqResetButton().isEnabled()) << "no band is used and on";
        ASSERT_TRUE (undo());
        EXPECT_TRUE (scene().eqBands (0, set)[2].used);
    }
}

TEST_F (SpacePanelTest, AStepWithoutASceneOrHistoryLeavesNoEditOpenForTheStepsThatFollow)
{
    // The model has neither when the user clicks; they arrive afterwards (a host restoring state).
    struct Case
    {
        const char* name;
        bool hasScene;
        bool hasHistory;
    };
    // The three ways in which at least one of the two is absent at the first clicks. In each, a
    // click has to give up without leaving an edit begun.
    const Case cases[] = { { "neither", false, false }, { "a scene only", true, false }, { "a history only", false, true } };
    for (const auto& c : cases)
    {
        FakeModel late;
        Scene lateScene;
        UndoHistory lateHistory;
        late.useScene (c.hasScene ? &lateScene : nullptr);
        late.useHistory (c.hasHistory ? &lateHistory : nullptr);
        // Declared after the model, scene and history, so the panel is destroyed before what it
        // works on.
        SpacePanel bare (late);
        bare.setSize (888, 580);
        lateScene.setRoomName (0, "Halls/Studio Hall");

        // These calls cover each action tried here that makes an undo step: both EQ resets, the
        // room switch and the tail canvas's reverb reset.
        bare.showSection (SpacePanel::eqSection);
        bare.resetShownEq();
        bare.showSection (SpacePanel::roomEqSection);
        bare.resetShownEq();
        bare.toggleRoomOn();
        bare.getTailCanvas().resetReverb();
        // This tells most when the history is already attached. In the other two cases lateHistory
        // has not been in use yet, and an edit left open would show in the step made next.
        EXPECT_EQ (lateHistory.depth(), 0) << c.name;

        late.useScene (&lateScene);
        late.useHistory (&lateHistory);
        const auto steps = lateHistory.numSteps();
        // If an earlier click had left an edit open, this change would be absorbed into it, and
        // the count, the label or the depth would be wrong.
        late.editParam (0, StemRow::size, 150.0f);
        EXPECT_EQ (lateHistory.depth(), 0) << c.name;
        ASSERT_EQ (lateHistory.numSteps(), steps + 1) << c.name << ": the edit is a step of its own";
        EXPECT_EQ (late.undoLabel(), "Size change") << c.name;
        EXPECT_TRUE (lateHistory.undo ([&late] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
                                       { late.applyChanges (values, changes); }))
            << c.name;
        // Size goes from 100 to 150 and back, so the undo took back this edit alone.
        EXPECT_FLOAT_EQ (lateScene.param (0, StemRow::size), 100.0f) << c.name;

        // With both there, the same clicks are one closed step each.
        bare.showSection (SpacePanel::eqSection);
        bare.resetShownEq();
        // Without a scene the first toggle changed nothing, so this one is the first to act on a
        // room that is on, and it turns it off.
        bare.toggleRoomOn();
        EXPECT_EQ (lateHistory.depth(), 0) << c.name;
        // With a scene alone the first click switched the room off, without a step.
        EXPECT_EQ (late.undoLabel(), c.hasScene ? "turning the room on" : "turning the room off") << c.name;
    }
}

TEST_F (SpacePanelTest, TheSimpleOrAdvancedChoiceOfEachEqIsKeptInTheSettingsForTheNextPanel)
{
    clickTab (0);
    // The fixture removed both stored choices, so each EQ starts as Simple, which is 0.
    EXPECT_EQ (panel->getEqModeSwitch().getSelected(), 0);
    EXPECT_TRUE (panel->getEqTone (1).isVisible());

    auto& modes = panel->getEqModeSwitch();
    // Three quarters of the width lies in the right half of the switch, which is Advanced.
    SyntheticMouse (modes).click ({ modes.getWidth() * 0.75f, modes.getHeight() / 2.0f });
    EXPECT_TRUE (panel->getEqBandList (1).isVisible());
    EXPECT_FALSE (panel->getEqTone (1).isVisible());
    // The two EQs have separate keys, so changing the part's EQ must leave the room's key unset.
    EXPECT_TRUE (SettingsFile::instance().getBoolValue ("partEqAdvanced", false));
    EXPECT_FALSE (SettingsFile::instance().getBoolValue ("roomEqAdvanced", false));

    // A second panel built now can know the choice only from the settings.
    const auto next = makePanel();
    EXPECT_TRUE (next->isEqAdvanced (1));
    EXPECT_FALSE (next->isEqAdvanced (0));
    next->showSection (SpacePanel::roomEqSection);
    // One switch serves both EQs, so it has to show the stored choice of whichever section is
    // opened.
    EXPECT_EQ (next->getEqModeSwitch().getSelected(), 0) << "the room EQ keeps its own choice";
    EXPECT_TRUE (next->getEqTone (0).isVisible());
    next->showSection (SpacePanel::eqSection);
    EXPECT_EQ (next->getEqModeSwitch().getSelected(), 1);
}

TEST_F (SpacePanelTest, TheToneViewsMoreBandsLinkSwitchesThatEqToAdvanced)
{
    clickTab (3);
    auto& tone = panel->getEqTone (0);
    // The callback is called directly in place of a click on the link. Calling an empty
    // std::function would throw, hence the assertion.
    ASSERT_TRUE (tone.onShowAdvanced);
    tone.onShowAdvanced();
    EXPECT_TRUE (panel->isEqAdvanced (0));
    EXPECT_EQ (panel->getEqModeSwitch().getSelected(), 1);
    EXPECT_TRUE (panel->getEqBandList (0).isVisible());
    // The link has to store the choice just as the switch does, under the key of the room's EQ.
    EXPECT_TRUE (SettingsFile::instance().getBoolValue ("roomEqAdvanced", false));
}

TEST_F (SpacePanelTest, TheBypassSwitchesTheSectionWithoutTouchingUndo)
{
    struct Case
    {
        int tab;
        const char* name;
        std::function<bool()> isOn;
    };
    // The names are pieces of the tooltips checked below, and isOn reads the scene anew on each
    // call.
    const Case cases[] = {
        { 1, "the transient shaper", [this]
          { return scene().isShaperOn (0); } },
        { 0, "this EQ", [this]
          { return scene().isPartEqOn (0); } },
        { 3, "the reverb EQ", [this]
          { return scene().isRoomEqOn (0); } },
    };
    // Puts one labelled step in the history first, so that a bypass adding a step or changing the
    // label would be noticed.
    model.editParam (0, StemRow::size, 130.0f);
    const auto steps = history().numSteps();
    const auto label = model.undoLabel();
    for (const auto& c : cases)
    {
        clickTab (c.tab);
        // One button serves three sections, so its state and tooltip are right only after the tab
        // has been chosen.
        auto& bypass = panel->getBypassButton();
        EXPECT_TRUE (bypass.getToggleState()) << c.name;
        EXPECT_EQ (bypass.getTooltip(), "Bypass " + juce::String (c.name) + ". Its settings are kept.");
        // Forgets earlier calls, so that markStateChanged below can only come from this click.
        model.clearCalls();

        click (bypass);
        EXPECT_FALSE (c.isOn()) << c.name;
        EXPECT_FALSE (bypass.getToggleState()) << c.name;
        EXPECT_EQ (bypass.getTooltip(), "Turn " + juce::String (c.name) + " back on.");
        // The change makes no undo step, but the state still has to be marked as changed.
        EXPECT_TRUE (model.wasCalled ("markStateChanged")) << model.callsText();
        EXPECT_EQ (history().numSteps(), steps) << c.name;
        EXPECT_EQ (model.undoLabel(), label) << c.name;

        // Turning it back on also leaves every section on for the cases that follow.
        click (bypass);
        EXPECT_TRUE (c.isOn()) << c.name;
    }
}

TEST_F (SpacePanelTest, TheTransientsTabIsMarkedOnlyWhenAnAmountIsAwayFromZero)
{
    // The mark is drawn beside the tab's text: its pixels differ from the unmarked tab's.
    auto& tabs = panel->getSectionTabs();
    // Widened by 10 pixels on each side to take in a mark beside the text, then cut to the tabs so
    // that the area stays inside them.
    const auto area = tabs.tabBounds (1).expanded (10, 0).getIntersection (tabs.getLocalBounds());
    // Counts the pixels brighter than one half. Comparing two counts is enough to see a mark
    // appear, without knowing its exact shape or place.
    const auto pixelsOf = [&tabs, area]
    {
        const auto image = tabs.createComponentSnapshot (area, true, 1.0f);
        juce::int64 sum = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
        return sum;
    };
    // Taken before any amount is set, as the count to compare with.
    const auto unmarked = pixelsOf();

    struct Case
    {
        float attack, sustain;
        bool isMarked;
    };
    // The limit lies between 0.02 and 0.03 on either side of zero: -0.02 leaves the tab unmarked
    // and -0.03 marks it. Either amount alone is enough.
    for (const auto& c : { Case{ 0.01f, -0.02f, false }, Case{ 0.03f, 0.0f, true }, Case{ 0.0f, -0.03f, true } })
    {
        scene().setParam (0, StemRow::tattack, c.attack);
        scene().setParam (0, StemRow::tsustain, c.sustain);
        panel->timerCallback();
        EXPECT_EQ (pixelsOf() != unmarked, c.isMarked) << c.attack << " " << c.sustain;
    }
}

TEST_F (SpacePanelTest, AutomationMovesAStripWithinOneTickWithoutARevisionChange)
{
    auto& size = panel->getRoomStrip (1);
    // Settles the strip first, so that the two pictures differ only through the new value.
    panel->timerCallback();
    const auto before = size.createComponentSnapshot (size.getLocalBounds());
    // Automation moves the scene's value; the revision the panel sees stays put.
    const auto revision = model.revision();
    scene().setParam (0, StemRow::size, 180.0f);
    // Takes back what the write added to the revision. If it went from 7 to 8, the offset drops by
    // 1 and the model reports 7 again, so the panel cannot learn of the change from the revision.
    model.values.revisionOffset -= model.revision() - revision;
    ASSERT_EQ (model.revision(), revision);
    panel->timerCallback();
    const auto after = size.createComponentSnapshot (size.getLocalBounds());
    EXPECT_FLOAT_EQ (size.currentValue(), 180.0f);
    // One differing pixel is enough: the drawn strip has to change, not only the value it reports.
    bool differs = false;
    for (int y = 0; y < before.getHeight() && !differs; ++y)
        for (int x = 0; x < before.getWidth() && !differs; ++x)
            differs = before.getPixelAt (x, y) != after.getPixelAt (x, y);
    EXPECT_TRUE (differs);
}

TEST_F (SpacePanelTest, TheStandardAndStripLayoutsPlaceTheRegions)
{
    // The canvas ends at 28 + 660 = 688 and the dial card starts 16 further on, at 704. The card
    // ends at 860, which leaves the same margin of 28 on the right of the 888.
    EXPECT_EQ (panel->getTailCanvas().getBounds(), juce::Rectangle<int> (28, 128, 660, 200));
    EXPECT_EQ (panel->getDialCardArea(), juce::Rectangle<int> (704, 128, 156, 200));
    EXPECT_EQ (panel->getGroupHeaderArea (0), juce::Rectangle<int> (28, 346, 258, 24));
    EXPECT_EQ (panel->getGroupHeaderArea (1).getX(), 28 + 258 + 28);
    // The 186 are the header's 24, a gap of 4, five strips of 30 and four gaps of 2.
    EXPECT_EQ (panel->getRoomStrip (4).getBottom() - 346, 186) << "five strips of 30, 2 apart, under the header";
    EXPECT_EQ (panel->getTailCanvas().getReadoutLimit(), static_cast<float> (panel->getEqResetButton().getX() - 38));

    // The compact flag is set before the new size, so that the layout for 1600 x 300 is already
    // the strip's.
    panel->setCompact (true);
    panel->setSize (1600, 300);
    // In the strip the controls are placed from the right edge: at a width of 1600 the first group
    // starts at 928.
    EXPECT_EQ (panel->getGroupHeaderArea (0).getX(), 1600 - 672);
    EXPECT_EQ (panel->getGroupHeaderArea (0).getY(), 88);
    EXPECT_EQ (panel->getEqModeSwitch().getBounds(), juce::Rectangle<int> (1600 - 668, 88, 152, 24));
    // The canvas takes what remains on the left: 28 + 868 is 896, less 156 for the dial card and a
    // gap of 16, so it ends at 724.
    EXPECT_EQ (panel->getTailCanvas().getBounds().getRight(), 28 + (1600 - 732) - 156 - 16);
}
} // namespace
} // namespace rev::ui
