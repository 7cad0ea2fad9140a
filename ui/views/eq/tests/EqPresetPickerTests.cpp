/*
 * Builds preset pickers directly on a given set of bands and checks their rows, size, choices,
 * saving, deletion and keyboard handling. User presets are real files in the preset folder, which
 * is emptied before and after each test and then read again with userEqPresets(true). A picker
 * keeps its own current bands: choosing a preset changes them, and save() writes them under the
 * typed name. Rows mix presets with headers and notes, so row numbers and preset indices differ
 * and are converted with rowOfPreset() or Row::preset. The last test puts a picker in a real
 * call-out box to check who deletes it.
 */
#include "ui/views/eq/EqPresetPicker.h"

#include "core/status/Diagnostics.h"
#include "platform/files/Trash.h"
#include "testing/ScopedFileSizeLimit.h"
#include "ui/shell/look/LookAndFeel.h"
#include "ui/shell/testing/SyntheticMouse.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
using Row = EqPresetPicker::Row;

// Fills the slots from 0 and leaves the rest at their defaults. There is no bounds check, so the
// list must not be longer than EqBands has slots.
EqBands bandsWith (std::initializer_list<EqBand> used)
{
    EqBands bands{};
    size_t i = 0;
    for (const auto& band : used)
        bands[i++] = band;
    return bands;
}

// An EQ that matches no preset, so a picker built on it starts with currentPreset() at -1. The
// gain only tells one test's curve from another's.
EqBands oddBell (float gainDb)
{
    return bandsWith ({ usedEqBand (EqType::bell, 777.0f, gainDb, 1.3f, 24) });
}

// Collects error reports. The carrier is passed as a plain function, so the storage is static; it
// outlives a single test and has to be cleared before use.
struct Carried
{
    static inline std::vector<std::pair<int, diag::Where>> reports;
    static void record (int code, diag::Where where, const juce::String&) { reports.emplace_back (code, where); }
};

/** A picker over the real preset folder of the tests' home, emptied first. */
class EqPresetPickerTest : public ::testing::Test
{
protected:
    EqPresetPickerTest()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&laf);
        // Files in the folder would otherwise carry over from one test to the next. The list is
        // reread afterwards so that it matches the emptied folder.
        for (const auto& file : eqPresetFolder().findChildFiles (juce::File::findFiles, false))
            file.deleteFile();
        userEqPresets (true);
    }

    ~EqPresetPickerTest() override
    {
        // The look and feel is a member and is destroyed after this body, so it must stop being
        // the default first.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        for (const auto& file : eqPresetFolder().findChildFiles (juce::File::findFiles, false))
            file.deleteFile();
        userEqPresets (true);
    }

    static juce::StringArray rowTexts (const EqPresetPicker& picker)
    {
        juce::StringArray texts;
        // Presets appear by name, headers and notes in square brackets, so one string comparison
        // checks kind, text and order. Row::preset is used as an index only for preset rows.
        for (const auto& row : picker.rows())
            texts.add (row.kind == Row::Kind::preset ? picker.presets()[static_cast<size_t> (row.preset)].name : "[" + row.text + "]");
        return texts;
    }

    static juce::Point<float> rowCentre (EqPresetPicker& picker, int row)
    {
        const auto& r = picker.rows()[static_cast<size_t> (row)];
        return { 200.0f, static_cast<float> (r.y + r.height / 2) };
    }

    static juce::Point<float> deleteBoxCentre (EqPresetPicker& picker, int row)
    {
        const auto& r = picker.rows()[static_cast<size_t> (row)];
        // The delete box is centred 22 units in from the right edge of the list. Like rowCentre(),
        // this is in the list's coordinates, for a mouse that targets listForTests().
        return { static_cast<float> (picker.listForTests().getWidth() - 22), static_cast<float> (r.y + r.height / 2) };
    }

    /** Types into the name field; the field reports the change through the message queue. */
    static void type (EqPresetPicker& picker, const juce::String& name)
    {
        picker.nameField().setText (name);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    static void saveAs (EqPresetPicker& picker, const juce::String& name)
    {
        type (picker, name);
        picker.save();
    }

    LookAndFeel laf;
};
} // namespace

