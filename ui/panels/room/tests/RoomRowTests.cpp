/*
 * Drives the row that shows a part's room, by clicking its buttons and its name, and checks what
 * arrives in the scene, the undo history, the preset store and the settings. A test first gives
 * part 0 a room, either by writing to the scene, which adds no undo step, or through the model. It
 * then runs the panel's timerCallback where a button has to catch up, because the enabled state of
 * the buttons follows that tick and a click on a disabled button fails the test. The row's texts
 * are worked out on request and need no tick.
 */
#include "ui/panels/room/tests/RoomPanelFixture.h"

#include "core/words/PartControls.h"

namespace rev::ui
{
namespace
{
using testing::SyntheticMouse;

// A middle dot with two spaces on each side. It is spelled as UTF-8 bytes and passed through
// CharPointer_UTF8 because juce::String takes a plain char literal as ASCII.
const juce::String dot (juce::CharPointer_UTF8 ("  \xc2\xb7  "));

class RoomRowTest : public testing::RoomPanelFixture
{
protected:
    void SetUp() override
    {
        RoomPanelFixture::SetUp();
        // The tests index the catalogue directly with 0, 1 and 2, so a closed pack or fewer than
        // three rooms has to stop them here.
        ASSERT_TRUE (rooms().isPackOpen()) << rooms().unavailableReason();
        ASSERT_GT (rooms().catalogue().size(), 2);
    }

    // Const, so it goes through the optional itself instead of rooms(). The index is not checked:
    // it must be from 0 to size() - 1.
    const RoomEntry& entry (int index) const { return library.value()->catalogue().entries()[static_cast<size_t> (index)]; }

    // Renders the whole panel into an image that is dropped, which runs the paint code without a
    // window.
    void paintRow() { snapshot(); }

    // The click goes to the panel itself, at the centre of the name area, so the area is in the
    // panel's own coordinates. For a right click the modifiers must be set before the click is
    // sent.
    void clickName (bool right = false)
    {
        SyntheticMouse mouse (*panel);
        if (right)
            mouse.mods = juce::ModifierKeys::rightButtonModifier;
        mouse.click (panel->getNameArea().getCentre().toFloat());
    }

    /** A room with its decay moved, saved as a preset through the save button. */
    juce::String savedPreset()
    {
        // The order matters: Save is enabled only once a setting differs from the room's own, and
        // only after a tick. If the click fails, the returned name is no new preset's, which is
        // why a caller may check it.
        model.chooseRoom (0, entry (1).id);
        model.editParam (0, StemRow::decay, 160.0f);
        panel->timerCallback();
        click (panel->getSaveButton());
        return scene().presetName (0);
    }
};

TEST_F (RoomRowTest, APartWithoutARoomOffersToChooseOne)
{
    // An empty name stands for no room. The revision is bumped so that the following tick finds a
    // change to show.
    scene().setRoomName (0, {});
    model.bumpRevision();
    panel->timerCallback();
    EXPECT_FALSE (panel->getRoomOnButton().getToggleState());
    EXPECT_EQ (panel->getRoomOnButton().getTooltip(), "The new room is off. Click to turn it on.");
    EXPECT_FALSE (panel->getFavoriteButton().isEnabled());
    const auto texts = panel->roomRowTexts();
    EXPECT_EQ (texts.name, "Choose a room");
    EXPECT_EQ (texts.type, "No room chosen");
    EXPECT_EQ (texts.character, "");
}

TEST_F (RoomRowTest, TurningTheRoomOnForAPartWithoutOneChoosesItsRoomAndMixInOneStep)
{
    // Room, mix and switch all start empty or at 0, so each value checked below can only come from
    // the click.
    scene().setRoomName (0, {});
    scene().setParam (0, StemRow::mix, 0.0f);
    scene().setParam (0, StemRow::roomon, 0.0f);
    click (panel->getRoomOnButton());

    EXPECT_EQ (scene().roomName (0), defaultRoomForPart (0).room);
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::mix), 11.0f);
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::roomon), 1.0f);
    // The history was empty before, so one step means that the room, the mix (0 to 11) and the
    // switch (0 to 1) were changed together.
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (history().step (0).label, "turning the room on");
    EXPECT_TRUE (panel->getRoomOnButton().getToggleState());
    EXPECT_EQ (panel->getRoomOnButton().getTooltip(), "The new room is on. Click to turn it off.");

    // A single undo has to take back the room and the mix together.
    ASSERT_TRUE (undo());
    EXPECT_EQ (scene().roomName (0), "");
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::mix), 0.0f);

    model.chooseRoom (0, entry (0).id);
    // The click toggles, so the switch is put at 1 first to make this one turn the room off.
    scene().setParam (0, StemRow::roomon, 1.0f);
    click (panel->getRoomOnButton());
    EXPECT_FLOAT_EQ (scene().param (0, StemRow::roomon), 0.0f);
    EXPECT_EQ (scene().roomName (0), entry (0).id) << "turning off keeps the room";
    EXPECT_EQ (model.undoLabel(), "turning the room off");
}

