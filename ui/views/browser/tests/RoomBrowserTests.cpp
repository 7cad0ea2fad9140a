/*
 * Drives a RoomBrowser over a fake model with key presses, synthetic mouse clicks and direct
 * calls, then checks the scene, the undo history, the room library, the preset store, the layout
 * and painted pixels. The fixture starts each test with empty lists and presets, and its TearDown
 * expects that no edit is left open, so a test that opens the browser must also close it. Error
 * reports are caught in two static lists instead of being passed on. Work that the browser posts
 * for later, such as a search or the end of a rename, shows only after pumpMessages.
 */
#include "ui/views/browser/RoomBrowser.h"

#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/settings/EditorSettings.h"
#include "core/settings/SettingsFile.h"
#include "core/status/Diagnostics.h"
#include "core/words/PartControls.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/library/RoomPack.h"
#include "rooms/presets/RoomPresets.h"
#include "testing/TestFiles.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/look/Palette.h"
#include "ui/shell/testing/FakeModel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace rev::ui
{
namespace
{
/** The error reports handed on, as (code, place), and every engine fault name they carried. */
std::vector<std::pair<int, diag::Where>>& reports()
{
    // The list lives as long as the process and so outlasts a single test, which is why SetUp
    // clears it.
    static std::vector<std::pair<int, diag::Where>> captured;
    return captured;
}

juce::StringArray& reportedFaults()
{
    static juce::StringArray faults;
    return faults;
}

// SetUp installs this as the carrier of error notices. Each report adds one entry to both lists,
// so the same index in both belongs to the same report.
void captureReport (int code, diag::Where where, const juce::String& engineFault)
{
    reports().emplace_back (code, where);
    reportedFaults().add (engineFault);
}

// Runs the message loop for 20 ms, so that messages already posted are delivered before the test
// looks at their effect.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

/** The process's room library over the default pack that the build made (linked into the private
    home's machine-wide data folder), its preset store over an empty folder, empty lists, and a
    browser of 1240 x 818 over a FakeModel with a real scene and history. */
class RoomBrowserTest : public ::testing::Test
{
protected:
    // The order matters: the pack's link, the settings and the preset folder are put in their
    // starting state before the library and the store are taken, and the look is made the default
    // before the browser is built. The browser comes after the services and the model it works
    // with.
    void SetUp() override
    {
        preparePack();
        auto& settings = SettingsFile::instance();
        // The three lists live in the settings, so one test's favourites, recent rooms and imports
        // would otherwise turn up in the next.
        for (const auto* key : { "favoriteIrs", "recentIrs", "importedIrs" })
            settings.removeValue (key);
        roomPresetFolder().deleteRecursively();
        setKeepsReverbSettings (false);
        // A code is reported only once, so without this a test could miss its report because an
        // earlier test had already caused it.
        diag::forgetReportedCodesForTests();
        diag::setErrorNoticeCarrier (captureReport);
        reports().clear();
        reportedFaults().clear();

        library.emplace();
        store.emplace();
        (*store)->rescan();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        browser = std::make_unique<RoomBrowser> (model);
        browser->setSize (1240, 818);
        // The history reads its time from nowMs, which stands still at 10000, so the steps don't
        // depend on how fast the test runs.
        history().setClock ([this]
                            { return nowMs; });
    }

    void TearDown() override
    {
        // Takes things down in the reverse order: the browser goes while the look, the store and
        // the library still exist. The default look is reset because it points at a member of this
        // fixture, which is about to be destroyed.
        browser.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        store.reset();
        library.reset();
        diag::setErrorNoticeCarrier (nullptr);
        // A depth above 0 means that a visit began an edit which neither keeping nor reverting has
        // ended.
        EXPECT_EQ (history().depth(), 0) << "an edit stayed open";
    }

    // Virtual so that a derived fixture can start without a pack. The link is made only where none
    // exists, so later tests in the same home reuse it.
    virtual void preparePack()
    {
        const auto folder = RoomPack::defaultFolder();
        if (!folder.exists())
        {
            ASSERT_TRUE (folder.getParentDirectory().createDirectory());
            ASSERT_TRUE (juce::File (CORVANE_TEST_ROOM_PACK).createSymbolicLink (folder, false));
        }
    }

    Scene& scene() { return *model.scene(); }
    UndoHistory& history() { return *model.history(); }
    RoomLibrary& rooms() { return **library; }

    bool undo()
    {
        // The history hands over the values and the changes of the step, and the model writes them
        // into the scene. A redo in the tests passes the same kind of callback.
        return history().undo ([this] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
                               { model.applyChanges (values, changes); });
    }

    void typeSearch (const juce::String& text)
    {
        // JUCE's text editor posts its change message instead of calling its listeners at once, so
        // the rows follow the new text only after the loop has run.
        browser->searchField().setText (text, true);
        pumpMessages();
    }

    void press (int keyCode)
    {
        // The key goes straight to the browser with the search field as its origin, as if the user
        // were typing there. The helper also expects the browser to use the key; tests of keys it
        // must leave alone call keyPressed themselves.
        EXPECT_TRUE (browser->keyPressed (juce::KeyPress (keyCode), &browser->searchField()));
    }

    juce::StringArray rowIds() const
    {
        juce::StringArray ids;
        for (const auto* row : browser->rows())
            ids.add (row->id);
        return ids;
    }

    juce::String selectedId() const
    {
        // With nothing selected the list gives -1, and the result is an empty id instead of a read
        // outside the rows.
        const auto row = browser->roomList().getSelectedRow();
        return row >= 0 ? browser->rows()[static_cast<size_t> (row)]->id : juce::String();
    }

    /** The area over a row that takes its presses, scrolled into view. */
    juce::Component* rowComponent (int row)
    {
        // A JUCE list keeps components only for the rows in view, so the row has to be scrolled in
        // before its component can be asked for.
        browser->roomList().scrollToEnsureRowIsOnscreen (row);
        return browser->roomList().getComponentForRowNumber (row);
    }

    /** A press and release on a row, at x from its left edge (negative: from its right edge). */
    void clickRow (int row, int x, juce::ModifierKeys mods = {})
    {
        auto* component = rowComponent (row);
        ASSERT_NE (component, nullptr) << "row " << row << " is not on screen";
        testing::SyntheticMouse mouse (*component);
        mouse.mods = mods;
        // In a row 980 wide, x = -20 becomes 980 - 20 = 960, near the right edge where the star
        // is. The height of 20 is the middle of a 40-unit row.
        const auto px = static_cast<float> (x >= 0 ? x : component->getWidth() + x);
        mouse.click ({ px, 20.0f });
    }

    void doubleClickRow (int row, int x)
    {
        auto* component = rowComponent (row);
        ASSERT_NE (component, nullptr);
        testing::SyntheticMouse (*component).doubleClick ({ static_cast<float> (x), 20.0f });
    }

    void clickBrowser (juce::Rectangle<int> area)
    {
        // The press goes to the browser itself, so this suits the areas that it paints and handles
        // directly, such as categories and column headers, and not its child components.
        testing::SyntheticMouse (*browser).click (area.getCentre().toFloat());
    }

    juce::Image snapshot() { return browser->createComponentSnapshot (browser->getLocalBounds(), true, 1.0f); }

    // Categories 0, 1 and 2 are All rooms, Favourites and Recent, and the families follow from 3
    // in the order of familyNames. A family that isn't there gives indexOf -1 and so category 2,
    // which means a misspelt name would quietly test Recent.
    int familyCategory (const juce::String& family) const { return 3 + browser->familyNames().indexOf (family); }

    // The decay of 150 is a value that a test can look for in the scene, to tell that the preset's
    // controls were applied and not only its room.
    RoomPreset savedPreset (const juce::String& name, const juce::String& room)
    {
        RoomPreset preset;
        preset.name = name;
        preset.room = room;
        preset.values = { { StemRow::decay, 150.0f } };
        EXPECT_TRUE ((*store)->save (preset)) << name;
        return preset;
    }

    // Makes a real audio file with the sox command, which has to be installed: 0.8 seconds of
    // stereo noise at 48 kHz and 24 bits, faded out over the last 0.75 seconds so that it dies
    // away like a room.
    juce::File writeImpulseResponse (const juce::String& name)
    {
        const auto file = juce::File (juce::String (temp.path())).getChildFile (name);
        juce::ChildProcess sox;
        auto arguments = juce::StringArray::fromTokens ("sox -n -r 48000 -c 2 -b 24", false);
        // The path is added as one argument, not as tokens, so a space in the temporary folder's
        // name doesn't split it.
        arguments.add (file.getFullPathName());
        arguments.addTokens ("synth 0.8 whitenoise fade q 0 0.8 0.75", false);
        EXPECT_TRUE (sox.start (arguments));
        sox.waitForProcessToFinish (30000);
        EXPECT_EQ (sox.getExitCode(), 0u) << sox.readAllProcessOutput();
        EXPECT_TRUE (file.existsAsFile());
        return file;
    }

    rev::testing::TempDir temp;
    LookAndFeel look;
    // The handles are optional so that SetUp can take them after the pack is ready and TearDown
    // can let them go at a chosen moment. The first star opens the optional and the second reaches
    // the service, as in **library.
    std::optional<SharedServiceHandle<RoomLibrary>> library;
    std::optional<SharedServiceHandle<RoomPresetStore>> store;
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    std::unique_ptr<RoomBrowser> browser;
    double nowMs = 10000.0;
};

juce::Colour pixel (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y);
}

// Compares red, green and blue one by one and ignores alpha. With the default tolerance of 3,
// channels of 100 and 103 are near, while 100 and 104 are not.
bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

/** Whether some pixel of the area is close to the colour. */
bool hasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour wanted, int tolerance = 12)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), wanted, tolerance))
                return true;
    return false;
}
/** Whether the area holds ink of the accent's warm hue over the dark background. */
bool hasWarmInk (const juce::Image& image, juce::Rectangle<int> area)
{
    // A pixel counts when its red is above 64 and more than 48 above its blue: red 120 with blue
    // 71 passes, with blue 72 it doesn't. Grey or white ink can't pass, since its red and blue are
    // equal.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() > 0x40 && c.getRed() > c.getBlue() + 0x30)
                return true;
    return false;
}
} // namespace

