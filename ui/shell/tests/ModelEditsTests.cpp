/*
 * Exercises the editing operations of a model: each one changes the scene through the model's
 * setters and is recorded by the undo history as a single step. The fixture joins a FakeModel,
 * which logs its setter calls as text, with a shared preset store and a clock moved by hand. Most
 * tests prepare the scene directly, which records nothing, run one operation, then check scene,
 * step count, label and call log. Undo runs back through the model's applyChanges(). The later
 * tests cover room presets, the edited state of a room, part names and section switches.
 */
#include "ui/shell/testing/FakeModel.h"

#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/scene/UndoHistory.h"
#include "core/settings/EditorSettings.h"
#include "core/settings/SettingsFile.h"
#include "jobs/StemSource.h"
#include "jobs/tests/StemSourceTestAccess.h"
#include "rooms/presets/RoomPresets.h"
#include "testing/ScopedFileSizeLimit.h"

#include <gtest/gtest.h>

#include <functional>

namespace rev::ui
{
namespace
{
/** A fake model over a real scene and history, the process's preset store over an empty folder of
    the tests' private home, the room setting cleared, and a history clock the test moves. Every
    test ends with no edit open. */
class ModelEdits : public ::testing::Test
{
protected:
    // The folder is emptied before the rescan so that the store, which is shared by the process,
    // forgets presets saved by an earlier test. The setting is cleared because it too outlives a
    // single test.
    void SetUp() override
    {
        roomPresetFolder().deleteRecursively();
        store->rescan();
        setKeepsReverbSettings (false);
        // The history reads the time through this fixture, so a test controls merging by changing
        // nowMs and never has to wait.
        history().setClock ([this]
                            { return nowMs; });
    }

    // Edits nest, so a begin without its matching end would leave the depth above 0 and hold back
    // the step. Checking here covers every test of the fixture.
    void TearDown() override { EXPECT_EQ (history().depth(), 0) << "an edit stayed open"; }

    // Both accessors dereference without a check, which relies on the model being built with a
    // scene and a history.
    Scene& scene() { return *model.scene(); }
    UndoHistory& history() { return *model.history(); }

    // The history supplies the earlier values and the list of changes; the model puts them back
    // through its own setters, so an undo shows up in the call log like an edit.
    bool undo()
    {
        return history().undo ([this] (const SceneSnapshot& values, const UndoHistory::Changes& changes)
                               { model.applyChanges (values, changes); });
    }

    /** A user preset saved through the store. */
    RoomPreset savedPreset (const juce::String& name, const juce::String& room, std::vector<RoomPresetValue> values)
    {
        RoomPreset preset;
        preset.name = name;
        preset.room = room;
        preset.values = std::move (values);
        // A failed save is reported but does not stop the test, and the preset is returned either
        // way.
        EXPECT_TRUE (store->save (preset)) << name;
        return preset;
    }