TEST_F (RoomRowTest, PreviousAndNextStepThroughTheCatalogueAndWrapAround)
{
    const auto n = rooms().catalogue().size();
    // An imported room's id is "file:" and the full path. No such file is made here: the id only
    // has to be one that the catalogue lacks.
    const auto importedId = juce::String ("file:") + juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("x.wav").getFullPathName();
    struct Case
    {
        const char* name;
        juce::String from;
        int direction;
        juce::String to;
    };
    // With 5 rooms, next from index 4 gives 0 and previous from 0 gives 4. An id that is not in
    // the catalogue has no neighbours, so stepping from it lands on the first room, backwards (the
    // imported file) as well as forwards (no room, an unknown name).
    const Case cases[] = {
        { "next from the first", entry (0).id, 1, entry (1).id },
        { "previous from the second", entry (1).id, -1, entry (0).id },
        { "next from the last wraps", entry (n - 1).id, 1, entry (0).id },
        { "previous from the first wraps", entry (0).id, -1, entry (n - 1).id },
        { "previous from an imported file", importedId, -1, entry (0).id },
        { "next from no room", {}, 1, entry (0).id },
        { "an unknown name", "Halls/No Such Hall", 1, entry (0).id },
    };
    for (const auto& c : cases)
    {
        scene().setRoomName (0, c.from);
        // Counted after the starting room is set, so that the one extra step belongs to the click.
        const auto steps = history().numSteps();
        click (c.direction < 0 ? panel->getPreviousRoomButton() : panel->getNextRoomButton());
        EXPECT_EQ (scene().roomName (0), c.to) << c.name;
        EXPECT_EQ (history().numSteps(), steps + 1) << c.name;
    }
}

TEST_F (RoomRowTest, TheFavouriteButtonKeepsTheRoomInTheLibrarysFavouritesWithoutAnUndoStep)
{
    model.chooseRoom (0, entry (2).id);
    panel->timerCallback();
    auto& favourite = panel->getFavoriteButton();
    EXPECT_TRUE (favourite.isEnabled());
    // The fixture removed the stored favourites, so the room starts as none. Icon 5 is shown for
    // that state and icon 6 for a favourite.
    EXPECT_EQ (favourite.icon, 5);
    // Counted after the room is chosen, so only the two favourite clicks are measured.
    const auto steps = history().numSteps();

    click (favourite);
    EXPECT_TRUE (rooms().isFavorite (entry (2).id));
    EXPECT_TRUE (SettingsFile::instance().getValue ("favoriteIrs").contains (entry (2).id));
    EXPECT_EQ (favourite.icon, 6);
    EXPECT_TRUE (favourite.getToggleState());

    click (favourite);
    EXPECT_FALSE (rooms().isFavorite (entry (2).id));
    EXPECT_EQ (favourite.icon, 5);
    EXPECT_EQ (history().numSteps(), steps);
}