//==================================================================================================
TEST_F (RoomBrowserTest, ListsEveryRoomOfTheDefaultPackFindsEachByItsNameAndPlaysIt)
{
    ASSERT_TRUE (rooms().isPackOpen()) << rooms().unavailableReason();
    const auto& entries = rooms().catalogue().entries();
    ASSERT_GT (entries.size(), 100u);

    browser->open (0);
    EXPECT_EQ (browser->count (0), static_cast<int> (entries.size()));
    // Adding up the families and comparing with the whole catalogue shows a room that is missing
    // from its family or counted in two of them, as long as the two mistakes don't cancel out.
    int inFamilies = 0;
    for (int f = 0; f < browser->familyNames().size(); ++f)
        inFamilies += browser->count (3 + f);
    EXPECT_EQ (inFamilies, static_cast<int> (entries.size())) << "every room is in the category of its family";

    for (const auto& entry : entries)
    {
        typeSearch (entry.name);
        // The name may also match other rooms, so the entry is looked up among the rows and isn't
        // expected to be the first.
        const auto row = rowIds().indexOf (entry.id);
        ASSERT_GE (row, 0) << entry.id << " is not found by its name";
        browser->auditionRow (row);
        EXPECT_EQ (scene().roomName (0), entry.id);
        // The rate is filled in by roomIr; starting it at 0 makes sure that the 48000 below really
        // came from the library.
        double rate = 0.0;
        const auto ir = rooms().roomIr (entry.id, rate);
        ASSERT_NE (ir, nullptr) << entry.id;
        EXPECT_EQ (rate, 48000.0);
        // The peak has to be above 0.001, which is 60 dB below full scale.
        EXPECT_GT (ir->getMagnitude (0, ir->getNumSamples()), 0.001f) << entry.id << " is silent";
    }
    EXPECT_GT (scene().param (0, StemRow::roomon), 0.5f) << "picking a room switches the new room on";
    browser->close (false);
}