    // A handle on the store the model uses too, so a preset saved here can be chosen through the
    // model.
    const SharedServiceHandle<RoomPresetStore> store;
    FakeModel model{ FakeModel::Backing::sceneAndHistory };
    // In milliseconds. It moves only when a test adds to it, so edits made without that share the
    // same instant.
    double nowMs = 10000.0;
};

// A result for the single-track checks. Only the processed and single flags matter to them; the
// length just keeps it from being empty.
std::shared_ptr<const StemSource> result (bool processed, bool single)
{
    auto source = std::make_shared<StemSource>();
    auto& contents = StemSourceTestAccess::contents (*source);
    contents.processed = processed;
    contents.single = single;
    contents.length = 44100;
    return source;
}

/** One band in the first slot, where a preset file's bands come back. */
EqBands withBand (EqBand band)
{
    auto bands = flatEqBands();
    bands[0] = band;
    return bands;
}
} // namespace

//==================================================================================================
TEST_F (ModelEdits, OneCallEditsAreOneStepNamedByTheHistoryAndWrapTheHostGesture)
{
    struct Case
    {
        const char* label;
        std::function<void (FakeModel&)> edit;
        const char* stepLabel;
    };
    // The labels are made by the history from what changed, as no case passes one. A control is
    // named by its row, a switch by its new state, and both EQ bands and preset names have wording
    // of their own.
    const Case cases[] = {
        { "a control", [] (FakeModel& m)
          { m.editParam (0, StemRow::size, 120.0f); },
          "Size change" },
        { "a switch", [] (FakeModel& m)
          { m.editParam (1, StemRow::mute, 1.0f); },
          "Mute on" },
        { "the room switch", [] (FakeModel& m)
          { m.editParam (2, StemRow::roomon, 0.0f); },
          "turning the room off" },
        { "an EQ", [] (FakeModel& m)
          { m.editEqBands (3, withBand (usedEqBand (EqType::bell, 500.0f, 3.0f, 1.0f, 24)), 1); },
          "EQ change" },
        { "a preset name", [] (FakeModel& m)
          { m.editPreset (4, "Mine"); },
          "room change" },
    };
    for (const auto& c : cases)
    {
        // The cases share one history, so each is measured against the count before it: exactly
        // one step more, and no level left open.
        const int before = history().numSteps();
        c.edit (model);
        EXPECT_EQ (history().depth(), 0) << c.label;
        ASSERT_EQ (history().numSteps(), before + 1) << c.label;
        EXPECT_EQ (model.undoLabel(), c.stepLabel) << c.label;
    }

    // The log shows the part and then the row, here part 5 and row 7 for decay. The value has to
    // arrive between the begin and the end of the host gesture.
    model.clearCalls();
    model.editParam (5, StemRow::decay, 150.0f);
    const std::vector<juce::String> expected{ "beginParamGesture 5 7", "setParam 5 7 150", "endParamGesture 5 7" };
    EXPECT_EQ (model.calls, expected) << model.callsText();
}

TEST_F (ModelEdits, NestedEditsRecordOnceUnderTheOutermostLabel)
{
    model.beginEdit ("Mute all", false);
    for (int part = 0; part < Scene::kParts; ++part)
    {
        // A second level inside the outer edit, with editParam() opening its own inside that.
        // Neither this label nor the mergeable flag may reach the recorded step.
        model.beginEdit ("ignored", true);
        model.editParam (part, StemRow::mute, 1.0f);
        model.endEdit();
    }
    // All parts are muted by now, yet nothing is recorded: the step is made when the depth returns
    // to 0, which only the last endEdit() does.
    EXPECT_EQ (history().depth(), 1);
    EXPECT_EQ (history().numSteps(), 0);
    EXPECT_TRUE (model.undoLabel().isEmpty());
    model.endEdit();

    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "Mute all");
    EXPECT_FALSE (history().step (0).mergeable);
}

TEST_F (ModelEdits, UndoAndRedoLabelsAreEmptyWhileAnEditIsOpen)
{
    model.editParam (0, StemRow::size, 120.0f);
    model.editParam (0, StemRow::decay, 150.0f);
    // Two steps with one undone leave something on each side, so both labels have text before the
    // next edit opens.
    ASSERT_TRUE (undo());
    EXPECT_EQ (model.undoLabel(), "Size change");
    EXPECT_EQ (model.redoLabel(), "Decay change");

    // An open edit hides both labels even though it has changed nothing yet. Ending it unchanged
    // adds no step, so the earlier undo label returns.
    model.beginParamEdit (0, StemRow::width);
    EXPECT_TRUE (model.undoLabel().isEmpty());
    EXPECT_TRUE (model.redoLabel().isEmpty());
    model.endParamEdit (0, StemRow::width);
    EXPECT_EQ (model.undoLabel(), "Size change") << "the drag changed nothing, so no step and the redo stays";

    // A model built without a backing has no history and must answer with empty labels.
    FakeModel unrecorded;
    EXPECT_TRUE (unrecorded.undoLabel().isEmpty());
    EXPECT_TRUE (unrecorded.redoLabel().isEmpty());
}

TEST_F (ModelEdits, WheelStepsInQuickSuccessionMergeIntoOneStep)
{
    // The edits fall at 10000, 10300 and 10600 ms. Each comes 300 ms after the one before, which
    // is close enough to join the same step.
    for (const float size : { 101.0f, 102.0f, 103.0f })
    {
        model.editParamMerged (0, StemRow::size, size);
        nowMs += 300.0;
    }
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "Size change");

    // The loop left the clock at 10900, so this edit comes at 11800, 1200 ms after the last one,
    // and starts step 2.
    nowMs += 900.0;
    model.editParamMerged (0, StemRow::size, 104.0f);
    EXPECT_EQ (history().numSteps(), 2) << "a pause starts a new step";

    // Both edits share one instant and one control, and would merge if time alone decided.
    // editParam() makes them separate steps, 2 + 2 = 4.
    model.editParam (0, StemRow::size, 105.0f);
    model.editParam (0, StemRow::size, 106.0f);
    EXPECT_EQ (history().numSteps(), 4) << "clicks and drags never merge";

    // Four undos walk back through 105, 104 and 103 to the default of 100, which shows that the
    // merged step kept the value from before its first edit.
    ASSERT_TRUE (undo());
    ASSERT_TRUE (undo());
    ASSERT_TRUE (undo());
    ASSERT_TRUE (undo());
    EXPECT_EQ (scene().param (0, StemRow::size), 100.0f);
}

