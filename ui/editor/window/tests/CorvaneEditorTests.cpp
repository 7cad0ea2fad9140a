/*
 * Drives an editor built over a fake model through its key handler, its public commands, its
 * content's callbacks and tick(), then checks which panels show, which part is selected, what the
 * undo history holds and which calls the model recorded. Each open() deletes the editor before it
 * together with that editor's model, so references taken earlier are dead and `model` points at
 * the newest one only. Edit ages depend on the fixture's `now`, and timer work is run by calling
 * tick() directly. Two tests build a CorvaneEditor themselves, because they need other services or
 * a second editor beside the first.
 */
#include "ui/editor/window/tests/EditorFixture.h"

#include "testing/TestFiles.h"
#include "testing/TestSupport.h"
#include "ui/editor/content/ContentPanels.h"
#include "ui/panels/header/Header.h"
#include "ui/panels/process/ProcessPanel.h"
#include "ui/panels/room/SpacePanel.h"
#include "ui/panels/settings/SettingsPage.h"
#include "ui/shell/testing/LoggedEvents.h"
#include "ui/views/envelopes/tests/TestSources.h"

namespace rev::testing
{
namespace
{
// The parameter row that the tests edit. They write 120 to it, which has to differ from the row's
// starting value, or an undo would have nothing to show.
constexpr int sizeRow = 6;

// The typed character stays 0 unless given, so a press made from a code and modifiers alone
// carries no text.
juce::KeyPress key (int code, int modifiers = 0, juce::juce_wchar typed = 0)
{
    return juce::KeyPress (code, juce::ModifierKeys (modifiers), typed);
}

// The character serves as key code and as text, so the press matches whichever of the two the
// editor compares.
juce::KeyPress typedKey (juce::juce_wchar c)
{
    return key (static_cast<int> (c), 0, c);
}

/** The scripts a test opens its editor with. */
void applicationWorkflow (ui::FakeModel& m)
{
    // The host passed by these tests keeps its undefined wrapper type, so the application workflow
    // comes from the model's values and not from EditorHost.
    m.values.usesProcessPanel = true;
    m.values.hasTransport = true;
}

// Settings opens first and yet closes first, so Escape follows a fixed order (settings, process,
// export, room browser) and not the order of opening. The ui:: functions open their panels without
// hiding the others, unlike the header and timeline commands, which is how all four can be open
// together.
TEST_F (EditorFixture, EscapeClosesTheTopmostOverlayFirst)
{
    auto& shown = open ({}, applicationWorkflow);
    auto& c = content();
    shown.showSettings();
    c.roomBrowser().open (2);
    ui::openExportPanel (c.exportPanel());
    ui::openProcessPanel (c.processPanel(), true);
    ASSERT_TRUE (c.settingsPage().isVisible());

    const auto escape = key (juce::KeyPress::escapeKey);
    // Escape with a modifier is not the closing key, even while overlays are open.
    EXPECT_FALSE (shown.keyPressed (key (juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier)));
    std::vector<std::array<bool, 4>> seen;
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_TRUE (shown.keyPressed (escape));
        seen.push_back ({ c.settingsPage().isVisible(), c.processPanel().isVisible(), c.exportPanel().isVisible(), c.roomBrowser().isVisible() });
    }
    // One row for each press, in the order settings, process, export, browser. Exactly one flag
    // falls from row to row, so a press never closes two overlays.
    const std::vector<std::array<bool, 4>> expected = {
        { false, true, true, true }, { false, false, true, true }, { false, false, false, true }, { false, false, false, false }
    };
    EXPECT_EQ (seen, expected);
    EXPECT_FALSE (shown.keyPressed (escape)) << "with nothing open the key is not used";
    EXPECT_TRUE (model->wasCalled ("discardUnprocessed")) << "Escape closes the panel as its own Cancel does";
}

TEST_F (EditorFixture, ControlZUndoesAndShiftOrYRedoes)
{
    auto& shown = open ({}, applicationWorkflow);
    auto& scene = *model->scene();
    // Both values are read back from the scene, so the test depends neither on the row's default
    // nor on how 120 is stored.
    const float before = scene.param (0, sizeRow);
    model->editParam (0, sizeRow, 120.0f);
    const float after = scene.param (0, sizeRow);
    ASSERT_NE (before, after);

    struct Case
    {
        const char* what;
        juce::KeyPress press;
        float value;
    };
    // The order matters, as each press starts from the history the one before it left. With one
    // step the position runs 1, 0, 1, 0, 1 and then stays at 1. The last press still returns true,
    // so the shortcut counts as used even when there is nothing to redo.
    const Case cases[] = {
        { "Ctrl+Z undoes", key ('Z', juce::ModifierKeys::ctrlModifier), before },
        { "Ctrl+Shift+Z redoes", key ('Z', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier), after },
        { "Ctrl+z in lower case undoes", key ('z', juce::ModifierKeys::ctrlModifier), before },
        { "Ctrl+Y redoes", key ('Y', juce::ModifierKeys::ctrlModifier), after },
        { "Ctrl+Y with nothing to redo does nothing", key ('y', juce::ModifierKeys::ctrlModifier), after },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (shown.keyPressed (c.press)) << c.what;
        EXPECT_EQ (scene.param (0, sizeRow), c.value) << c.what;
    }
}

TEST_F (EditorFixture, UndoFirstClosesTheRoomBrowserKeepingItsRoomThenUndoesTheNewestStep)
{
    auto& shown = open ({}, applicationWorkflow);
    auto& history = *model->history();
    // The only real change belongs to part 3, while part 1 is selected and has the browser open.
    // The undo must first end the browser's open edit, because undo does nothing while an edit is
    // open. The visit changed no room and leaves no step in front of part 3's edit.
    model->editParam (3, sizeRow, 120.0f);
    shown.selectPart (1);
    content().roomBrowser().open (1);
    ASSERT_GT (history.depth(), 0) << "the browser's visit is open";
    shown.undoRedo (false);
    EXPECT_FALSE (content().roomBrowser().isVisible());
    EXPECT_EQ (history.depth(), 0);
    // The position counts the applied steps, so one below the total means exactly one step was
    // undone.
    EXPECT_EQ (history.position(), history.numSteps() - 1);
    EXPECT_EQ (shown.selectedPart(), 3) << "the newest step concerned part 3";
}

TEST_F (EditorFixture, UndoShowsThePartTheStepConcerned)
{
    auto& shown = open ({}, applicationWorkflow);
    model->editParam (3, sizeRow, 120.0f);
    shown.selectPart (0);
    shown.undoRedo (false);
    EXPECT_EQ (shown.selectedPart(), 3);
    // Another part is picked again so that the redo, too, has to move the selection.
    shown.selectPart (5);
    shown.undoRedo (true);
    EXPECT_EQ (shown.selectedPart(), 3);
}

TEST_F (EditorFixture, UndoWhileAnEditIsOpenDoesNothing)
{
    auto& shown = open();
    model->editParam (0, sizeRow, 120.0f);
    model->beginParamEdit (0, sizeRow);
    shown.undoRedo (false);
    // The one finished step is still applied; an undo would have brought the position to 0.
    EXPECT_EQ (model->history()->position(), 1);
    model->endParamEdit (0, sizeRow);
}

TEST_F (EditorFixture, SpaceStartsAndStopsItsOwnTransportOnly)
{
    auto& standalone = open ({}, applicationWorkflow);
    EXPECT_TRUE (standalone.keyPressed (key (juce::KeyPress::spaceKey, 0, ' ')));
    EXPECT_EQ (model->calls.back(), "setPlaying 1");
    // The playing state is set by hand here. The next press has to ask for the opposite of what
    // the model reports, not of what the last press requested.
    model->values.isPlaying = true;
    standalone.keyPressed (key (juce::KeyPress::spaceKey, 0, ' '));
    EXPECT_EQ (model->calls.back(), "setPlaying 0");

    // This replaces the first editor and its model, so `standalone` is dead from here on and the
    // recorded calls start afresh.
    auto& plugin = open();
    // Returning false marks the key as unused, which leaves the space bar to the host's own
    // transport.
    EXPECT_FALSE (plugin.keyPressed (key (juce::KeyPress::spaceKey, 0, ' ')));
    EXPECT_FALSE (model->wasCalled ("setPlaying"));
}

TEST_F (EditorFixture, DigitsPickThePartInTheApplicationWorkflowOnly)
{
    auto& standalone = open ({}, applicationWorkflow);
    // Digits count from 1 and parts from 0, so '1' picks part 0 and '6' picks part 5. The parts
    // list and the room panel must follow the editor's selection, or they would show different
    // parts.
    for (int digit = 1; digit <= 6; ++digit)
    {
        EXPECT_TRUE (standalone.keyPressed (typedKey (static_cast<juce::juce_wchar> ('0' + digit))));
        EXPECT_EQ (standalone.selectedPart(), digit - 1);
        EXPECT_EQ (content().partsList().selectedPart(), digit - 1);
        EXPECT_EQ (panel<ui::SpacePanel> (content().roomPanel()).getStem(), digit - 1);
    }
    EXPECT_FALSE (standalone.keyPressed (typedKey ('7')));

    // The track's part is 1, so a digit 3 that was wrongly taken would show up as part 2.
    auto& plugin = open ({}, [] (ui::FakeModel& m)
                         { m.values.partKind = 1; });
    EXPECT_FALSE (plugin.keyPressed (typedKey ('3')));
    EXPECT_EQ (plugin.selectedPart(), 1);
}

TEST_F (EditorFixture, FOpensTheRoomBrowserForTheSelectedPartInEveryWorkflow)
{
    // The application run selects part 2 although the track's part is 4, which tells the selected
    // part from the default one. The plug-in run makes no selection and gets the track's part. The
    // two runs also cover both letter cases.
    for (const bool standalone : { true, false })
    {
        auto& shown = open ({}, [standalone] (ui::FakeModel& m)
                            {
                                m.values.usesProcessPanel = standalone;
                                m.values.partKind = 4; });
        if (standalone)
            shown.selectPart (2);
        EXPECT_TRUE (shown.keyPressed (typedKey (standalone ? 'f' : 'F')));
        EXPECT_TRUE (content().roomBrowser().isVisible());
        EXPECT_EQ (content().roomBrowser().part(), standalone ? 2 : 4);
        EXPECT_FALSE (shown.keyPressed (typedKey ('g')));
    }
}

TEST_F (EditorFixture, TheWatchdogClosesAnEditLeftOpenTwoSeconds)
{
    auto& shown = open ({}, applicationWorkflow);
    auto& history = *model->history();
    model->beginParamEdit (0, sizeRow);
    model->setParam (0, sizeRow, 120.0f); // a drag whose mouse-up was lost

    // The edit began at 100000 ms, so it is 1900 ms old here and still under the two seconds. The
    // next step brings it to 2100 ms, after which only a held button or an open browser keeps it
    // alive.
    now += 1900.0;
    shown.tick();
    EXPECT_EQ (history.depth(), 1);

    now += 200.0;
    mouseDown = true;
    shown.tick();
    EXPECT_EQ (history.depth(), 1) << "a button is still held";

    mouseDown = false;
    content().roomBrowser().open (0);
    shown.tick();
    EXPECT_EQ (history.depth(), 2) << "the room browser keeps its own edit open";

    // The clock has not moved since the browser opened, so the edit's age counts from the first
    // beginParamEdit and opening the browser did not restart it. The result is a single step,
    // however many levels were open.
    content().roomBrowser().setVisible (false);
    shown.tick();
    EXPECT_EQ (history.depth(), 0);
    EXPECT_EQ (history.numSteps(), 1);
}

TEST_F (EditorFixture, AutomaticProcessingOpensThePanelForNewAudioInStudioModeOnly)
{
    struct Case
    {
        const char* what;
        int mode;
        bool usesProcessPanel;
        bool panelOpenForNewAudio;
        bool started;
    };
    // Mode 0 is Live and mode 1 is Studio. In Studio usesProcessPanel decides between showing the
    // panel, where the user starts the work, and calling startProcessing directly; no case does
    // both.
    const Case cases[] = {
        { "Live drops the request", 0, true, false, false },
        { "the standalone application opens the panel for the new audio", 1, true, true, false },
        { "a plug-in processes at once", 1, false, false, true },
    };
    for (const auto& c : cases)
    {
        auto& shown = open ({}, [&c] (ui::FakeModel& m)
                            {
                                m.values.mode = c.mode;
                                m.values.usesProcessPanel = c.usesProcessPanel; });
        ui::openProcessPanel (content().processPanel(), false);
        ui::pauseProcessPanel (content().processPanel());
        // The request is raised after the editor has opened, so it is the tick below that finds
        // it. It is cleared in every case, even when dropped, or later ticks would act on it
        // again.
        model->values.autoProcess = true;
        shown.tick();
        SCOPED_TRACE (c.what);
        auto& processPanel = panel<ui::ProcessPanel> (content().processPanel());
        EXPECT_EQ (processPanel.isVisible(), c.panelOpenForNewAudio);
        EXPECT_EQ (processPanel.isOpenedForNewAudio(), c.panelOpenForNewAudio);
        EXPECT_EQ (model->wasCalled ("startProcessing"), c.started);
        EXPECT_FALSE (model->values.autoProcess) << "the request is taken";
    }
}

TEST_F (EditorFixture, OutsideTheApplicationWorkflowShowsTheDefaultPart)
{
    TempDir work;
    auto& shown = open ({}, [] (ui::FakeModel& m)
                        { m.values.partKind = 5; });
    EXPECT_EQ (shown.selectedPart(), 5) << "the track's part before a result";

    // The result holds parts 2 and 4 only, so the default moves from the track's part 5 to the
    // lower of the two. The editor learns of the new result on its next tick.
    model->values.source.result = ui::testing::processedSource (juce::File (work.path()).getChildFile ("a"), 8, 0.5f, 0.1f,
                                                                { { 2, 0.3f, 0.1f }, { 4, 0.2f, 0.1f } });
    shown.tick();
    EXPECT_EQ (shown.selectedPart(), 2) << "the first part the result holds";
    EXPECT_EQ (panel<ui::SpacePanel> (content().roomPanel()).getStem(), 2);
    // The result does hold part 4, but outside the application workflow a request for a part gives
    // way to the default part, and selectPart returns the part really shown.
    EXPECT_EQ (shown.selectPart (4), 2);

    // The result is still there; Live passes over it and goes back to the track's part.
    model->values.mode = 0;
    shown.tick();
    EXPECT_EQ (shown.selectedPart(), 5) << "Live shows the track's part";
}

TEST_F (EditorFixture, LiveModeInTheApplicationWorkflowKeepsTheDefaultPart)
{
    auto& shown = open ({}, [] (ui::FakeModel& m)
                        {
                            applicationWorkflow (m);
                            m.values.mode = 0;
                            m.values.partKind = 3; });
    // In Live the requested number has no effect, in range or not: 1 and -4 both give the track's
    // part 3. Once the mode is Studio the request counts again and 9 is clamped to 5, the last
    // part. No tick is needed between, as selectPart reads the mode at each call.
    EXPECT_EQ (shown.selectPart (1), 3);
    EXPECT_EQ (shown.selectPart (-4), 3);
    model->values.mode = 1;
    EXPECT_EQ (shown.selectPart (9), 5) << "clamped";
}

TEST_F (EditorFixture, AsksForOneAudioFileAndLoadsWhatExists)
{
    TempDir work;
    const auto song = juce::File (work.path()).getChildFile ("song.wav");
    // The text is no playable audio. The editor asks only for an existing file and leaves judging
    // its content to loadFile.
    ASSERT_TRUE (song.replaceWithText ("RIFF"));
    auto& shown = open ({}, applicationWorkflow);
    shown.chooseFile();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].request.title, "Choose a song or a stem");
    EXPECT_EQ (requests[0].request.patterns, "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.caf;*.ogg");
    EXPECT_EQ (requests[0].request.initialLocation, juce::File());
    EXPECT_EQ (requests[0].request.flags, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles);

    requests[0].done (juce::File());             // cancelled
    requests[0].done (juce::File (work.path())); // a folder
    requests[0].done (juce::File (work.path()).getChildFile ("gone.wav"));
    EXPECT_FALSE (model->wasCalled ("loadFile"));
    requests[0].done (song);
    EXPECT_EQ (model->countCalls ("loadFile"), 1);

    content().timeline().onChooseFile();
    EXPECT_EQ (requests.size(), 2u);

    // A chooser may answer after the window has closed, so the callback must notice that its
    // editor is gone and do nothing. `model` died with the editor, so the test can only require
    // that the call returns.
    auto done = requests[0].done;
    editor.reset();
    done (song); // the dialog outlived the editor
}