TEST_F (RoomBrowserTest, TheSearchFiltersEveryCategoryAndTheFavouriteWordsKeepOnlyFavourites)
{
    browser->open (0);
    const auto& entries = rooms().catalogue().entries();
    rooms().setFavorite ("Halls/Piano Hall", true);
    rooms().setFavorite ("Plates/Vocal Plate", true);
    rooms().addRecent ("Halls/Studio Hall");

    struct Case
    {
        const char* query;
        int category; // -1: All rooms
        const char* family;
    };
    // The cases cover one word, two words that must both match, and a word combined with a family.
    // A category of -1 means that the family's name picks the category.
    const Case cases[] = { { "hall", 0, "" }, { "bright plate", 0, "" }, { "hall", -1, "Halls" }, { "short", -1, "Rooms" } };
    for (const auto& c : cases)
    {
        typeSearch (c.query);
        const auto category = c.category >= 0 ? c.category : familyCategory (c.family);
        clickBrowser (browser->categoryBounds (category));
        ASSERT_EQ (browser->category(), category) << c.query;
        const auto words = juce::StringArray::fromTokens (c.query, " ", "");
        int expected = 0;
        for (const auto& entry : entries)
        {
            // Works out the expected count without the browser: the family has to fit, if one is
            // given, and each word has to occur somewhere in the entry's search text. So "bright
            // plate" asks for both words, in any order and not necessarily side by side.
            bool matches = juce::String (c.family).isEmpty() || entry.family == c.family;
            for (const auto& word : words)
                matches = matches && entry.searchText.contains (word);
            expected += matches ? 1 : 0;
        }
        EXPECT_EQ (static_cast<int> (browser->rows().size()), expected) << c.query << " in " << browser->categoryName (category);
        // Guards against a case that passes only because both sides are zero.
        EXPECT_GT (expected, 0) << c.query;
    }

    typeSearch ("fav");
    // The last case left the Rooms family selected, so the test goes back to All rooms, where
    // favourites from several families can show.
    clickBrowser (browser->categoryBounds (0));
    EXPECT_EQ (rowIds(), juce::StringArray ({ "Halls/Piano Hall", "Plates/Vocal Plate" }));
    EXPECT_EQ (browser->count (1), 2);
    EXPECT_EQ (browser->count (familyCategory ("Halls")), 1);
    EXPECT_EQ (browser->count (2), 1) << "Recent ignores the favourite words";

    typeSearch ("zzzz nothing");
    EXPECT_TRUE (browser->rows().empty());
    browser->close (true);
}

TEST_F (RoomBrowserTest, TypingSelectsTheFirstRowWithoutPlayingItAndTheArrowKeysPlayRoomsOneByOne)
{
    scene().setRoomName (1, "Rooms/Drum Room");
    browser->open (1);
    // Calls made while opening are dropped, so the check below sees only what typing caused.
    model.clearCalls();

    // Part 1 already has a room from the Rooms family, and the browser opens on that family.
    ASSERT_EQ (browser->category(), familyCategory ("Rooms"));
    typeSearch ("room");
    ASSERT_GT (browser->rows().size(), 3u);
    EXPECT_EQ (browser->roomList().getSelectedRow(), 0);
    EXPECT_FALSE (model.wasCalled ("setRoom")) << model.callsText();

    // Typing has selected row 0, so the first Down goes to row 1. Each arrow press puts the room
    // of its row into the scene.
    press (juce::KeyPress::downKey);
    EXPECT_EQ (browser->roomList().getSelectedRow(), 1);
    EXPECT_EQ (scene().roomName (1), browser->rows()[1]->id);
    press (juce::KeyPress::downKey);
    EXPECT_EQ (scene().roomName (1), browser->rows()[2]->id);
    press (juce::KeyPress::upKey);
    EXPECT_EQ (scene().roomName (1), browser->rows()[1]->id);

    // A false result means the browser didn't use the key, so it can go on to the component that
    // has the focus. The same holds for Down with Shift.
    EXPECT_FALSE (browser->keyPressed (juce::KeyPress ('a'), &browser->searchField())) << "letters reach the search field";
    EXPECT_FALSE (browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0), nullptr));

    typeSearch ("zzzz");
    EXPECT_FALSE (browser->keyPressed (juce::KeyPress (juce::KeyPress::downKey), nullptr)) << "an empty list leaves the arrows alone";
    browser->close (true);
}

TEST_F (RoomBrowserTest, PageKeysMoveByAPageAndUpWithoutASelectionStartsFromTheEnd)
{
    browser->open (0);
    auto& list = browser->roomList();
    // Part 0 has no room here, so no row is selected at the start, and Up goes to the last row.
    press (juce::KeyPress::upKey);
    EXPECT_EQ (list.getSelectedRow(), static_cast<int> (browser->rows().size()) - 1);

    // Without a selection the row number is -1, so a page of 15 ends on -1 + 15 = 14.
    list.deselectAllRows();
    press (juce::KeyPress::pageDownKey);
    EXPECT_EQ (list.getSelectedRow(), 15 - 1) << "648 units show 16 rows: a page is 15 from before the first";
    // The expected numbers fit the whole rows in view less one: 648 / 40 gives 16 and a page of
    // 15, while 100 / 40 gives 2 and a page of 1. So Page Down goes from 14 to 15, and Page Up
    // back to 14.
    list.setSize (list.getWidth(), 100);
    press (juce::KeyPress::pageDownKey);
    EXPECT_EQ (list.getSelectedRow(), 15) << "100 units: one row";
    press (juce::KeyPress::pageUpKey);
    EXPECT_EQ (list.getSelectedRow(), 14);
    browser->close (true);
}