TEST_F (RoomRowTest, SaveMakesAPresetOfTheRoomAndItsSettingsAndTheRowShowsIt)
{
    model.chooseRoom (0, entry (1).id);
    panel->timerCallback();
    // A room just chosen still has its own settings, so there is nothing to save, and the tooltip
    // says what to do first.
    EXPECT_FALSE (panel->getSaveButton().isEnabled());
    EXPECT_EQ (panel->getSaveButton().getTooltip(), "Change the reverb, an EQ or the transients first: then they can be saved as a preset");

    model.editParam (0, StemRow::decay, 160.0f);
    panel->timerCallback();
    EXPECT_TRUE (panel->getSaveButton().isEnabled());
    EXPECT_EQ (panel->getSaveButton().getTooltip(), "Save this room and its settings as your own preset (right-click its name to rename it)");

    click (panel->getSaveButton());
    const auto name = scene().presetName (0);
    // The preset takes the room's name with " (User)" added, and the part switches to it at once.
    EXPECT_EQ (name, entry (1).name + " (User)");
    const auto* saved = presets().find (name);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->room, entry (1).id);
    EXPECT_EQ (model.undoLabel(), "preset");
    EXPECT_EQ (panel->roomRowTexts().name, name);

    // Saving made the part equal to its preset, but the button learns of it only on the next tick.
    panel->timerCallback();
    EXPECT_FALSE (panel->getSaveButton().isEnabled()) << "the part is its preset now";
}

TEST_F (RoomRowTest, ARightClickOnAPresetsNameRenamesItInPlace)
{
    const auto old = savedPreset();
    ASSERT_TRUE (old.isNotEmpty());
    paintRow();

    int browserOpened = 0;
    panel->onNameClicked = [&browserOpened]
    { ++browserOpened; };
    // On a preset's name the right click opens the editor and must not reach onNameClicked as
    // well.
    clickName (true);
    auto* editor = panel->getRenameEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (browserOpened, 0);
    EXPECT_GE (editor->getWidth(), 224);
    EXPECT_EQ (editor->getText(), old);
    // The whole old name is selected, so typing replaces it.
    EXPECT_EQ (editor->getHighlightedRegion().getLength(), old.length());

    // Committing trims the text: "  Big Vocal  " is stored as "Big Vocal". The preset moves to
    // that name, so the old one is no longer found.
    editor->setText ("  Big Vocal  ", false);
    panel->finishRename (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (panel->getRenameEditor(), nullptr);
    EXPECT_EQ (scene().presetName (0), "Big Vocal");
    EXPECT_NE (presets().find ("Big Vocal"), nullptr);
    EXPECT_EQ (presets().find (old), nullptr);
    EXPECT_EQ (model.undoLabel(), "preset");

    struct Case
    {
        const char* name;
        juce::String text;
        bool commit;
    };
    // Both ways of ending keep the name: the first does not commit, and in the second the three
    // spaces trim to nothing, which is no name.
    for (const auto& c : { Case{ "Escape", "Other", false }, Case{ "only spaces", "   ", true } })
    {
        clickName (true);
        ASSERT_NE (panel->getRenameEditor(), nullptr) << c.name;
        panel->getRenameEditor()->setText (c.text, false);
        panel->finishRename (c.commit);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        EXPECT_EQ (panel->getRenameEditor(), nullptr) << c.name;
        EXPECT_EQ (scene().presetName (0), "Big Vocal") << c.name;
    }
}

TEST_F (RoomRowTest, AFailedRenameKeepsTheEditorOpenWithAWarmOutline)
{
    const auto old = savedPreset();
    paintRow();
    clickName (true);
    // The preset is removed while its editor is open, so the commit has nothing left to rename and
    // fails.
    ASSERT_TRUE (presets().remove (old)) << "the preset's file went meanwhile";
    panel->getRenameEditor()->setText ("Renamed", false);
    panel->finishRename (true);
    auto* editor = panel->getRenameEditor();
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->findColour (juce::TextEditor::outlineColourId), juce::Colour (0xffe0705e));
    // All 7 characters of the typed name are selected again, so the text is kept and can be
    // replaced at once.
    EXPECT_EQ (editor->getHighlightedRegion().getLength(), juce::String ("Renamed").length());
    panel->finishRename (false);
}

