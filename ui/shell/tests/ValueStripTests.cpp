/*
 * Drives a ValueStrip with synthetic mouse and key input and checks the values it writes to the
 * scene and the steps it leaves in the history. Positions matter: the bottom band holds the
 * handle, a drag elsewhere moves the value by distance, and a click on the right half opens a text
 * entry. Parts of the entry's closing happen in posted messages, so tests pump the message loop
 * before looking at what is left. Expected values are worked out in the normalised range and
 * converted to the parameter's own units.
 */
#include "core/words/PartControls.h"
#include "ui/shell/controls/StemParamNormalised.h"
#include "ui/shell/controls/ValueStrip.h"
#include "ui/shell/testing/SyntheticMouse.h"
#include "ui/shell/tests/ControlsTestSupport.h"

namespace
{
using namespace rev::ui::testing;
using rev::StemRow;
using rev::ui::stemParamFromNormalised;
using rev::ui::stemParamToNormalised;

/** A strip 300 wide: its track runs from 8 to 292, so the handle of Size at 100 (halfway) sits at
    x 150 and the bottom band from y 24 grabs it. */
struct ValueStripTest : ControlsTest
{
    rev::ui::ValueStrip strip{ &model, StemRow::size, juce::Colour (0xfff0a65e) };
    SyntheticMouse mouse{ strip };

    ValueStripTest() { strip.setSize (300, 40); }

    // Turns a track position from 0 to 1 into the unit the scene stores, so expectations hold
    // whatever the scale's shape.
    float sizeAt (float normalised) const { return stemParamFromNormalised (StemRow::size, normalised); }

    // Runs the message loop for 20 ms so that posted messages are delivered.
    static void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (20); }

    /** The entry hands its Return and Escape to its callbacks by a posted message. */
    void pressKey (int key)
    {
        ASSERT_NE (strip.getEditor(), nullptr);
        strip.getEditor()->keyPressed (juce::KeyPress (key));
        pumpMessages();
    }
};

TEST_F (ValueStripTest, AFreeDragMovesByDistanceOnceItHasGoneThreeUnits)
{
    mouse.press ({ 40, 10 });
    mouse.drag ({ 42, 10 });
    // The distance is measured in both directions from the press: 1 across and 2 down is about
    // 2.24, still short of three.
    mouse.drag ({ 41, 12 });
    EXPECT_FALSE (strip.isEditing());
    EXPECT_TRUE (model.calls.empty()) << model.callsText();

    mouse.drag ({ 43, 10 });
    EXPECT_TRUE (strip.isEditing());
    // The three units spent on reaching the threshold count too: 3 / 300 of the strip's width puts
    // 0.5 at 0.51.
    EXPECT_NEAR (scene.param (0, StemRow::size), sizeAt (0.5f + 3.0f / 300.0f), 1e-3f);
    mouse.drag ({ 70, 10 });
    EXPECT_NEAR (scene.param (0, StemRow::size), sizeAt (0.5f + 30.0f / 300.0f), 1e-3f);
    mouse.release ({ 70, 10 });
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Size change" }));
    EXPECT_EQ (history.depth(), 0);

    mouse.mods = juce::ModifierKeys::shiftModifier;
    mouse.press ({ 40, 10 });
    // Moving up raises the value. With Shift the full range takes 1200 units instead of 300, so 60
    // units add 0.05 to the 0.6 left by the first drag.
    mouse.drag ({ 40, -50 });
    mouse.release ({ 40, -50 });
    EXPECT_NEAR (scene.param (0, StemRow::size), sizeAt (0.6f + 60.0f / 1200.0f), 1e-3f);
    EXPECT_FALSE (strip.isEditorOpen()) << "a drag opens no entry";
}