TEST_F (EditorFixture, TheHeaderAndTimelineCommandsReachTheEditor)
{
    open ({}, applicationWorkflow);
    auto& c = content();
    auto& header = panel<ui::Header> (c.header());
    header.onExport();
    EXPECT_TRUE (c.exportPanel().isVisible());
    // The timeline's command hides other panels before it opens its own, whereas
    // ui::openProcessPanel alone leaves them as they are.
    c.timeline().onProcess();
    EXPECT_FALSE (c.exportPanel().isVisible()) << "opening the process panel hides the export panel";
    EXPECT_TRUE (c.processPanel().isVisible());
    header.onSettings();
    EXPECT_TRUE (c.settingsPage().isVisible());
    EXPECT_FALSE (c.processPanel().isVisible());
    header.onSettings();
    EXPECT_FALSE (c.settingsPage().isVisible()) << "the settings command closes an open page";

    model->editParam (0, sizeRow, 120.0f);
    header.onUndo();
    EXPECT_EQ (model->history()->position(), 0);
    header.onRedo();
    EXPECT_EQ (model->history()->position(), 1);

    auto& room = panel<ui::SpacePanel> (c.roomPanel());
    room.onNameClicked();
    EXPECT_TRUE (c.roomBrowser().isVisible());
    c.roomBrowser().close (true);
    EXPECT_EQ (room.getStem(), 0) << "the browser's close shows the part again";
}