TEST_F (RoomBrowserTest, ChoosingRoomsAndKeepingOneIsOneRoomChangeStepThatUndoesAndRedoesWhole)
{
    scene().setRoomName (2, "Rooms/Tight Space");
    browser->open (2);
    // The click plays row 3 and the two Down presses play rows 4 and 5. Three rooms are heard, but
    // the whole visit has to end as a single step.
    clickRow (3, 200);
    const auto clicked = browser->rows()[3]->id;
    EXPECT_EQ (scene().roomName (2), clicked);
    press (juce::KeyPress::downKey);
    press (juce::KeyPress::downKey);
    // Read while the browser is still open, so that the scene, Recent and the redo are all
    // compared with the row the user saw selected.
    const auto kept = selectedId();
    press (juce::KeyPress::returnKey);

    EXPECT_FALSE (browser->isVisible());
    EXPECT_EQ (scene().roomName (2), kept);
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (history().step (0).label, "room change");
    EXPECT_EQ (rooms().recents()[0], kept) << "a kept room is recent";

    ASSERT_TRUE (undo());
    // The undo goes back to the room from before the visit, not to one of the rooms played on the
    // way.
    EXPECT_EQ (scene().roomName (2), "Rooms/Tight Space");
    ASSERT_TRUE (history().redo ([this] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
                                 { model.applyChanges (values, changes); }));
    EXPECT_EQ (scene().roomName (2), kept);
}

TEST_F (RoomBrowserTest, EscapeRestoresTheRoomEveryControlButSoloBothEqsAndThePreset)
{
    // Everything set from here to the saved preset is the state before the visit, which Escape has
    // to bring back.
    scene().setRoomName (0, "Plates/Vocal Plate");
    scene().setParam (0, StemRow::decay, 180.0f);
    scene().setParam (0, StemRow::mix, 30.0f);
    auto roomEq = flatEqBands();
    roomEq[0].used = true;
    roomEq[0].gain = 4.0f;
    scene().setEqBands (0, roomEq, EqSet::room);
    scene().setPresetName (0, "Mine");
    savedPreset ("Mine", "Plates/Vocal Plate");

    browser->open (0);
    // The visit changes the room with the keys, and the width, an EQ and solo through the model,
    // so the revert has to cover edits made outside the browser's own list as well.
    press (juce::KeyPress::downKey);
    press (juce::KeyPress::downKey);
    model.editParam (0, StemRow::width, 40.0f);
    model.editEqBands (0, flatEqBands(), 0);
    model.editParam (0, StemRow::solo, 1.0f);
    press (juce::KeyPress::escapeKey);

    EXPECT_EQ (scene().roomName (0), "Plates/Vocal Plate");
    EXPECT_EQ (scene().param (0, StemRow::decay), 180.0f);
    // The width wasn't set before the visit, so 100 is the value that the scene started with.
    EXPECT_EQ (scene().param (0, StemRow::width), 100.0f);
    EXPECT_EQ (scene().param (0, StemRow::mix), 30.0f);
    EXPECT_TRUE (sameEqBands (scene().eqBands (0, EqSet::room), roomEq));
    EXPECT_EQ (scene().presetName (0), "Mine");
    EXPECT_GT (scene().param (0, StemRow::solo), 0.5f) << "solo stays as the user left it";
    // Reverting also takes the open step away, so the user doesn't find an undo that would change
    // nothing.
    EXPECT_EQ (history().numSteps(), 0) << "a visit put back whole leaves nothing to undo (solo is never a step)";
    EXPECT_TRUE (rooms().recents().isEmpty()) << "a reverted visit adds nothing to Recent";
}

TEST_F (RoomBrowserTest, ReturnWithTheOwnRoomOrNoSelectionKeepsWithoutAChange)
{
    scene().setRoomName (3, "Rooms/Guitar Room");
    browser->open (3);
    EXPECT_EQ (browser->category(), familyCategory ("Rooms"));
    EXPECT_EQ (selectedId(), "Rooms/Guitar Room");
    // Cleared after opening, so that a setRoom call found below could only come from Return.
    model.clearCalls();
    press (juce::KeyPress::returnKey);
    EXPECT_FALSE (model.wasCalled ("setRoom")) << model.callsText();
    EXPECT_EQ (history().numSteps(), 0);

    // Part 4 has no room, so nothing is selected, and Return closes the browser without picking
    // one.
    browser->open (4);
    EXPECT_EQ (browser->roomList().getSelectedRow(), -1);
    press (juce::KeyPress::returnKey);
    EXPECT_FALSE (model.wasCalled ("setRoom"));
    EXPECT_FALSE (browser->isVisible());
}

TEST_F (RoomBrowserTest, TheStarKeepsFavouritesAndADoubleClickKeepsTheRoom)
{
    browser->open (0);
    // Selects row 1 first, so the test can tell that a click on the star of row 3 leaves the
    // selection where it was.
    clickRow (1, 200);
    model.clearCalls();
    const auto id = rowIds()[3];
    clickRow (3, -20);
    EXPECT_TRUE (rooms().isFavorite (id));
    EXPECT_FALSE (model.wasCalled ("setRoom")) << "the star plays nothing";
    EXPECT_EQ (browser->roomList().getSelectedRow(), 1) << "nor selects its row";
    EXPECT_EQ (browser->count (1), 1);
    // A second click on the same star takes the favourite away again.
    clickRow (3, -20);
    EXPECT_FALSE (rooms().isFavorite (id));

    doubleClickRow (4, 200);
    EXPECT_FALSE (browser->isVisible());
    EXPECT_EQ (scene().roomName (0), rowIds()[4]);
    // The earlier click on row 1 and the double click belong to the same visit, so together they
    // make one step.
    EXPECT_EQ (history().numSteps(), 1);
}

TEST_F (RoomBrowserTest, ColumnsSortAndTypeReturnsToTheLibraryOrder)
{
    browser->open (0);
    const auto libraryOrder = rowIds();
    const auto& columns = browser->columnHeaders();
    // The headers are, in order, name, type, decay and brightness. A first click sorts by that
    // column, and a second click on the name turns its order round.
    clickBrowser (columns[0].bounds);
    EXPECT_EQ (browser->sortKey(), RoomBrowser::sortByName);
    // Only the first and last rows are compared, which is enough to tell the two directions apart.
    // The names are compared naturally, so numbers in them count by value, and case is ignored.
    EXPECT_LE (browser->rows().front()->name.compareNatural (browser->rows().back()->name, false), 0);
    clickBrowser (columns[0].bounds);
    EXPECT_TRUE (browser->isDescending()) << "twice: Z to A";
    EXPECT_GE (browser->rows().front()->name.compareNatural (browser->rows().back()->name, false), 0);

    // Changing to another column drops the descending order that the name column was left in.
    clickBrowser (columns[2].bounds);
    EXPECT_FALSE (browser->isDescending());
    EXPECT_LE (browser->rows().front()->rt60, browser->rows().back()->rt60);
    clickBrowser (columns[3].bounds);
    EXPECT_GE (browser->rows().front()->brightness, browser->rows().back()->brightness) << "brightest first";

    // Type is clicked twice because, unlike the name, it doesn't turn round: both clicks lead to
    // the library's own order.
    clickBrowser (columns[1].bounds);
    clickBrowser (columns[1].bounds);
    EXPECT_EQ (browser->sortKey(), RoomBrowser::sortByType);
    EXPECT_FALSE (browser->isDescending());
    EXPECT_EQ (rowIds(), libraryOrder);
    browser->close (true);
}