TEST_F (ModelEdits, WithoutAHistoryTheEditsStillSetButRecordNothing)
{
    // This model has a scene but no history, so the edit operations have to skip the recording and
    // still reach the setters.
    FakeModel bare (FakeModel::Backing::scene);
    bare.editParam (0, StemRow::size, 130.0f);
    EXPECT_EQ (bare.scene()->param (0, StemRow::size), 130.0f);
    bare.chooseRoom (1, "Rooms/Drum Room");
    EXPECT_EQ (bare.scene()->roomName (1), "Rooms/Drum Room");
    bare.resetReverbControls (0);
    EXPECT_EQ (bare.scene()->param (0, StemRow::size), 100.0f);
    // Ending all edits must also be harmless when there is no history to close.
    bare.endAllEdits();

    // Without a scene, choosing a room still calls the setter, while the operations that need the
    // part's values answer false or an empty name.
    FakeModel empty;
    empty.chooseRoom (2, "Halls/Studio Hall");
    EXPECT_TRUE (empty.wasCalled ("setRoom 2 Halls/Studio Hall")) << "the model itself ignores it without a scene";
    EXPECT_FALSE (empty.roomEdited (2));
    EXPECT_TRUE (empty.saveRoomPreset (2).isEmpty());
    EXPECT_FALSE (empty.renameRoomPreset (2, "x"));
}

TEST_F (ModelEdits, EndAllEditsClosesEveryOpenLevelAsOneStep)
{
    // Three levels of different kinds are left open: a labelled edit, a parameter edit and an
    // unlabelled edit. The step takes its label from the outermost one.
    model.beginEdit ("Solo all", false);
    model.beginParamEdit (0, StemRow::level);
    model.setParam (0, StemRow::level, -6.0f);
    model.beginEdit ({}, false);
    EXPECT_EQ (history().depth(), 3);

    model.endAllEdits();
    EXPECT_EQ (history().depth(), 0);
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "Solo all");
}

TEST_F (ModelEdits, ApplyChangesPutsEveryKindOfChangeBackThroughTheSetters)
{
    // Written straight into the scene, so these values are the starting state and not a step to
    // undo.
    scene().setRoomName (2, "Rooms/Tight Space");
    scene().setPresetName (2, "Bass (User)");
    const auto bands = withBand (usedEqBand (EqType::lowShelf, 120.0f, 4.0f, 0.7f, 12, EqRole::low));

    // The plain setters record nothing by themselves; the surrounding edit is what gathers a room,
    // a preset name, both EQ sets and a control into one step.
    model.beginEdit ("changes", false);
    model.setRoom (2, "Halls/Piano Hall");
    model.setPreset (2, {});
    model.setEqBands (2, bands, 0);
    model.setEqBands (2, bands, 1);
    model.setParam (2, StemRow::predelay, 40.0f);
    model.endEdit();
    // Cleared so that the counts below cover only the calls made by the undo.
    model.clearCalls();

    ASSERT_TRUE (undo());
    EXPECT_EQ (scene().roomName (2), "Rooms/Tight Space");
    EXPECT_EQ (scene().presetName (2), "Bass (User)");
    EXPECT_TRUE (sameEqBands (scene().eqBands (2, EqSet::room), flatEqBands()));
    EXPECT_TRUE (sameEqBands (scene().eqBands (2, EqSet::part), flatEqBands()));
    EXPECT_EQ (scene().param (2, StemRow::predelay), 0.0f);
    // Row 5 is the pre-delay. Putting a control back is wrapped in one host gesture too, just as
    // when it was first edited.
    EXPECT_EQ (model.countCalls ("beginParamGesture 2 5"), 1) << model.callsText();
    EXPECT_EQ (model.countCalls ("endParamGesture 2 5"), 1);
    EXPECT_TRUE (model.wasCalled ("setEqBands 2 0"));
    EXPECT_TRUE (model.wasCalled ("setEqBands 2 1"));
}

//==================================================================================================
TEST_F (ModelEdits, ChoosingANewRoomIsOneStepThatResetsTheReverbAndLeavesThePreset)
{
    scene().setRoomName (0, "Plates/Vocal Plate");
    scene().setPresetName (0, "Plate (User)");
    scene().setParam (0, StemRow::mix, 25.0f);
    scene().setParam (0, StemRow::decay, 180.0f);
    scene().setParam (0, StemRow::width, 40.0f);
    scene().setParam (0, StemRow::level, -3.0f);

    // Moving to a different room clears the preset name, so the part no longer follows a preset,
    // and sets decay and width back to 100. Mix and level are not among the values reset.
    model.chooseRoom (0, "Halls/Studio Hall");

    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "room change");
    EXPECT_EQ (scene().roomName (0), "Halls/Studio Hall");
    EXPECT_TRUE (scene().presetName (0).isEmpty());
    EXPECT_EQ (scene().param (0, StemRow::decay), 100.0f);
    EXPECT_EQ (scene().param (0, StemRow::width), 100.0f);
    EXPECT_EQ (scene().param (0, StemRow::mix), 25.0f) << "a mix above 0 stays";
    EXPECT_EQ (scene().param (0, StemRow::level), -3.0f);

    // One undo restores the room, the preset name and the controls together, since all of them
    // belong to the same step.
    ASSERT_TRUE (undo());
    EXPECT_EQ (scene().roomName (0), "Plates/Vocal Plate");
    EXPECT_EQ (scene().presetName (0), "Plate (User)");
    EXPECT_EQ (scene().param (0, StemRow::decay), 180.0f);
    EXPECT_EQ (scene().param (0, StemRow::width), 40.0f);
}