TEST_F (EditorFixture, TakesTheKeysBackWhenAFocusedControlGoesAway)
{
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        GTEST_SKIP() << "needs a display (tools/test.sh runs the tests under Xvfb)";
    auto& shown = open ({}, applicationWorkflow);
    shown.setVisible (true);
    // JUCE gives keyboard focus only to a component showing in a native window, so the editor
    // needs a peer of its own. The window system shows and focuses it asynchronously, hence the
    // message pumping before each check.
    shown.addToDesktop (0);
    ASSERT_TRUE (pumpUntil ([&shown]
                            { return shown.getPeer() != nullptr && shown.isShowing(); }));
    shown.getPeer()->grabFocus();
    ASSERT_TRUE (pumpUntil ([&shown]
                            { return shown.getPeer()->isFocused(); },
                            5000))
        << "the display gives the window the focus";

    // A control with the focus that is disabled, as the export button is while it exports.
    auto& button = panel<ui::Header> (content().header()).child (ui::Header::Child::settings);
    button.grabKeyboardFocus();
    // The argument false asks about the component itself, not its children. It matters again after
    // the tick, where the focus must be on the editor and not on some control inside it.
    ASSERT_TRUE (button.hasKeyboardFocus (false));
    button.setEnabled (false);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);

    shown.tick();
    EXPECT_TRUE (shown.hasKeyboardFocus (false)) << "the editor's keys reach it again";
    shown.removeFromDesktop();
}