TEST_F (RoomBrowserTest, TheSimilarButtonOrdersByTheCurrentRoomAndImportedLeavesThatOrder)
{
    scene().setRoomName (0, "Halls/Piano Hall");
    browser->open (0);
    testing::SyntheticMouse mouse (*browser);
    mouse.move ({ 5.0f, 5.0f });
    // The rectangle is copied, so the second click lands on the same spot whatever the layout does
    // after the first.
    const auto button = browser->layout().similarButton;
    ASSERT_FALSE (button.isEmpty());
    mouse.click (button.getCentre().toFloat());
    EXPECT_EQ (browser->sortKey(), RoomBrowser::sortBySimilarity);
    EXPECT_EQ (browser->similarityReference(), "Halls/Piano Hall");
    EXPECT_EQ (browser->rows().front()->id, "Halls/Piano Hall") << "the reference comes first";
    mouse.click (button.getCentre().toFloat());
    EXPECT_EQ (browser->sortKey(), RoomBrowser::sortByType);

    // Turns the similarity order on again, so that there is one for the Imported category to
    // leave.
    browser->toggleSimilar();
    clickBrowser (browser->categoryBounds (browser->importedCategory()));
    EXPECT_EQ (browser->sortKey(), RoomBrowser::sortByType);
    mouse.move ({ 5.0f, 5.0f });
    EXPECT_TRUE (browser->layout().similarButton.isEmpty()) << "no similar button in Imported";
    browser->close (true);
}

TEST_F (RoomBrowserTest, RecentListsKeptRoomsMostRecentFirst)
{
    // No row is picked here: closing with true keeps the room that the part already has, and a
    // kept room goes to the front of Recent. The church is kept last and so is listed first.
    for (const auto* id : { "Rooms/Drum Room", "Halls/Church" })
    {
        scene().setRoomName (0, id);
        browser->open (0);
        browser->close (true);
    }
    browser->open (0);
    clickBrowser (browser->categoryBounds (2));
    EXPECT_EQ (rowIds(), juce::StringArray ({ "Halls/Church", "Rooms/Drum Room" }));
    browser->close (false);
}

//==================================================================================================
TEST_F (RoomBrowserTest, UserPresetRowsApplyTheirPresetAndOpenOnThePartsPreset)
{
    savedPreset ("Warm Vocal", "Halls/Piano Hall");
    browser->open (0);
    clickBrowser (browser->categoryBounds (browser->presetsCategory()));
    ASSERT_EQ (rowIds(), juce::StringArray ({ "preset:Warm Vocal" }));
    clickRow (0, 200);
    // One click sets all three: the preset's name, its room, and the decay of 150 that savedPreset
    // stored.
    EXPECT_EQ (scene().presetName (0), "Warm Vocal");
    EXPECT_EQ (scene().roomName (0), "Halls/Piano Hall");
    EXPECT_EQ (scene().param (0, StemRow::decay), 150.0f);
    browser->close (true);

    browser->open (0);
    // The part now has both a preset and a room from Halls; the preset decides which category
    // opens.
    EXPECT_EQ (browser->category(), browser->presetsCategory());
    EXPECT_EQ (selectedId(), "preset:Warm Vocal");
    // The word doesn't occur in the preset's name, so it must be matched by something else that
    // the row is searched by.
    typeSearch ("user");
    EXPECT_EQ (browser->count (browser->presetsCategory()), 1) << "preset rows are found by the word user";
    browser->close (true);
}

TEST_F (RoomBrowserTest, RenamingAPresetRowRenamesItForEveryPartThatNamesIt)
{
    savedPreset ("Warm Vocal", "Halls/Piano Hall");
    savedPreset ("Other", "Rooms/Drum Room");
    // Parts 0 and 4 name the preset, so the rename has to reach a part other than the one the
    // browser is open for. Since part 0 names it, the browser opens on the presets.
    scene().setPresetName (0, "Warm Vocal");
    scene().setPresetName (4, "Warm Vocal");
    scene().setRoomName (0, "Halls/Piano Hall");
    browser->open (0);
    const auto row = rowIds().indexOf ("preset:Warm Vocal");
    ASSERT_GE (row, 0);

    browser->renamePresetRow (row);
    auto* editor = browser->renameEditor();
    ASSERT_NE (editor, nullptr);
    const auto& list = browser->roomList();
    // Repeats the placing done in renamePresetRow with rows of 40. The scrolled distance is left
    // out, because two preset rows fit in the list without scrolling.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (list.getX() + 136, list.getY() + row * 40 + 4,
                                                          juce::jmax (list.getVisibleRowWidth() - 488, 160), 32));
    EXPECT_EQ (editor->getText(), "Warm Vocal");

    // The other preset is called "Other", so the store refuses this name. The same editor has to
    // stay, with a warm outline, so that the user can correct it.
    editor->setText ("other", false);
    browser->finishRename (true);
    EXPECT_EQ (browser->renameEditor(), editor) << "another preset's name ignoring case is refused";
    EXPECT_EQ (editor->findColour (juce::TextEditor::outlineColourId), colour (Palette::warm));

    // The spaces are trimmed away before the store sees the name. What is left differs from the
    // old name only in its capitals, which counts as a change but not as a clash with another
    // preset.
    editor->setText ("  warm vocal ", false);
    browser->finishRename (true);
    // The editor is removed in a posted message, so renameEditor gives null only after the loop
    // has run.
    pumpMessages();
    EXPECT_EQ (browser->renameEditor(), nullptr);
    EXPECT_NE ((*store)->find ("warm vocal"), nullptr) << "its own name in other letters is a rename";
    EXPECT_EQ (scene().presetName (0), "warm vocal");
    EXPECT_EQ (scene().presetName (4), "warm vocal");

    browser->renamePresetRow (rowIds().indexOf ("preset:warm vocal"));
    browser->renameEditor()->setText ("Gone", false);
    // False stands for Escape: the typed text is dropped, and the editor still goes in a posted
    // message.
    browser->finishRename (false);
    pumpMessages();
    EXPECT_EQ (browser->renameEditor(), nullptr);
    EXPECT_EQ ((*store)->find ("Gone"), nullptr) << "Escape keeps the name";

    // Ends the visit by reverting it. The state to put back was noted when the preset still had
    // its old name, so this checks that finishRename updated it too.
    press (juce::KeyPress::escapeKey);
    EXPECT_EQ (scene().presetName (0), "warm vocal") << "a revert restores the renamed preset";
}