TEST_F (EqPresetPickerTest, ListsFlatTheBuiltInCurvesInTheirGroupsAndANoteForNoUserPreset)
{
    // A maximum height of 0 means no limit.
    const EqPresetPicker picker (flatEqBands(), 0);
    const juce::StringArray expected{ "Flat",
                                      "[Clean up]", "Light low cut", "Clean low end", "Keep kick and bass clear", "Clear the mud", juce::String (juce::CharPointer_UTF8 ("Classic 600 Hz\xe2\x80\x93"
                                                                                                                                                                         "10 kHz")),
                                      "Classic, darker",
                                      "[Space and tone]", "Out of the vocal's way", "Soften the esses", "Darker, further back", "Bright and airy",
                                      "[Per part]", "Vocals", "Drums", "Drums, dark", "Bass", "Guitar", "Piano",
                                      "[Character]", "Warm plate", "Old digital", "Vintage dark", "Telephone",
                                      "[Your presets]", "[None yet. Name the EQ below and save it, to load it in any session.]" };
    EXPECT_EQ (rowTexts (picker).joinIntoString ("|"), expected.joinIntoString ("|"));
    EXPECT_EQ (picker.rows().back().height, 40);
    EXPECT_EQ (picker.rows()[1].y, 46);
    EXPECT_EQ (picker.currentPreset(), 0) << "an EQ without bands is Flat";
    EXPECT_EQ (picker.getWidth(), 452);
    // 396 units of list plus 82 for the rest of the picker. The height cases in the next test
    // build on this sum.
    EXPECT_EQ (picker.getHeight(), 396 + 82);
}

TEST_F (EqPresetPickerTest, KeepsItsListWithinTheHeightItIsGiven)
{
    struct Case
    {
        int maxHeight, height;
    };
    // With 300 the list shrinks until the whole fits. With 100 the picker stops at 174, more than
    // it was given: less the 82 units around it, that leaves 92 for the list. A generous 2000
    // changes nothing against no limit.
    for (const auto c : { Case{ 0, 478 }, Case{ 300, 300 }, Case{ 100, 174 }, Case{ 2000, 478 } })
    {
        SCOPED_TRACE (c.maxHeight);
        const EqPresetPicker picker (flatEqBands(), c.maxHeight);
        EXPECT_EQ (picker.getHeight(), c.height);
    }
}

TEST_F (EqPresetPickerTest, AClickAppliesAPresetAndKeepsTheBoxOpenWhileTheMarkMovesToIt)
{
    EqPresetPicker picker (oddBell (4.0f), 0);
    EXPECT_EQ (picker.currentPreset(), -1);
    juce::StringArray chosen;
    picker.onChoose = [&] (const EqPreset& p)
    { chosen.add (p.name); };

    testing::SyntheticMouse mouse (picker.listForTests());
    // Headers take rows too: preset 4 follows Flat, one header and three other presets, so it sits
    // in row 5.
    const int row = picker.rowOfPreset (4);
    mouse.click (rowCentre (picker, row));

    EXPECT_EQ (chosen.joinIntoString (","), picker.presets()[4].name);
    EXPECT_EQ (picker.currentPreset(), 4);
    EXPECT_EQ (picker.pressedRow(), row);
    // The callback here only records the name, so the picker must have taken over the chosen bands
    // by itself.
    EXPECT_TRUE (sameEqBands (picker.currentBands(), picker.presets()[4].bands));

    mouse.click ({ 200.0f, static_cast<float> (picker.rows()[1].y + 10) }); // a group header
    EXPECT_EQ (chosen.size(), 1);
}