TEST_F (EditorFixture, ShowsANewerVersionOnTheTimelineAndTheSettingsPage)
{
    // The checker's cached result is shared by all editors in the process. It is forgotten before
    // the test so that the page is really fetched, and after it so that version 9.5 does not reach
    // later tests.
    UpdateChecker::forgetCachedResult();
    EditorServices services;
    services.pageAddress = "https://updates.invalid/corvane";
    services.fetchPage = [] (updatecheck::CancelToken&)
    { return juce::String ("Current version: 9.5"); };
    // The fixture's open() passes an empty address, which turns the check off, so the editor is
    // built here with an address and a canned page. `model` stays null in this test.
    editor = std::make_unique<CorvaneEditor> (processor, std::make_unique<ui::FakeModel>(), EditorHost{}, std::move (services));
    ASSERT_TRUE (pumpUntil ([this]
                            { return editor->updateChecker().result().has_value(); }));
    auto& notice = content().timeline().updateNotice();
    EXPECT_FALSE (notice.isVisible());
    editor->tick();
    EXPECT_TRUE (notice.isVisible());
    EXPECT_EQ (notice.getButtonText(), "Update available: 9.5");
    const auto& pageNotice = panel<ui::SettingsPage> (content().settingsPage()).updateNotice;
    EXPECT_TRUE (pageNotice.isVisible());
    EXPECT_EQ (pageNotice.getButtonText(), "Update available: 9.5");
    UpdateChecker::forgetCachedResult();
}