TEST_F (ValueStripTest, AHandleDragFollowsThePointerAfterHalfAUnit)
{
    EXPECT_TRUE (strip.hitsHandle ({ 150, 36 }));
    // At y 20 the point lies above the band that starts at 24. At x 163 it is in the band but 13
    // units from the handle's centre.
    EXPECT_FALSE (strip.hitsHandle ({ 150, 20 }));
    EXPECT_FALSE (strip.hitsHandle ({ 163, 36 }));

    mouse.press ({ 150, 36 });
    mouse.drag ({ 150.4f, 36 });
    // Stays 0.4 from the press horizontally while moving 6 vertically, which must not start the
    // drag.
    mouse.drag ({ 149.6f, 30 });
    EXPECT_FALSE (strip.isEditing());
    EXPECT_TRUE (model.calls.empty()) << model.callsText();

    mouse.drag ({ 150.5f, 36 });
    EXPECT_TRUE (strip.isEditing());
    mouse.drag ({ 178.4f, 10 });
    // The track is 292 - 8 = 284 long, so 28.4 units are a tenth of it and the handle goes from
    // 0.5 to 0.6.
    EXPECT_NEAR (scene.param (0, StemRow::size), sizeAt (0.5f + 28.4f / 284.0f), 1e-3f) << "only the horizontal distance counts";
    mouse.release ({ 178.4f, 10 });
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Size change" }));
}

TEST_F (ValueStripTest, ShiftInTheMiddleOfAHandleDragContinuesFromTheHandleAtAQuarterSpeed)
{
    mouse.press ({ 150, 36 });
    mouse.drag ({ 178.4f, 36 });
    const auto before = scene.param (0, StemRow::size);
    mouse.mods = juce::ModifierKeys::shiftModifier;
    // The same position again, so the strip sees the changed modifier before the pointer moves on.
    // Measuring the whole drag anew at quarter speed would pull the value back towards 0.525.
    mouse.drag ({ 178.4f, 36 });
    EXPECT_NEAR (scene.param (0, StemRow::size), before, 1e-4f) << "no jump when Shift goes down";
    mouse.drag ({ 206.8f, 36 });
    // Another tenth of the track at quarter speed adds 0.025, giving 0.625.
    EXPECT_NEAR (scene.param (0, StemRow::size), sizeAt (0.6f + 0.25f * 28.4f / 284.0f), 1e-3f);
    mouse.mods = {};
    mouse.drag ({ 206.8f, 36 });
    mouse.drag ({ 235.2f, 36 });
    // With Shift up, the drag continues from 0.625 at full speed, and one more tenth gives 0.725.
    EXPECT_NEAR (scene.param (0, StemRow::size), sizeAt (0.725f), 1e-3f);
    mouse.release ({ 235.2f, 36 });
    EXPECT_EQ (history.numSteps(), 1);
}

TEST_F (ValueStripTest, WheelNotchesAreMergeableStepsOfTheirOwnSize)
{
    struct Case
    {
        bool shift;
        float perNotch;
    };
    const Case cases[] = { { false, 0.08f }, { true, 0.02f } };
    for (int part = 0; part < 2; ++part)
    {
        // Each case turns the wheel on its own part, so both start from 0.5 and the second cannot
        // merge into the first one's step.
        const auto& c = cases[part];
        strip.stem = part;
        mouse.mods = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys();
        const auto before = history.numSteps();
        mouse.wheel (0.0f, 1.0f);
        // A horizontal notch counts like a vertical one. Two notches reach 0.66, or 0.54 with
        // Shift, and end up in a single step.
        mouse.wheel (1.0f, 0.0f);
        EXPECT_NEAR (stemParamToNormalised (StemRow::size, scene.param (part, StemRow::size)), 0.5f + 2.0f * c.perNotch, 1e-4f);
        ASSERT_EQ (history.numSteps(), before + 1);
        EXPECT_TRUE (history.step (before).mergeable);
    }
}