TEST_F (RoomBrowserTest, DeletingAPresetMovesItToTheTrashAndClearsItFromEveryPart)
{
    const auto preset = savedPreset ("Shared", "Rooms/Drum Room");
    scene().setPresetName (1, "Shared");
    scene().setPresetName (2, "Shared");
    // The file is noted now, because find gives nothing once the preset has been deleted.
    const auto file = (*store)->find ("Shared")->file;
    browser->open (1);
    browser->deletePreset ("Shared");

    EXPECT_FALSE (file.exists());
    EXPECT_EQ ((*store)->find ("Shared"), nullptr);
    EXPECT_EQ (scene().presetName (1), "");
    EXPECT_EQ (scene().presetName (2), "");
    // Part 1 named the preset, so the browser opened on the presets, and this was the only one.
    EXPECT_TRUE (rowIds().isEmpty());
    browser->close (true);
    // Clearing the name from two parts is one step together with the visit, so a single undo gives
    // part 2 its preset name back.
    ASSERT_EQ (history().numSteps(), 1) << "inside the open room change step";
    ASSERT_TRUE (undo());
    EXPECT_EQ (scene().presetName (2), "Shared");
}

TEST_F (RoomBrowserTest, ARightClickOnAPresetRowOpensItsMenuAndOnARoomRowNone)
{
    savedPreset ("Warm Vocal", "Halls/Piano Hall");
    browser->open (0);
    clickRow (0, 200, juce::ModifierKeys::rightButtonModifier);
    // The call returns whether a menu was open, so it serves as the check and also closes the
    // menu. Here, on a room row, none may have opened.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());

    clickBrowser (browser->categoryBounds (browser->presetsCategory()));
    clickRow (0, 200, juce::ModifierKeys::rightButtonModifier);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // Lets the closed menu finish its callback while the browser is still there.
    pumpMessages();
    browser->close (true);
}

//==================================================================================================
TEST_F (RoomBrowserTest, AnImportedFileIsSelectedPlayedAndKeptOnceAtTheFrontOfImported)
{
    const auto first = writeImpulseResponse ("first.wav");
    const auto second = writeImpulseResponse ("second.wav");
    browser->open (0);
    browser->importChosenFile (first);
    browser->importChosenFile (second);
    // Importing the first file again must move it to the front without listing it twice, so the
    // order is first, second and not first, second, first.
    browser->importChosenFile (first);

    EXPECT_EQ (browser->category(), browser->importedCategory());
    EXPECT_EQ (rowIds().joinIntoString (","), "file:" + first.getFullPathName() + ",file:" + second.getFullPathName());
    EXPECT_EQ (selectedId(), "file:" + first.getFullPathName());
    EXPECT_EQ (scene().roomName (0), "file:" + first.getFullPathName());
    EXPECT_EQ (browser->statusText(), "");

    // Row 1 is the second file. Its star is clicked, and category 1, Favourites, then lists just
    // that file.
    clickRow (1, -20);
    clickBrowser (browser->categoryBounds (1));
    EXPECT_EQ (rowIds().joinIntoString (","), "file:" + second.getFullPathName()) << "a starred file is a favourite";
    browser->close (true);

    // Opens again with the state that the kept visit left: the part's room is an imported file, so
    // its id has to be found among the imported rows.
    browser->open (0);
    EXPECT_EQ (browser->category(), browser->importedCategory()) << "a part with an imported room opens on Imported";
    EXPECT_EQ (selectedId(), "file:" + first.getFullPathName());
    browser->close (true);
}

TEST_F (RoomBrowserTest, AWavAiffOrFlacImpulseResponseLandsInImported)
{
    // sox writes each format from the file's extension.
    for (const auto* name : { "hall.wav", "plate.aiff", "chamber.aif", "cave.flac" })
    {
        SCOPED_TRACE (name);
        // Each format gets its own file name and nothing is removed between the rounds, so the
        // imports add up to the four counted at the end.
        const auto file = writeImpulseResponse (name);
        browser->open (0);
        browser->importChosenFile (file);
        EXPECT_EQ (browser->statusText(), "");
        EXPECT_EQ (browser->category(), browser->importedCategory());
        EXPECT_EQ (selectedId(), "file:" + file.getFullPathName());
        EXPECT_EQ (scene().roomName (0), "file:" + file.getFullPathName());
        EXPECT_TRUE (rooms().importedIds().contains ("file:" + file.getFullPathName()));
        browser->close (true);
    }
    EXPECT_EQ (rooms().importedIds().size(), 4);
    EXPECT_TRUE (reports().empty());
}