TEST_F (EditorFixture, OwnsTheDefaultLookWhileItLives)
{
    juce::LookAndFeel_V4 before;
    juce::LookAndFeel::setDefaultLookAndFeel (&before);
    auto& first = open();
    EXPECT_EQ (&first.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_NE (dynamic_cast<ui::LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    auto* firstLook = &first.getLookAndFeel();

    ui::testing::StubProcessor other;
    auto second = std::make_unique<CorvaneEditor> (other, std::make_unique<ui::FakeModel>(), EditorHost{}, EditorServices{ {}, {}, {}, {}, {} });
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &second->getLookAndFeel());
    // The editors close in the reverse order of opening, and each puts back the default look it
    // found.
    second.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), firstLook) << "the other editor's look again";
    editor.reset();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &before) << "the default from before the first editor";
    // `before` lives on this test's stack, so JUCE gets its built-in default back before it goes.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (EditorFixture, ClosingEndsAnOpenEditAfterItsViewsHaveGone)
{
    // The scene and history live outside the model so that the history can still be read once the
    // editor has deleted the model. Closing finishes the open edit and keeps its change as one
    // step; it is not rolled back.
    Scene scene;
    UndoHistory history;
    open ({}, [&] (ui::FakeModel& m)
          {
              m.useScene (&scene);
              m.useHistory (&history); });
    model->beginParamEdit (0, sizeRow);
    model->setParam (0, sizeRow, 120.0f);
    editor.reset();
    EXPECT_EQ (history.depth(), 0);
    EXPECT_EQ (history.numSteps(), 1);
}

TEST_F (EditorFixture, LogsItsOpeningAndClosing)
{
    // The collector must exist before the editor opens, since the event is logged during
    // construction. Its numbers are the width, the height and the ARA flag, and the flag follows
    // the model's isAra, not the EditorHost.
    ui::testing::LoggedEvents opened (LogCode::editorOpened);
    open();
    EXPECT_EQ (opened.get(), juce::StringArray ("D 0x0701 1240 818 0"));
    {
        ui::testing::LoggedEvents closed (LogCode::editorClosed);
        editor.reset();
        EXPECT_EQ (closed.get(), juce::StringArray ("D 0x0702"));
    }
    ui::testing::LoggedEvents again (LogCode::editorOpened);
    open ({}, [] (ui::FakeModel& m)
          { m.values.isAra = true; });
    EXPECT_EQ (again.get(), juce::StringArray ("D 0x0701 1240 818 1"));
}
} // namespace
} // namespace rev::testing