TEST_F (EqPresetPickerTest, SavesTheCurrentEqAsAUserPresetAndMarksAndShowsIt)
{
    // The limit of 300 makes the list too short for all its rows, so that showing the saved row
    // requires scrolling.
    EqPresetPicker picker (oddBell (5.5f), 300);
    EXPECT_FALSE (picker.saveButtonForTests().isEnabled());
    // The surrounding spaces are dropped on saving: the preset is listed as "My lift".
    type (picker, "  My lift ");
    EXPECT_TRUE (picker.saveButtonForTests().isEnabled());
    EXPECT_EQ (picker.saveButtonForTests().getButtonText(), "Save");
    EXPECT_EQ (picker.saveButtonForTests().getTooltip(), "Save this EQ as one of your presets");
    picker.save();

    ASSERT_EQ (userEqPresets (false).size(), 1u);
    EXPECT_TRUE (userEqPresets (false)[0].file.isAChildOf (eqPresetFolder()));
    const auto texts = rowTexts (picker);
    EXPECT_EQ (texts[texts.size() - 2], "[Your presets]");
    EXPECT_EQ (texts[texts.size() - 1], "My lift");
    const int current = picker.currentPreset();
    EXPECT_EQ (picker.presets()[static_cast<size_t> (current)].name, "My lift");
    // The field is emptied for the next name, and its placeholder text carries the result of the
    // save.
    EXPECT_EQ (picker.nameField().getText(), "");
    EXPECT_EQ (picker.nameField().getTextToShowWhenEmpty(), "Saved as \"My lift\"");

    const auto& last = picker.rows().back();
    auto& viewport = picker.viewportForTests();
    EXPECT_EQ (viewport.getViewPositionY(), last.y + last.height - viewport.getHeight()) << "the new row sits at the bottom of the view";

    // Painting the whole picker once exercises its drawing code; only the width of the result is
    // checked.
    const juce::Image image = picker.createComponentSnapshot (picker.getLocalBounds());
    EXPECT_EQ (image.getWidth(), 452);
}

TEST_F (EqPresetPickerTest, ReplacesAUserPresetOfTheSameNameInAnotherCase)
{
    EqPresetPicker picker (oddBell (3.0f), 0);
    saveAs (picker, "Lift");
    // Names are matched without regard to case, so this counts as the existing preset and the
    // button changes to Replace. The tooltip and the saved preset take the new spelling.
    type (picker, "lIFT");
    EXPECT_EQ (picker.saveButtonForTests().getButtonText(), "Replace");
    EXPECT_EQ (picker.saveButtonForTests().getTooltip(), "Replace your preset \"lIFT\" with this EQ");

    // Choosing another preset changes the bands to be saved but keeps the typed name. That makes
    // the replacement visible in the contents and not just in the spelling.
    picker.choose (3, false);
    picker.save();
    const auto& users = userEqPresets (false);
    ASSERT_EQ (users.size(), 1u);
    EXPECT_EQ (users[0].name, "lIFT");
    EXPECT_TRUE (sameEq (users[0].bands, picker.presets()[3].bands));
}

TEST_F (EqPresetPickerTest, AFullDiskGivesTheSaveFailureSentenceThroughTheErrorReport)
{
    EqPresetPicker picker (oddBell (2.0f), 0);
    diag::forgetReportedCodesForTests();
    // Reports are static and may hold entries from earlier. Clearing them before the carrier is
    // set makes the count of 1 below refer to this save alone.
    Carried::reports.clear();
    diag::setErrorNoticeCarrier (Carried::record);
    // Created before the limit applies, so that the step that fails is writing the file and not
    // making its folder.
    eqPresetFolder().createDirectory();
    {
        // The limit ends with this block, so the checks that follow run without it.
        const rev::testing::ScopedFileSizeLimit fullDisk (8);
        saveAs (picker, "Will not fit");
    }
    diag::setErrorNoticeCarrier (nullptr);

    const auto sentence = "Couldn't save to " + eqPresetFolder().getFullPathName() + ". (error 502)";
    EXPECT_EQ (picker.nameField().getTextToShowWhenEmpty(), sentence);
    EXPECT_EQ (picker.nameField().getText(), "");
    ASSERT_EQ (Carried::reports.size(), 1u);
    EXPECT_EQ (Carried::reports[0].first, 502);
    EXPECT_EQ (Carried::reports[0].second, diag::Where::eqPresets);
    EXPECT_TRUE (userEqPresets (true).empty()) << "nothing half-written is left as a preset";
    // The folder itself must be empty too, since a leftover that isn't a readable preset wouldn't
    // show in the list above.
    EXPECT_TRUE (eqPresetFolder().findChildFiles (juce::File::findFiles, false).isEmpty());
}