TEST_F (ValueStripTest, ADoubleClickResetsAndDropsAnOpenEntryUncommitted)
{
    // Set directly in the scene, past the history, so the only step recorded later is the reset.
    // The strip is told of the change by refresh().
    scene.setParam (0, StemRow::size, 170.0f);
    strip.refresh();
    strip.showEditor();
    strip.getEditor()->setText ("180");
    mouse.doubleClick ({ 60, 10 });
    EXPECT_FALSE (strip.isEditorOpen());
    // Checked without pumping messages: a double-click removes the entry at once.
    EXPECT_EQ (strip.getEditor(), nullptr);
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::size), 100.0f);
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Size change" }));
}

TEST_F (ValueStripTest, AClickOnASwitchFlipsItAsOneStep)
{
    rev::ui::ValueStrip mute (&model, StemRow::mute, juce::Colour (0xfff0a65e));
    mute.setSize (300, 40);
    SyntheticMouse muteMouse (mute);
    // Both halves flip a switch; on the right half it opens no entry.
    muteMouse.click ({ 280, 10 });
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::mute), 1.0f);
    muteMouse.click ({ 20, 10 });
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::mute), 0.0f);
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Mute on", "Mute off" }));
    EXPECT_FALSE (mute.isEditorOpen());
    muteMouse.wheel (0.0f, 1.0f);
    muteMouse.doubleClick ({ 20, 10 });
    // Two steps come from the single clicks and two from the clicks inside the double-click; the
    // wheel adds none.
    EXPECT_EQ (history.numSteps(), 4) << "the wheel and the double-click leave a switch alone; its two clicks flip it";
}

TEST_F (ValueStripTest, OnlyASingleClickOnTheRightHalfOpensTheEntry)
{
    struct Case
    {
        const char* name;
        juce::Point<float> at;
        bool opens;
    };
    // The right half begins past x 150, so the exact middle opens nothing. The last point is in
    // the right half too, but the handle takes the click.
    const Case cases[] = {
        { "right half", { 200, 10 }, true },
        { "left half", { 100, 10 }, false },
        { "the middle", { 150, 10 }, false },
        { "the handle", { 155, 36 }, false },
    };
    for (const auto& c : cases)
    {
        mouse.click (c.at);
        EXPECT_EQ (strip.isEditorOpen(), c.opens) << c.name;
        // Closes the entry without committing, and the pumping lets anything posted finish, so
        // each case starts without an entry.
        strip.finishEditor (false);
        pumpMessages();
    }
    // Marks the next press as the second of a double-click.
    mouse.clicks = 2;
    mouse.click ({ 200, 10 });
    EXPECT_FALSE (strip.isEditorOpen()) << "the second click of a double-click";
    EXPECT_EQ (history.numSteps(), 0);
}

TEST_F (ValueStripTest, TheEntryShowsTheValueOverTheRightHalf)
{
    mouse.click ({ 200, 10 });
    auto* entry = strip.getEditor();
    ASSERT_NE (entry, nullptr);
    // The right half is 150 wide from x 150. Insets of 2 at the sides and 3 above and below leave
    // 146 by 34 at (152, 3).
    EXPECT_EQ (entry->getBounds(), juce::Rectangle<int> (152, 3, 146, 34));
    EXPECT_EQ (entry->getText(), "100%");
    // All the text is selected, so typing replaces the old value.
    EXPECT_EQ (entry->getHighlightedRegion().getLength(), entry->getText().length());
}