TEST_F (ModelEdits, ChoosingARoomFollowsTheKeepReverbSetting)
{
    struct Case
    {
        const char* label;
        const char* storedText; // what the settings file holds; null: the key is missing
        float decayAfter;
    };
    // The text is written to the settings file directly, so the case covers how a stored value is
    // read: a missing key counts as off, and only the last case keeps the decay at 180.
    const Case cases[] = {
        { "unset", nullptr, 100.0f },
        { "false", "0", 100.0f },
        { "true", "1", 180.0f },
    };
    for (const auto& c : cases)
    {
        auto& settings = SettingsFile::instance();
        if (c.storedText == nullptr)
            settings.removeValue ("keepReverbSettings");
        else
            settings.setValue ("keepReverbSettings", c.storedText);

        // The room has to be set again on each pass. The pass before left the part in
        // "Ambience/Small", and choosing the room a part already has would not reset anything.
        scene().setRoomName (1, "Rooms/Drum Room");
        scene().setPresetName (1, "Drums (User)");
        scene().setParam (1, StemRow::decay, 180.0f);
        model.chooseRoom (1, "Ambience/Small");

        EXPECT_EQ (scene().param (1, StemRow::decay), c.decayAfter) << c.label;
        EXPECT_TRUE (scene().presetName (1).isEmpty()) << c.label << ": a new room follows no preset";
        EXPECT_EQ (model.undoLabel(), "room change") << c.label;
        EXPECT_EQ (history().depth(), 0) << c.label;
    }
}

TEST_F (ModelEdits, ChoosingTheRoomThePartHasOnlyRaisesAZeroMix)
{
    scene().setRoomName (3, "Rooms/Guitar Room");
    scene().setPresetName (3, "Guitar (User)");
    scene().setParam (3, StemRow::decay, 180.0f);
    scene().setParam (3, StemRow::mix, 30.0f);

    // Same room and a mix above 0: neither the decay nor the preset name may be touched, even
    // though the keep setting is off.
    model.chooseRoom (3, "Rooms/Guitar Room");
    EXPECT_EQ (history().numSteps(), 0) << "nothing changed, nothing recorded";
    EXPECT_EQ (scene().param (3, StemRow::decay), 180.0f);
    EXPECT_EQ (scene().presetName (3), "Guitar (User)");

    // With the mix at 0 the same choice raises it to 7. As that is the only change, the step is
    // labelled after the mix and not as a room change.
    scene().setParam (3, StemRow::mix, 0.0f);
    model.chooseRoom (3, "Rooms/Guitar Room");
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "Mix change");
    EXPECT_EQ (scene().param (3, StemRow::mix), 7.0f) << "the guitar's default mix";
    EXPECT_EQ (scene().param (3, StemRow::decay), 180.0f);
    EXPECT_EQ (scene().presetName (3), "Guitar (User)");
}

TEST_F (ModelEdits, ANewRoomForAPartWithoutMixGetsThePartsDefaultMix)
{
    // One default mix per part, in part order. The loop indexes this up to Scene::kParts, so the
    // two must stay the same length.
    const float defaults[] = { 11.0f, 3.0f, 6.0f, 7.0f, 7.0f, 11.0f };
    for (int part = 0; part < Scene::kParts; ++part)
    {
        scene().setParam (part, StemRow::mix, 0.0f);
        model.chooseRoom (part, "Halls/Studio Hall");
        EXPECT_EQ (scene().param (part, StemRow::mix), defaults[part]) << part;
    }
    // One step per part: raising the mix belongs to the same step as the room change.
    EXPECT_EQ (history().numSteps(), Scene::kParts);
}