TEST_F (EqPresetPickerTest, TheDeleteBoxMovesAUserPresetToTheTrashAtOnceAndADoubleClickThereChoosesNothing)
{
    EqPresetPicker picker (oddBell (6.0f), 0);
    saveAs (picker, "Doomed");
    saveAs (picker, "Kept");
    // A copy of the file's path, taken while the preset exists, because deleting it removes the
    // entry it came from.
    const auto doomedFile = userEqPresets (false)[0].file;
    ASSERT_TRUE (doomedFile.existsAsFile());

    int choices = 0;
    picker.onChoose = [&] (const EqPreset&)
    { ++choices; };
    auto& list = picker.listForTests();
    testing::SyntheticMouse mouse (list);
    // With two user presets at the end of the list, the second to last is the one to delete.
    const int row = picker.rowOfPreset (picker.presets().size() - 2);
    mouse.move (deleteBoxCentre (picker, row));
    // The first click deletes the preset and the row below moves up under the pointer. The second
    // click then lands on "Kept", which it must neither choose nor delete.
    mouse.doubleClick (deleteBoxCentre (picker, row));

    EXPECT_EQ (choices, 0);
    EXPECT_FALSE (doomedFile.exists());
    const juce::File trash{ juce::String (platform::homeTrashFolder()) };
    // The desktop trash layout keeps the trashed files in a subfolder called "files".
    EXPECT_TRUE (trash.getChildFile ("files").getChildFile (doomedFile.getFileName()).existsAsFile());
    const auto texts = rowTexts (picker);
    EXPECT_FALSE (texts.contains ("Doomed"));
    EXPECT_TRUE (texts.contains ("Kept"));
}