TEST_F (ValueStripTest, EscapeLeavesTheValueAndReturnCommitsTheText)
{
    struct Case
    {
        const char* name;
        const char* typed;
        int key;
        float size;
        int steps;
    };
    // The cases build on each other, and steps is a running total. Escape leaves 100 and no step.
    // Text without a number is committed as well: "abc" moves the size from 150 to 50 and adds a
    // second step.
    const Case cases[] = {
        { "Escape", "180", juce::KeyPress::escapeKey, 100.0f, 0 },
        { "Return", "150", juce::KeyPress::returnKey, 150.0f, 1 },
        { "Return, unreadable", "abc", juce::KeyPress::returnKey, 50.0f, 2 },
    };
    for (const auto& c : cases)
    {
        mouse.click ({ 200, 10 });
        strip.getEditor()->setText (c.typed);
        pressKey (c.key);
        EXPECT_FALSE (strip.isEditorOpen()) << c.name;
        EXPECT_FLOAT_EQ (scene.param (0, StemRow::size), c.size) << c.name;
        EXPECT_EQ (history.numSteps(), c.steps) << c.name;
        // pressKey() has pumped once to deliver the key's callback, which closes the entry. Its
        // deletion is posted separately and may need this further round.
        pumpMessages();
        EXPECT_EQ (strip.getEditor(), nullptr) << c.name << ": the posted message deleted it";
        EXPECT_EQ (strip.getNumChildComponents(), 0) << c.name;
    }
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Size change", "Size change" }));
}

TEST_F (ValueStripTest, MovingTheFocusAwayCommitsTheEntry)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the test command runs the tests under Xvfb)";

    juce::Component window;
    juce::Component elsewhere;
    elsewhere.setWantsKeyboardFocus (true);
    window.setBounds (40, 40, 400, 100);
    strip.setBounds (0, 0, 300, 40);
    elsewhere.setBounds (0, 50, 300, 40);
    window.addAndMakeVisible (strip);
    window.addAndMakeVisible (elsewhere);
    window.addToDesktop (0);
    window.setVisible (true);
    // The window system grants focus in its own time, so the request is repeated, for about two
    // seconds at most.
    for (int i = 0; i < 100 && !window.getPeer()->isFocused(); ++i)
    {
        window.toFront (true);
        pumpMessages();
    }
    ASSERT_TRUE (window.getPeer()->isFocused()) << "the window never got the focus";

    mouse.click ({ 200, 10 });
    ASSERT_NE (strip.getEditor(), nullptr);
    EXPECT_TRUE (strip.getEditor()->hasKeyboardFocus (false));
    strip.getEditor()->setText ("150");
    elsewhere.grabKeyboardFocus();
    // The loss of focus may take a few rounds of messages to reach the entry; the loop gives up
    // after 20.
    for (int i = 0; i < 20 && strip.isEditorOpen(); ++i)
        pumpMessages();
    EXPECT_FALSE (strip.isEditorOpen());
    EXPECT_FLOAT_EQ (scene.param (0, StemRow::size), 150.0f);
    EXPECT_EQ (labels(), std::vector<juce::String> ({ "Size change" }));
    window.removeFromDesktop();
    // The strip belongs to the fixture and outlives this local window, so it is detached before
    // the window goes.
    window.removeAllChildren();
}

TEST (ValueStripWithoutScene, ShowsTheDefaultAndChangesNothing)
{
    rev::ui::FakeModel model;
    // Without a scene there is no value to read or change, so the strip shows the default from the
    // parameter's spec and every gesture below must pass without a call to the model.
    for (const int param : { StemRow::predelay, StemRow::reverse })
    {
        rev::ui::ValueStrip strip (&model, param, juce::Colours::orange);
        strip.setSize (300, 40);
        EXPECT_FLOAT_EQ (strip.currentValue(), rev::partParamSpec (param).defaultValue);
        SyntheticMouse mouse (strip);
        mouse.click ({ 200, 10 });
        // Starts in the bottom band at the left end of the track; the later press at y 10 is a
        // drag outside the band.
        mouse.press ({ 8, 36 });
        mouse.drag ({ 100, 36 });
        mouse.release ({ 100, 36 });
        mouse.press ({ 40, 10 });
        mouse.drag ({ 100, 10 });
        mouse.release ({ 100, 10 });
        mouse.wheel (0.0f, 1.0f);
        mouse.doubleClick ({ 60, 10 });
        EXPECT_FALSE (strip.isEditorOpen());
        EXPECT_FALSE (strip.isEditing());
    }
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
}
} // namespace