TEST_F (ModelEdits, APresetIdAppliesThatPresetAndAnUnknownOneDoesNothing)
{
    // The preset stores decay and size but no width, so applying it must also bring the width of
    // 30 set below back to 100.
    savedPreset ("Dark plate (User)", "Plates/Dark Plate", { { StemRow::decay, 220.0f }, { StemRow::size, 80.0f } });
    scene().setParam (0, StemRow::width, 30.0f);

    // The text after "preset:" is the preset's name, and it is matched exactly.
    model.chooseRoom (0, "preset:Dark plate (User)");
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "preset");
    EXPECT_EQ (scene().roomName (0), "Plates/Dark Plate");
    EXPECT_EQ (scene().presetName (0), "Dark plate (User)");
    EXPECT_EQ (scene().param (0, StemRow::decay), 220.0f);
    EXPECT_EQ (scene().param (0, StemRow::width), 100.0f);
    EXPECT_FALSE (model.roomEdited (0));

    // Neither an unknown name nor one that differs only in case may do anything: no setter call,
    // no new revision and no step.
    model.clearCalls();
    const int revision = model.revision();
    model.chooseRoom (0, "preset:Nobody's (User)");
    model.chooseRoom (0, "preset:dark plate (user)");
    EXPECT_TRUE (model.calls.empty()) << model.callsText();
    EXPECT_EQ (model.revision(), revision);
    EXPECT_EQ (history().numSteps(), 1);
}

TEST_F (ModelEdits, ApplyingAPresetSetsEveryReverbControlAndLeavesThePartsOwnControls)
{
    const struct
    {
        int row;
        float value;
    } start[] = { { StemRow::level, -4.0f }, { StemRow::mute, 1.0f }, { StemRow::origroom, 20.0f }, { StemRow::roomon, 0.0f }, { StemRow::width, 35.0f }, { StemRow::duck, 50.0f }, { StemRow::mix, 0.0f } };
    for (const auto& s : start)
        scene().setParam (4, s.row, s.value);
    // The switch is separate from the bands: the preset brings room EQ bands, yet the section has
    // to stay off.
    scene().setRoomEqOn (4, false);

    RoomPreset preset;
    preset.name = "Hall (User)";
    preset.room = "Halls/Piano Hall";
    // Pre-delay appears twice on purpose, to settle which of two values counts.
    preset.values = { { StemRow::predelay, 20.0f }, { StemRow::predelay, 35.0f }, { StemRow::reverse, 1.0f } }; // no width, no duck
    preset.roomEq = withBand (usedEqBand (EqType::highCut, 9000.0f, 0.0f, 0.7071f, 12, EqRole::highCut));
    preset.partEq = withBand (usedEqBand (EqType::bell, 300.0f, -2.0f, 1.0f, 24));
    preset.tattack = 12.0f;
    preset.tsustain = -8.0f;

    // The preset is passed directly and never saved, so applying one does not depend on finding it
    // in the store.
    model.applyRoomPreset (4, preset);

    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "preset");
    EXPECT_EQ (scene().roomName (4), "Halls/Piano Hall");
    EXPECT_EQ (scene().presetName (4), "Hall (User)");
    EXPECT_EQ (scene().param (4, StemRow::predelay), 35.0f) << "the last pair wins";
    EXPECT_EQ (scene().param (4, StemRow::reverse), 1.0f);
    EXPECT_EQ (scene().param (4, StemRow::width), 100.0f) << "a control the preset lacks goes to its default";
    EXPECT_EQ (scene().param (4, StemRow::duck), 0.0f);
    EXPECT_EQ (scene().param (4, StemRow::tattack), 12.0f);
    EXPECT_EQ (scene().param (4, StemRow::tsustain), -8.0f);
    EXPECT_EQ (scene().param (4, StemRow::mix), 7.0f) << "a zero mix is raised to the piano's default";
    EXPECT_TRUE (sameEqBands (scene().eqBands (4, EqSet::room), preset.roomEq));
    EXPECT_TRUE (sameEqBands (scene().eqBands (4, EqSet::part), preset.partEq));
    EXPECT_EQ (scene().param (4, StemRow::level), -4.0f);
    EXPECT_EQ (scene().param (4, StemRow::mute), 1.0f);
    EXPECT_EQ (scene().param (4, StemRow::origroom), 20.0f);
    EXPECT_EQ (scene().param (4, StemRow::roomon), 0.0f);
    EXPECT_FALSE (scene().isRoomEqOn (4));

    // Each control is set exactly once, including the pre-delay listed twice. The space after the
    // row ends the number, so that row 1 would not also count calls for row 10.
    for (const int row : roomPresetControls())
        EXPECT_EQ (model.countCalls ("setParam 4 " + juce::String (row) + " "), 1) << "every control is set: " << row;
}