TEST_F (EqPresetPickerTest, ArrowKeysStepOverHeadersChooseAndShowTheGroupHeader)
{
    // A height of 200 keeps the list short, so that the scroll position can be tested further
    // down.
    EqPresetPicker picker (oddBell (1.0f), 200);
    int choices = 0;
    picker.onChoose = [&] (const EqPreset&)
    { ++choices; };

    EXPECT_TRUE (picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_EQ (picker.currentPreset(), 0) << "Down with nothing pressed and no match chooses Flat";
    EXPECT_TRUE (picker.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    // Up on the first preset is consumed but chooses nothing again, which is why the count stays
    // at 1.
    EXPECT_EQ (picker.pressedRow(), 0) << "nothing above Flat";
    EXPECT_EQ (choices, 1);

    // From Flat, six presses walk through the first group and the seventh reaches the second. Its
    // header costs no press.
    for (int i = 0; i < 7; ++i)
        picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (picker.presets()[static_cast<size_t> (picker.currentPreset())].name, "Out of the vocal's way");
    const int firstOfGroup = picker.pressedRow();
    EXPECT_EQ (picker.rows()[static_cast<size_t> (firstOfGroup - 1)].text, "Space and tone");

    auto& viewport = picker.viewportForTests();
    // Scrolls past the group's first row, then steps down and back up onto it. The view must stop
    // 30 units above the row, so that the group's header shows as well.
    viewport.setViewPosition (0, picker.rows()[static_cast<size_t> (firstOfGroup)].y + 100);
    picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    picker.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_EQ (viewport.getViewPositionY(), picker.rows()[static_cast<size_t> (firstOfGroup)].y - 30);

    // Keys the picker doesn't use return false and stay available to other components.
    EXPECT_FALSE (picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_FALSE (picker.keyPressed (juce::KeyPress ('a')));
}

TEST_F (EqPresetPickerTest, TheArrowKeysWalkEveryPresetInListOrderAndNeverAHeaderOrANote)
{
    for (const bool withUserPreset : { false, true })
    {
        if (withUserPreset)
        {
            // Saved through a separate picker that is gone before the tested one is built, so the
            // tested one finds the preset when it makes its rows.
            EqPresetPicker saver (oddBell (1.0f), 0);
            saveAs (saver, "Mine");
        }
        EqPresetPicker picker (oddBell (2.0f), 0); // matches nothing, so the walk starts above Flat
        juce::StringArray expected, walked;
        for (const auto& row : picker.rows())
            if (row.kind == Row::Kind::preset)
                expected.add (picker.presets()[static_cast<size_t> (row.preset)].name);

        // Three presses more than there are presets, to show that the walk stops at the last one
        // instead of wrapping round.
        for (int i = 0; i < expected.size() + 3; ++i)
        {
            picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
            const auto& row = picker.rows()[static_cast<size_t> (picker.pressedRow())];
            ASSERT_EQ (row.kind, Row::Kind::preset) << "step " << i;
            // A name is added only when it differs from the one before, so the extra presses at
            // the end don't lengthen the list.
            if (walked.isEmpty() || walked[walked.size() - 1] != picker.presets()[static_cast<size_t> (row.preset)].name)
                walked.add (picker.presets()[static_cast<size_t> (row.preset)].name);
        }
        EXPECT_EQ (walked.joinIntoString ("|"), expected.joinIntoString ("|")) << "with a user preset: " << withUserPreset;
        EXPECT_EQ (walked[walked.size() - 1], withUserPreset ? "Mine" : "Telephone") << "the last stays";

        picker.keyPressed (juce::KeyPress (juce::KeyPress::upKey));
        EXPECT_EQ (picker.presets()[static_cast<size_t> (picker.rows()[static_cast<size_t> (picker.pressedRow())].preset)].name,
                   withUserPreset ? "Telephone" : "Vintage dark")
            << "up steps back over the user header";
    }
}

TEST_F (EqPresetPickerTest, LivesInACallOutBoxThatAClickKeepsOpenAndADoubleClickCloses)
{
    juce::Component window;
    window.setBounds (0, 0, 900, 700);
    window.addToDesktop (0);
    window.setVisible (true);

    auto owned = std::make_unique<EqPresetPicker> (flatEqBands(), window.getHeight() - 36);
    // Ownership passes to the box below, so the test keeps only a pointer that turns null on
    // deletion. The callback is set before the move for the same reason.
    juce::Component::SafePointer<EqPresetPicker> picker (owned.get());
    juce::StringArray chosen;
    owned->onChoose = [&] (const EqPreset& p)
    { chosen.add (p.name); };
    // The target area is in the window's coordinates because the window is passed as parent. The
    // box appears only once messages are handled.
    juce::CallOutBox::launchAsynchronously (std::move (owned), { 400, 300, 1, 1 }, &window);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_NE (picker.getComponent(), nullptr);
    EXPECT_NE (picker->findParentComponentOfClass<juce::CallOutBox>(), nullptr);

    testing::SyntheticMouse mouse (picker->listForTests());
    mouse.click (rowCentre (*picker, picker->rowOfPreset (2)));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_NE (picker.getComponent(), nullptr) << "a single click keeps the box open";

    mouse.doubleClick (rowCentre (*picker, picker->rowOfPreset (3)));
    // Waits up to 20 rounds of 20 ms and stops as soon as the picker is deleted. The mouse targets
    // the list inside it and must not be used after this point.
    for (int i = 0; i < 20 && picker != nullptr; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (picker.getComponent(), nullptr) << "the box deletes the picker when it closes";
    // Both clicks of the double-click call onChoose, so a handler has to cope with the same preset
    // arriving twice in a row.
    EXPECT_EQ (chosen.joinIntoString (","), "Clean low end,Keep kick and bass clear,Keep kick and bass clear")
        << "the double click's first click applies, its second closes";
}
} // namespace rev::ui