TEST_F (RoomBrowserTest, AFileThatIsNotAudioGivesTheCodedSentenceAndAReportAndChangesNothing)
{
    const auto bad = juce::File (juce::String (temp.path())).getChildFile ("broken.wav");
    ASSERT_TRUE (bad.replaceWithText ("RIFF\x10\x00\x00\x00WAVEjunk that is no audio"));
    browser->open (0);
    // Selects a row first, so that the checks after the failed import can show that the selection
    // and the rows stayed as they were.
    clickRow (2, 200);
    const auto rowsBefore = rowIds();

    browser->importChosenFile (bad);
    // The failure's text adds the error code to the sentence that importChosenFile passes in.
    EXPECT_EQ (browser->statusText(), "Couldn't read broken.wav as audio. (error 501)");
    ASSERT_EQ (reports().size(), 1u);
    EXPECT_EQ (reports()[0].first, 501);
    EXPECT_EQ (reports()[0].second, diag::Where::roomBrowser);
    EXPECT_EQ (rowIds(), rowsBefore);
    EXPECT_EQ (browser->roomList().getSelectedRow(), 2);
    EXPECT_TRUE (rooms().importedIds().isEmpty());
    EXPECT_TRUE (hasColour (snapshot(), browser->layout().header.withTrimmedLeft (24).withWidth (200), colour (Palette::warm)))
        << "the header row shows the sentence in warm";

    // An empty File is what a cancelled chooser gives. Neither it nor the folder gets as far as
    // the library, so the number of reports stays at 1.
    browser->importChosenFile (juce::File());
    browser->importChosenFile (juce::File (juce::String (temp.path())));
    EXPECT_EQ (reports().size(), 1u) << "a cancelled chooser or a folder does nothing";
    if (juce::File::getSeparatorChar() == '/')
    {
        // A backslash is an ordinary character of a file name here: the sentence names the whole name.
        const auto slashed = juce::File (juce::String (temp.path())).getChildFile ("old\\take.wav");
        ASSERT_TRUE (slashed.replaceWithText ("not audio"));
        browser->importChosenFile (slashed);
        EXPECT_EQ (browser->statusText(), "Couldn't read old\\take.wav as audio. (error 501)");
    }
    // The status line follows each failure, but the report is made only for the first one with
    // this code, so the count is still 1 after the second broken file.
    EXPECT_EQ (reports().size(), 1u) << "a second failed import is not reported again";
    EXPECT_EQ (reportedFaults().joinIntoString ("|"), "") << "only the code and the place leave the machine";
    browser->close (true);
    // Opening the browser again clears the sentence that the last visit left behind.
    browser->open (0);
    EXPECT_EQ (browser->statusText(), "");
    browser->close (true);
}

//==================================================================================================
TEST_F (RoomBrowserTest, TheTallLayoutAtTheDesignSizePlacesEveryArea)
{
    const auto& areas = browser->layout();
    EXPECT_FALSE (areas.isCompact);
    // The areas join up: the sidebar ends at 24 + 212 = 236, where the list begins, and the list
    // ends at 236 + 980 = 1216, 24 short of the browser's width. From top to bottom, the header
    // runs from 70 to 98, the column headers to 124, and the list from 126 to 774, level with the
    // end of the sidebar.
    EXPECT_EQ (areas.sidebar, juce::Rectangle<int> (24, 70, 212, 704));
    EXPECT_EQ (areas.header, juce::Rectangle<int> (236, 70, 980, 28));
    EXPECT_EQ (areas.columnHeader, juce::Rectangle<int> (236, 98, 980, 26));
    EXPECT_EQ (areas.list, juce::Rectangle<int> (236, 126, 980, 648));
    EXPECT_EQ (areas.footer, juce::Rectangle<int> (24, 780, 1192, 22));
    EXPECT_EQ (browser->closeButton().getBounds(), juce::Rectangle<int> (1183, 19, 32, 32));
    EXPECT_EQ (browser->searchField().getY(), 16);
    EXPECT_EQ (browser->searchField().getHeight(), 38);
    EXPECT_LT (browser->searchField().getRight(), browser->importButton().getX());
    EXPECT_LT (browser->importButton().getRight(), browser->closeButton().getX());

    // The columns on the right are placed from 1216 - 66 = 1150: the type begins at 870, the decay
    // ends at 1078, and the brightness fills 1090 to 1150.
    const auto right = areas.list.getRight() - 66;
    const auto& columns = browser->columnHeaders();
    EXPECT_EQ (columns[0].bounds.getX(), areas.list.getX() + 140);
    EXPECT_EQ (columns[1].bounds.getX(), right - 280);
    EXPECT_EQ (columns[2].bounds.getRight(), right - 72);
    EXPECT_EQ (columns[3].bounds, juce::Rectangle<int> (right - 60, 98, 60, 26));

    EXPECT_EQ (browser->categoryBounds (0), juce::Rectangle<int> (24, 70, 196, 30));
    // Categories are 32 apart. The families begin a further 34 down, so category 3 is at 70 + 96 +
    // 34 = 200, and Imported is set off by 14 more.
    EXPECT_EQ (browser->categoryBounds (3).getY(), 70 + 3 * 32 + 34);
    EXPECT_EQ (browser->categoryBounds (browser->importedCategory()).getY(), 70 + browser->importedCategory() * 32 + 34 + 14);
}

TEST_F (RoomBrowserTest, AShortBrowserShowsTheCategoryGridBesideTheListAndNoFooter)
{
    // At a height of 500 the browser changes to its compact layout, where the categories stand in
    // three columns instead of one.
    browser->setSize (1240, 500);
    const auto& areas = browser->layout();
    EXPECT_TRUE (areas.isCompact);
    EXPECT_TRUE (areas.footer.isEmpty());
    EXPECT_EQ (areas.sidebar, juce::Rectangle<int> (28, 74, 548, 404));
    EXPECT_EQ (areas.list.getX(), 28 + 548);

    const auto familyCount = browser->familyNames().size();
    // Half the families, rounded up, go into the first of their two columns: five would split into
    // three and two. The columns are 180 apart and the cells 172 wide, which leaves a gap of 8.
    const auto perColumn = juce::jmax (1, (familyCount + 1) / 2);
    // Imported is the fourth cell of the first column, at 74 + 28 + 96 = 198.
    EXPECT_EQ (browser->categoryBounds (browser->importedCategory()), juce::Rectangle<int> (28, 74 + 28 + 3 * 32, 172, 30));
    EXPECT_EQ (browser->categoryBounds (3), juce::Rectangle<int> (28 + 180, 74 + 28, 172, 30));
    EXPECT_EQ (browser->categoryBounds (3 + perColumn), juce::Rectangle<int> (28 + 360, 74 + 28, 172, 30));
    EXPECT_EQ (browser->categoryBounds (3 + familyCount - 1).getX(), 28 + 360) << "the families fill two columns";
}