//==================================================================================================
TEST_F (ModelEdits, SavingAPresetWritesItAndMakesThePartFollowIt)
{
    EXPECT_TRUE (model.saveRoomPreset (0).isEmpty()) << "a part without a room saves nothing";
    EXPECT_TRUE (store->presets().empty());

    scene().setRoomName (0, "Plates/Vocal Plate");
    scene().setParam (0, StemRow::decay, 140.0f);
    scene().setParam (0, StemRow::tattack, 15.0f);
    const auto bands = withBand (usedEqBand (EqType::lowCut, 90.0f, 0.0f, 0.7071f, 24, EqRole::lowCut));
    scene().setEqBands (0, bands, EqSet::room);

    // The name is the part of the room after its family, with " (User)" added. Saving also writes
    // that name into the scene, and this is the one recorded step.
    const auto name = model.saveRoomPreset (0);
    EXPECT_EQ (name, "Vocal Plate (User)");
    EXPECT_EQ (scene().presetName (0), name);
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "preset");
    EXPECT_FALSE (model.roomEdited (0));

    // Scanning the folder again means the checks below see what was written to disk.
    store->rescan();
    const auto* saved = store->find (name);
    ASSERT_NE (saved, nullptr);
    EXPECT_TRUE (saved->file.existsAsFile());
    EXPECT_EQ (saved->room, "Plates/Vocal Plate");
    EXPECT_EQ (saved->values.size(), roomPresetControls().size());
    EXPECT_EQ (saved->tattack, 15.0f);
    EXPECT_TRUE (sameEqBands (saved->roomEq, bands));

    // The first name is taken by now, so the number goes inside the brackets.
    EXPECT_EQ (model.saveRoomPreset (0), "Vocal Plate (User 2)");

    // For a room that is a file, the name comes from the file name without folder or extension:
    // "Big Garage.wav" gives "Big Garage". A room without a family, as in the case after it, is
    // used whole.
    scene().setRoomName (1, "file:/nowhere/Big Garage.wav");
    EXPECT_EQ (model.saveRoomPreset (1), "Big Garage (User)") << "an imported room that no longer loads is named after its file";
    scene().setRoomName (2, "NoFamily");
    EXPECT_EQ (model.saveRoomPreset (2), "NoFamily (User)");
}

TEST_F (ModelEdits, APresetThatCannotBeWrittenRecordsNoStep)
{
    scene().setRoomName (5, "Halls/Studio Hall");
    scene().setPresetName (5, "Before");
    {
        // The small limit on file size makes the write fail. The inner block lifts it again before
        // the store rescans the folder.
        const rev::testing::ScopedFileSizeLimit full (16);
        EXPECT_TRUE (model.saveRoomPreset (5).isEmpty());
    }
    // The name is put into the scene only after a successful write, so a failure leaves the old
    // one and no step. The rescan then shows that no partly written preset is picked up.
    EXPECT_EQ (scene().presetName (5), "Before");
    EXPECT_EQ (history().numSteps(), 0);
    store->rescan();
    EXPECT_TRUE (store->presets().empty());
}

TEST_F (ModelEdits, RenamingAPresetRenamesItForEveryPartThatFollowsItInOneStep)
{
    savedPreset ("Wide (User)", "Halls/Studio Hall", {});
    savedPreset ("Other (User)", "Rooms/Drum Room", {});
    // Three parts follow the preset to be renamed and part 1 follows another one, which must keep
    // its name.
    for (const int part : { 0, 2, 5 })
        scene().setPresetName (part, "Wide (User)");
    scene().setPresetName (1, "Other (User)");

    // The rename is asked for through part 2 but reaches parts 0 and 5 as well. The outer spaces
    // are trimmed, and no " (User)" is added to the typed name.
    EXPECT_TRUE (model.renameRoomPreset (2, "  Very wide  "));
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "preset");
    for (const int part : { 0, 2, 5 })
        EXPECT_EQ (scene().presetName (part), "Very wide") << part;
    EXPECT_EQ (scene().presetName (1), "Other (User)");
    EXPECT_NE (store->find ("Very wide"), nullptr);
    EXPECT_EQ (store->find ("Wide (User)"), nullptr);

    // All three parts get the old name back with one undo, as they were changed in one step.
    ASSERT_TRUE (undo());
    for (const int part : { 0, 2, 5 })
        EXPECT_EQ (scene().presetName (part), "Wide (User)") << part;
}

TEST_F (ModelEdits, ARefusedRenameRecordsNoStep)
{
    savedPreset ("Mine (User)", "Halls/Studio Hall", {});
    savedPreset ("Taken", "Halls/Studio Hall", {});
    scene().setPresetName (0, "Mine (User)");

    struct Case
    {
        const char* label;
        int part;
        const char* newName;
    };
    // Taken names are compared without regard to case, unlike the lookup by "preset:" id. Part 9
    // must be turned down before it is used as an index.
    const Case cases[] = {
        { "a blank name", 0, "   " },
        { "a name taken ignoring case", 0, "TAKEN" },
        { "a part that follows no preset", 1, "Fresh" },
        { "a part outside the six", 9, "Fresh" },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (model.renameRoomPreset (c.part, c.newName)) << c.label;
        EXPECT_EQ (history().numSteps(), 0) << c.label;
    }
    EXPECT_EQ (scene().presetName (0), "Mine (User)");
}