TEST_F (RoomRowTest, ALeftClickOrARightClickOnARoomThatIsNoPresetOpensTheBrowser)
{
    model.chooseRoom (0, entry (0).id);
    paintRow();
    int opened = 0;
    panel->onNameClicked = [&opened]
    { ++opened; };
    // A room straight from the catalogue has no preset name to edit, so both buttons lead to the
    // same callback and the count reaches 2.
    clickName();
    clickName (true);
    EXPECT_EQ (opened, 2);
    EXPECT_EQ (panel->getRenameEditor(), nullptr);
}

TEST_F (RoomRowTest, TheTypeLineNamesThePartInTheStandaloneWorkflow)
{
    model.chooseRoom (0, entry (0).id);
    const auto type = roomTypeName (entry (0).family);
    EXPECT_EQ (panel->roomRowTexts().type, type);
    // Only this flag changes between the two reads, and the part's name goes in front of the type
    // without a tick.
    model.values.usesProcessPanel = true;
    EXPECT_EQ (panel->roomRowTexts().type, "Vocals" + dot + type);
    EXPECT_EQ (panel->roomRowTexts().name, entry (0).name);
}

TEST_F (RoomRowTest, TheCharacterLineShowsTheDecayAndTheToneOfTheBrightness)
{
    struct Case
    {
        float rt60, brightness;
        juce::String text;
    };
    // Below 5000 the tone is dark, from 5000 to 7200 inclusive it is flat, and above that it is
    // bright. A value of 0 leaves its half out and the dot with it, so 2.5 and 0 give just "2.5
    // s". Short decays read in milliseconds: 0.85 becomes "850 ms".
    const Case cases[] = {
        { 0.85f, 4000.0f, "850 ms" + dot + "Dark tone" },
        { 0.0f, 7200.0f, "Flat tone" },
        { 0.0f, 7200.5f, "Bright tone" },
        { 0.0f, 4999.5f, "Dark tone" },
        { 0.0f, 5000.0f, "Flat tone" },
        { 2.5f, 0.0f, "2.5 s" },
        { 0.0f, 0.0f, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (roomCharacterText (c.rt60, c.brightness), c.text) << c.rt60 << " " << c.brightness;
}

TEST_F (RoomRowTest, AMissingImportedFileIsReportedOncePerFileNotOncePerPaint)
{
    // Neither file is created here. The notices are counted from the log through the fixture's
    // hook, starting at 0 for each test.
    const auto gone = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("corvane-gone-room.wav");
    const auto other = gone.getSiblingFile ("corvane-other-gone-room.wav");
    const auto goneId = "file:" + gone.getFullPathName();

    scene().setRoomName (0, goneId);
    // Five paints must log one notice, as the row is painted far more often than its file changes.
    for (int i = 0; i < 5; ++i)
        paintRow();
    EXPECT_EQ (testing::missingFileNotices().load(), 1);
    const auto texts = panel->roomRowTexts();
    EXPECT_EQ (texts.name, "corvane-gone-room");
    EXPECT_EQ (texts.type, "Imported IR");
    EXPECT_EQ (texts.character, "File not found (error 503)");

    // Showing another room in between must not make the panel forget which file it has reported.
    scene().setRoomName (0, entry (0).id);
    paintRow();
    scene().setRoomName (0, goneId);
    paintRow();
    EXPECT_EQ (testing::missingFileNotices().load(), 1) << "the same file again is not reported again";

    scene().setRoomName (0, "file:" + other.getFullPathName());
    paintRow();
    paintRow();
    EXPECT_EQ (testing::missingFileNotices().load(), 2) << "another missing file is";
}
} // namespace
} // namespace rev::ui