TEST_F (RoomBrowserTest, PaintsTheSelectedCategoryTheCurrentRowTheStarAndTheSortArrow)
{
    scene().setRoomName (0, "Halls/Piano Hall");
    rooms().setFavorite ("Halls/Piano Hall", true);
    browser->open (0);
    const auto image = snapshot();

    EXPECT_TRUE (near (pixel (image, 5, 5), colour (Palette::background), 1));
    const auto expectedLine = colour (Palette::background).overlaidWith (colour (Palette::text, 0x18));
    // The sidebar covers x from 24 to 235, so this is its last column of pixels.
    EXPECT_TRUE (near (pixel (image, 235, 600), expectedLine, 1)) << "the sidebar's edge";
    const auto halls = browser->categoryBounds (familyCategory ("Halls"));
    EXPECT_TRUE (near (pixel (image, halls.getX() + 3, halls.getCentreY()), colour (Palette::accent), 8)) << "the selected category's bar";
    const auto all = browser->categoryBounds (0);
    // All rooms isn't selected, so the same spot in its row has to show the plain background.
    EXPECT_TRUE (near (pixel (image, all.getX() + 3, all.getCentreY()), colour (Palette::background), 1));

    const auto row = browser->roomList().getSelectedRow();
    ASSERT_EQ (selectedId(), "Halls/Piano Hall");
    // The row is painted alone into its own image, so the positions below count from the row's
    // corner and don't depend on where the list has scrolled to. It is painted as not selected, so
    // the accent bar must come from its being the part's current room.
    juce::Image rowImage (juce::Image::ARGB, 980, 40, true);
    {
        juce::Graphics g (rowImage);
        g.fillAll (colour (Palette::background));
        browser->paintListBoxItem (row, g, 980, 40, false);
    }
    EXPECT_TRUE (near (pixel (rowImage, 8, 20), colour (Palette::accent), 8)) << "the current row's bar";
    const int starCentre = 980 - 38; // the star column's 36 units end 20 units inside the row
    EXPECT_TRUE (hasColour (rowImage, { starCentre - 7, 13, 14, 14 }, colour (Palette::accent), 20)) << "a favourite's star";
    EXPECT_TRUE (hasWarmInk (rowImage, { 20, 9, 104, 22 })) << "the room's level shape, in the accent";

    testing::SyntheticMouse (*browser).click (browser->columnHeaders()[2].bounds.getCentre().toFloat());
    const auto sorted = snapshot();
    const auto decay = browser->columnHeaders()[2].bounds;
    // The right 34 units of the header are left out, so the search covers the space before the
    // title and isn't satisfied by the title's own ink.
    EXPECT_TRUE (hasColour (sorted, decay.withWidth (decay.getWidth() - 34), colour (Palette::text), 30)) << "the sort arrow before Decay";
    browser->close (true);
}

TEST_F (RoomBrowserTest, AnEmptySearchShowsItsTitleAndHowManyAllRoomsHold)
{
    browser->open (0);
    // Recent is empty at the start of a test, so a search there finds nothing, although All rooms
    // has matches for the same word.
    clickBrowser (browser->categoryBounds (2));
    typeSearch ("hall");
    const auto list = browser->layout().list;
    // The title and subtitle form a block 48 high in the middle of the list: (648 - 48) / 2 = 300
    // below its top at 126 puts the title at 426 with a height of 22, and the subtitle takes the
    // 26 units below it.
    const juce::Rectangle<int> title (list.getX(), list.getY() + (list.getHeight() - 48) / 2, list.getWidth(), 22);
    EXPECT_TRUE (browser->rows().empty());
    EXPECT_TRUE (hasColour (snapshot(), title, colour (Palette::textSoft), 20)) << "the title";
    EXPECT_TRUE (hasColour (snapshot(), title.translated (0, 22).withHeight (26), colour (Palette::textMuted), 20)) << "the subtitle";
    browser->close (true);
}

//==================================================================================================
TEST_F (RoomBrowserTest, TheTimerRunsEvery100MsOnlyWhileOpenAndItsTickChangesNothing)
{
    EXPECT_FALSE (browser->isTimerRunning());
    browser->open (0);
    EXPECT_TRUE (browser->isTimerRunning());
    EXPECT_EQ (browser->getTimerInterval(), 100);
    model.clearCalls();
    // Even when the model says that something has changed, a tick of the timer may not send an
    // edit back to it.
    model.bumpRevision();
    browser->timerCallback();
    browser->timerCallback();
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
    browser->close (true);
    EXPECT_FALSE (browser->isTimerRunning());
    int closes = 0;
    // Set only after the first close, so the count shows just what the second close does.
    browser->onClose = [&closes]
    { ++closes; };
    browser->close (true);
    EXPECT_EQ (closes, 0) << "closing a hidden browser does nothing";
}

/** The same browser with no room pack installed. */
class RoomBrowserWithoutPack : public RoomBrowserTest
{
protected:
    // Runs in place of making the link and takes an existing one away, so the library starts
    // without rooms. The next test with the usual fixture makes the link again.
    void preparePack() override { RoomPack::defaultFolder().deleteFile(); }
};

TEST_F (RoomBrowserWithoutPack, SaysTheRoomsAreUnavailableAndReportsItOnce)
{
    ASSERT_TRUE (rooms().catalogue().isEmpty());
    browser->open (0);
    const auto list = browser->layout().list;
    const juce::Rectangle<int> title (list.getX(), list.getY() + (list.getHeight() - 48) / 2, list.getWidth(), 22);
    EXPECT_TRUE (hasColour (snapshot(), title, colour (Palette::textSoft), 20));
    // Painting again, changing the category and opening the browser a second time are all chances
    // to report the missing rooms once more, yet only one report may arrive.
    snapshot();
    clickBrowser (browser->categoryBounds (2));
    snapshot();
    browser->close (true);
    browser->open (0);
    snapshot();
    ASSERT_EQ (reports().size(), 1u);
    EXPECT_EQ (reports()[0].first, 504);
    EXPECT_EQ (reports()[0].second, diag::Where::roomBrowser);
    EXPECT_EQ (reportedFaults().joinIntoString ("|"), "");
    browser->close (true);
}
} // namespace rev::ui