//==================================================================================================
TEST_F (ModelEdits, RoomEditedComparesWithTheDefaultsWithinTheirTolerances)
{
    struct Case
    {
        const char* label;
        int row;
        float value;
        bool isEdited;
    };
    // Pairs of values just inside and just outside show that each control has its own tolerance: a
    // decay of 100.03 counts as unmoved and 100.04 as moved, while a width of 100.03 is already an
    // edit. Transient attack and sustain count here too.
    const Case cases[] = {
        { "decay just inside", StemRow::decay, 100.03f, false },
        { "decay just outside", StemRow::decay, 100.04f, true },
        { "pre-delay inside", StemRow::predelay, 0.04f, false },
        { "pre-delay outside", StemRow::predelay, 0.06f, true },
        { "width inside", StemRow::width, 100.015f, false },
        { "width outside", StemRow::width, 100.03f, true },
        { "reverse on", StemRow::reverse, 1.0f, true },
        { "transient attack inside", StemRow::tattack, 0.015f, false },
        { "transient sustain outside", StemRow::tsustain, -0.03f, true },
        { "mix is not a reverb control", StemRow::mix, 60.0f, false },
        { "level is not a reverb control", StemRow::level, -20.0f, false },
    };
    for (const auto& c : cases)
    {
        // The reset removes the control moved by the case before. The room has to follow it,
        // because a part without one never counts as edited.
        scene().resetStem (0, false);
        scene().setRoomName (0, "Rooms/Drum Room");
        scene().setParam (0, c.row, c.value);
        EXPECT_EQ (model.roomEdited (0), c.isEdited) << c.label;
    }

    // Decay and size are far from their defaults here, so the false answer can only come from the
    // missing room.
    scene().resetStem (0, false);
    scene().setParam (0, StemRow::decay, 300.0f);
    scene().setParam (0, StemRow::size, 60.0f);
    scene().setRoomName (0, {});
    EXPECT_FALSE (model.roomEdited (0)) << "a part without a room is never edited";
}

TEST_F (ModelEdits, RoomEditedWithoutAPresetCountsOnlyBandsThatAreUsedAndOn)
{
    struct Case
    {
        const char* label;
        EqBand band;
        int which;
        bool isEdited;
    };
    // Just having a band in use is not enough: the second case differs from the third only in
    // being switched off. Index 0 is the room EQ and 1 the part EQ, and either one can make the
    // room edited.
    const Case cases[] = {
        { "a free band", EqBand{}, 0, false },
        { "a used band that is off", usedEqBand (EqType::bell, 400.0f, 5.0f, 1.0f, 24, EqRole::none, false), 0, false },
        { "a used band on the room EQ", usedEqBand (EqType::bell, 400.0f, 5.0f, 1.0f, 24), 0, true },
        { "a used band on the part EQ", usedEqBand (EqType::lowCut, 60.0f, 0.0f, 0.7071f, 12), 1, true },
    };
    for (const auto& c : cases)
    {
        scene().resetStem (2, false);
        scene().setRoomName (2, "Rooms/Tight Space");
        scene().setEqBands (2, withBand (c.band), c.which == 0 ? EqSet::room : EqSet::part);
        EXPECT_EQ (model.roomEdited (2), c.isEdited) << c.label;
    }
}

TEST_F (ModelEdits, RoomEditedWithAPresetComparesWithItAndWithTheDefaultsOnceItsFileIsGone)
{
    RoomPreset preset;
    preset.name = "Long (User)";
    preset.room = "Halls/Studio Hall";
    preset.values = { { StemRow::decay, 250.0f } };
    preset.roomEq = withBand (usedEqBand (EqType::highShelf, 6000.0f, -3.0f, 0.7f, 12, EqRole::high));
    preset.tattack = 10.0f;
    ASSERT_TRUE (store->save (preset));

    // Right after it is applied the part matches the preset, although a decay of 250 is far from
    // the default.
    model.applyRoomPreset (1, preset);
    EXPECT_FALSE (model.roomEdited (1));

    // Each value is moved away alone and then put back, so that every answer has a single cause.
    // 10.03 is 0.03 from the preset's 10, beyond the tolerance.
    scene().setParam (1, StemRow::tattack, 10.03f);
    EXPECT_TRUE (model.roomEdited (1)) << "the transient attack moved from the preset's";
    scene().setParam (1, StemRow::tattack, 10.0f);
    scene().setEqBands (1, flatEqBands(), EqSet::room);
    EXPECT_TRUE (model.roomEdited (1)) << "the room EQ differs from the preset's";
    scene().setEqBands (1, preset.roomEq, EqSet::room);
    EXPECT_FALSE (model.roomEdited (1));

    // The part still carries the preset's name, but after the rescan the store no longer finds it.
    // The same values are then measured against the defaults.
    ASSERT_TRUE (store->find ("Long (User)")->file.deleteFile());
    store->rescan();
    EXPECT_TRUE (model.roomEdited (1)) << "against the defaults, decay 250 and the EQ count as edits";
}

TEST_F (ModelEdits, ResettingTheReverbControlsTouchesOnlyTheMovedOnesAndAnUnmovedPartRecordsNothing)
{
    scene().setParam (0, StemRow::decay, 100.03f); // within the tolerance: counts as unmoved
    scene().setParam (0, StemRow::tattack, 40.0f); // not a reverb control
    // Neither value may lead to a setter call, so there is no gesture and no empty step.
    model.resetReverbControls (0);
    EXPECT_EQ (history().numSteps(), 0);
    EXPECT_FALSE (model.wasCalled ("setParam")) << model.callsText();

    scene().setParam (0, StemRow::size, 150.0f);
    model.resetReverbControls (0);
    ASSERT_EQ (history().numSteps(), 1);
    EXPECT_EQ (model.undoLabel(), "Size change");
    // Row 6 is the size. The full log is compared, so a call for the decay of 100.03 or the
    // transient attack would fail the test.
    EXPECT_EQ (model.calls, (std::vector<juce::String>{ "beginParamGesture 0 6", "setParam 0 6 100", "endParamGesture 0 6" })) << model.callsText();

    // With two controls moved, the step no longer takes the name of one control and is labelled
    // "changes".
    scene().setParam (0, StemRow::size, 150.0f);
    scene().setParam (0, StemRow::reverse, 1.0f);
    model.resetReverbControls (0);
    EXPECT_EQ (model.undoLabel(), "changes");
    EXPECT_EQ (scene().param (0, StemRow::reverse), 0.0f);
    EXPECT_EQ (scene().param (0, StemRow::tattack), 40.0f);
}

//==================================================================================================
TEST_F (ModelEdits, PartNamesSayTrackWhenTheAudioIsOneTrack)
{
    struct Case
    {
        const char* label;
        int mode;
        bool usesProcessPanel;
        std::shared_ptr<const StemSource> result;
        bool isSingle;
    };
    // The rules apply in order. Live mode is always one track, even with a processed mix loaded.
    // Otherwise a processed result decides by its single flag. Without a processed result it is
    // one track only if the process panel is not used, which is why the single flag of the
    // unprocessed result is ignored.
    const Case cases[] = {
        { "Live mode", 0, true, result (true, false), true },
        { "a processed single track", 1, true, result (true, true), true },
        { "a processed mix", 1, false, result (true, false), false },
        { "an unprocessed result with the process panel", 1, true, result (false, true), false },
        { "nothing loaded with the process panel", 1, true, nullptr, false },
        { "nothing loaded without it", 1, false, nullptr, true },
    };
    for (const auto& c : cases)
    {
        model.values.mode = c.mode;
        model.values.usesProcessPanel = c.usesProcessPanel;
        model.values.source.result = c.result;
        EXPECT_EQ (model.isSingleTrack(), c.isSingle) << c.label;
        // The indices outside 0 to 5 are deliberate: partName() brings them into range, so -1
        // names the first part and 9 the last.
        for (const int part : { -1, 0, 3, 5, 9 })
            EXPECT_EQ (model.partName (part), c.isSingle ? juce::String ("Track") : juce::String (partDisplayName (juce::jlimit (0, 5, part)))) << c.label << " " << part;
    }

    // Sets up a state that is not a single track, so the real part names show: -3 is taken as 0
    // and 12 as 5.
    model.values.mode = 1;
    model.values.usesProcessPanel = true;
    model.values.source.result = nullptr;
    EXPECT_EQ (model.partName (-3), "Vocals");
    EXPECT_EQ (model.partName (1), "Drums");
    EXPECT_EQ (model.partName (12), "Other");
}

TEST_F (ModelEdits, SectionSwitchesComeFromTheSceneAndAreOnWithoutOne)
{
    // Index 0 follows the room EQ switch and index 2 the shaper switch. Each is turned off on a
    // different part, so an answer that mixed up parts or sections would show.
    scene().setRoomEqOn (2, false);
    scene().setShaperOn (3, false);
    EXPECT_FALSE (model.isSectionOn (2, 0));
    EXPECT_TRUE (model.isSectionOn (2, 1));
    EXPECT_TRUE (model.isSectionOn (2, 2));
    EXPECT_FALSE (model.isSectionOn (3, 2));

    // Without a scene there is no switch to read, and each section has to count as on.
    FakeModel bare;
    for (const int which : { 0, 1, 2 })
        EXPECT_TRUE (bare.isSectionOn (0, which)) << which;
}
} // namespace rev::ui
