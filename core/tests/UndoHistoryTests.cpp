/*
 * Checks how edits of a scene become undo steps, how steps are named and merged, and what undo and
 * redo write back. The fixture brackets each change with beginEdit and endEdit, and the history
 * turns the difference between the two moments into at most one step. Time comes from a variable
 * that the tests advance by hand, so merging by time gives the same result on every run. Undo and
 * redo hand a snapshot and a list of changes to a callback, which writes just the listed values
 * into the scene. The last test checks the comparison of two snapshots by itself.
 */
#include "core/scene/UndoHistory.h"

#include <gtest/gtest.h>

namespace rev
{
namespace
{
// A scene, its history on a clock the test moves, and an apply that stands in for the UI
// model's setters.
struct UndoSteps : ::testing::Test
{
    UndoSteps()
    {
        // The history reads nowMs through this fixture at each call, so a test moves time by
        // changing the field.
        history.setClock ([this]
                          { return nowMs; });
    }

    // Runs the change as one complete edit. By default it can't merge with its neighbours and has
    // no label, so the history names the step from what changed.
    void edit (const std::function<void()>& change, bool mergeable = false, const juce::String& label = {})
    {
        history.beginEdit (scene, label, mergeable);
        change();
        history.endEdit (scene);
    }

    UndoHistory::Apply apply()
    {
        // The snapshot holds the whole scene, but only the parts and codes in the list are
        // written. Names and EQ sets have codes of their own and are matched first; whatever is
        // left is a parameter code, which also indexes the snapshot's params.
        return [this] (const SceneSnapshot& s, const UndoHistory::Changes& changes)
        {
            for (const auto& c : changes)
            {
                const auto p = static_cast<size_t> (c.part);
                if (c.code == UndoChange::roomName)
                    scene.setRoomName (c.part, s.roomName[p]);
                else if (c.code == UndoChange::roomEq)
                    scene.setEqBands (c.part, s.roomEq[p], EqSet::room);
                else if (c.code == UndoChange::partEq)
                    scene.setEqBands (c.part, s.partEq[p], EqSet::part);
                else if (c.code == UndoChange::presetName)
                    scene.setPresetName (c.part, s.presetName[p]);
                else
                    scene.setParam (c.part, c.code, s.params[p][static_cast<size_t> (c.code)]);
            }
        };
    }

    Scene scene;
    UndoHistory history;
    double nowMs = 1000.0;
};

// A flat set in which just the first band is used, the smallest EQ edit the tests need.
EqBands oneBand (float gain)
{
    auto bands = flatEqBands();
    bands[0].used = true;
    bands[0].gain = gain;
    return bands;
}

TEST_F (UndoSteps, StepsAreNamedAfterWhatChanged)
{
    struct Case
    {
        const char* expected;
        std::function<void (Scene&)> change;
    };
    // One parameter gives its own name, with on or off for a switch. Several parameters, or a
    // parameter with an EQ set, give "changes". A room or preset name decides the label even
    // beside a parameter, and EQ edits in two parts still count as one "EQ change".
    const std::vector<Case> cases{
        { "turning the room on", [] (Scene& s)
          { s.setParam (0, StemRow::roomon, 1.0f); } },
        { "turning the room off", [] (Scene& s)
          { s.setParam (0, StemRow::roomon, 0.0f); } },
        { "Mute on", [] (Scene& s)
          { s.setParam (1, StemRow::mute, 1.0f); } },
        { "Reverse on", [] (Scene& s)
          { s.setParam (1, StemRow::reverse, 1.0f); } },
        { "Decay change", [] (Scene& s)
          { s.setParam (2, StemRow::decay, 150.0f); } },
        { "Early / late change", [] (Scene& s)
          { s.setParam (2, StemRow::earlylate, 20.0f); } },
        { "changes", [] (Scene& s)
          { s.setParam (3, StemRow::decay, 50.0f); s.setParam (3, StemRow::size, 150.0f); } },
        { "changes", [] (Scene& s)
          { s.setParam (3, StemRow::width, 50.0f); s.setEqBands (3, oneBand (2.0f), EqSet::room); } },
        { "room change", [] (Scene& s)
          { s.setRoomName (4, "Rooms/Drum Room"); s.setParam (4, StemRow::mix, 30.0f); } },
        { "room change", [] (Scene& s)
          { s.setPresetName (4, "Mine"); } },
        { "EQ change", [] (Scene& s)
          { s.setEqBands (5, oneBand (-2.0f), EqSet::room); s.setEqBands (0, oneBand (3.0f), EqSet::part); } },
    };

    for (const auto& c : cases)
    {
        // Turning the room on needs it off first; set that up outside any edit.
        scene.setParam (0, StemRow::roomon, c.expected == juce::String ("turning the room on") ? 0.0f : 1.0f);
        // The cases share one scene, so these go back to off before each one; otherwise turning
        // them on might change nothing and leave no step.
        scene.setParam (1, StemRow::mute, 0.0f);
        scene.setParam (1, StemRow::reverse, 0.0f);
        edit ([&]
              { c.change (scene); });
        EXPECT_EQ (history.undoLabel(), c.expected);
        nowMs += 1000.0;
    }

    edit ([&]
          { scene.setParam (0, StemRow::decay, 333.0f); },
          false, "reset");
    // A label given by the caller wins over the derived one, which would be "Decay change".
    EXPECT_EQ (history.undoLabel(), "reset");
}

TEST_F (UndoSteps, SoloAloneAndEditsThatChangeNothingCommitNoStep)
{
    edit ([&]
          { scene.setParam (0, StemRow::solo, 1.0f); });
    edit ([] {});
    // These two setters run outside any edit, so they can't commit a step.
    scene.setRoomsMix (0.3f);
    scene.setShaperOn (2, false);
    // An edit is judged by its start and its end: the level goes from 0 to -6 and back to 0, which
    // is no change.
    edit ([&]
          { scene.setParam (2, StemRow::level, -6.0f); scene.setParam (2, StemRow::level, 0.0f); });
    EXPECT_EQ (history.numSteps(), 0);
    EXPECT_EQ (history.undoLabel(), "");
    // With no edit open, endEdit reports that nothing was committed.
    EXPECT_FALSE (history.endEdit (scene));
}

TEST_F (UndoSteps, QuickRepeatsOfOneControlMergeAndAPauseStartsANewStep)
{
    // Ten edits 100 ms apart take the decay from 100 to 200 in steps of 10.
    for (int i = 1; i <= 10; ++i)
    {
        edit ([&]
              { scene.setParam (0, StemRow::decay, 100.0f + 10.0f * static_cast<float> (i)); },
              true);
        nowMs += 100.0;
    }
    ASSERT_EQ (history.numSteps(), 1);
    // The merged step keeps the first edit's start and takes the last edit's end, so one undo goes
    // back over all ten.
    EXPECT_EQ (history.step (0).before.params[0][StemRow::decay], 100.0f);
    EXPECT_EQ (history.step (0).after.params[0][StemRow::decay], 200.0f);

    // The window runs from the last commit: 799 ms later still merges, 800 ms does not.
    nowMs += 699.0;
    // The loop added 100 ms after its last commit, so this edit comes 100 + 699 = 799 ms after it.
    edit ([&]
          { scene.setParam (0, StemRow::decay, 210.0f); },
          true);
    EXPECT_EQ (history.numSteps(), 1);
    // The merge just made restarted the window, so the 800 ms count from there.
    nowMs += 800.0;
    edit ([&]
          { scene.setParam (0, StemRow::decay, 220.0f); },
          true);
    EXPECT_EQ (history.numSteps(), 2);

    // Another control, or an edit that is not mergeable, never merges.
    nowMs += 10.0;
    edit ([&]
          { scene.setParam (0, StemRow::size, 120.0f); },
          true);
    nowMs += 10.0;
    edit ([&]
          { scene.setParam (0, StemRow::size, 130.0f); },
          false);
    nowMs += 10.0;
    edit ([&]
          { scene.setParam (0, StemRow::size, 140.0f); },
          true);
    // Two steps so far, then three more within 10 ms of each other: another control, an edit that
    // may not merge, and a mergeable edit that can't join the step before it because that one
    // wasn't mergeable.
    EXPECT_EQ (history.numSteps(), 5);
}

TEST_F (UndoSteps, ADragThatEndsWhereItBeganLeavesNoStep)
{
    edit ([&]
          { scene.setParam (1, StemRow::level, -3.0f); });
    nowMs += 2000.0;
    // The mix goes from 10 to 40 here and back to 10 in the next edit. Merged, the step would
    // start and end at 10, so it is removed and the level step is the latest again.
    edit ([&]
          { scene.setParam (1, StemRow::mix, 40.0f); },
          true);
    nowMs += 50.0;
    edit ([&]
          { scene.setParam (1, StemRow::mix, 10.0f); },
          true);
    EXPECT_EQ (history.numSteps(), 1);
    EXPECT_EQ (history.position(), 1);
    EXPECT_EQ (history.undoLabel(), "Level change");

    // Nothing is left to merge into either.
    nowMs += 50.0;
    edit ([&]
          { scene.setParam (1, StemRow::mix, 20.0f); },
          true);
    // Only 50 ms have passed, yet the edit makes a step of its own and leaves the level step as it
    // was.
    EXPECT_EQ (history.numSteps(), 2);
}

TEST_F (UndoSteps, UndoAndRedoApplyOnlyTheStepsChanges)
{
    edit ([&]
          { scene.setParam (2, StemRow::decay, 150.0f); });
    nowMs += 1000.0;
    edit ([&]
          { scene.setEqBands (2, oneBand (4.0f), EqSet::room); });
    scene.setParam (2, StemRow::decay, 175.0f); // outside any edit

    EXPECT_EQ (history.redoLabel(), "");
    ASSERT_TRUE (history.undo (apply()));
    EXPECT_TRUE (sameEqBands (scene.eqBands (2, EqSet::room), flatEqBands()));
    // Undoing the EQ step leaves the decay set outside the history alone, which a restore of the
    // whole snapshot would have put back to 150.
    EXPECT_EQ (scene.param (2, StemRow::decay), 175.0f);
    EXPECT_EQ (history.undoLabel(), "Decay change");
    EXPECT_EQ (history.redoLabel(), "EQ change");

    ASSERT_TRUE (history.undo (apply()));
    // The decay step writes its own start value, 100, over the 175.
    EXPECT_EQ (scene.param (2, StemRow::decay), 100.0f);
    // At the oldest step undo returns false, as redo does below at the newest.
    EXPECT_FALSE (history.undo (apply()));

    ASSERT_TRUE (history.redo (apply()));
    ASSERT_TRUE (history.redo (apply()));
    // Redo writes the step's recorded end, 150; the 175 belonged to no step and is gone.
    EXPECT_EQ (scene.param (2, StemRow::decay), 150.0f);
    EXPECT_EQ (scene.eqBands (2, EqSet::room)[0].gain, 4.0f);
    EXPECT_FALSE (history.redo (apply()));
}

TEST_F (UndoSteps, AnEditAfterUndoNeverMergesAndDropsTheRedoSteps)
{
    edit ([&]
          { scene.setParam (0, StemRow::width, 120.0f); },
          true);
    nowMs += 1000.0;
    edit ([&]
          { scene.setParam (0, StemRow::width, 140.0f); },
          true);
    ASSERT_EQ (history.numSteps(), 2);

    history.undo (apply());
    nowMs += 10.0;
    // Only 10 ms after the last commit and mergeable, but the undo in between prevents a merge.
    // The undone step to 140 is dropped and this one takes its place, so the count stays at 2 and
    // the new step starts from 120.
    edit ([&]
          { scene.setParam (0, StemRow::width, 130.0f); },
          true);
    ASSERT_EQ (history.numSteps(), 2);
    EXPECT_EQ (history.position(), 2);
    EXPECT_EQ (history.step (1).before.params[0][StemRow::width], 120.0f);
    EXPECT_EQ (history.step (1).after.params[0][StemRow::width], 130.0f);
    EXPECT_EQ (history.redoLabel(), "");
}

TEST_F (UndoSteps, NestedEditsCommitOnceUnderTheOutermostLabel)
{
    history.beginEdit (scene, "preset", false);
    scene.setParam (3, StemRow::decay, 150.0f);
    history.beginEdit (scene, "inner", true);
    scene.setParam (3, StemRow::size, 150.0f);
    // Only the outermost endEdit commits, so until then there is neither a step nor a label.
    EXPECT_FALSE (history.endEdit (scene));
    EXPECT_EQ (history.numSteps(), 0);
    EXPECT_EQ (history.undoLabel(), "");
    EXPECT_TRUE (history.endEdit (scene));
    ASSERT_EQ (history.numSteps(), 1);
    EXPECT_EQ (history.undoLabel(), "preset");
    // The step holds the decay set before the inner edit and the size set within it.
    EXPECT_EQ (history.step (0).changes.size(), 2u);

    // An edit left open at any depth is committed once by endAllEdits.
    history.beginEdit (scene, {}, false);
    history.beginEdit (scene, {}, false);
    history.beginEdit (scene, {}, false);
    scene.setParam (3, StemRow::mute, 1.0f);
    // Undo is refused while an edit is open.
    EXPECT_FALSE (history.undo (apply()));
    history.endAllEdits (scene);
    EXPECT_EQ (history.depth(), 0);
    EXPECT_EQ (history.numSteps(), 2);
    EXPECT_EQ (history.undoLabel(), "Mute on");
}

TEST_F (UndoSteps, AtMostFiveHundredStepsAreKept)
{
    for (int i = 0; i < 501; ++i)
    {
        // Even turns set 1 or more and odd turns set 0, so each of the 501 edits is a real change.
        // They are not mergeable, so 1 ms between them is enough for separate steps.
        edit ([&]
              { scene.setParam (0, StemRow::predelay, static_cast<float> (i % 2 == 0 ? 1 + i % 400 : 0)); });
        nowMs += 1.0;
    }
    EXPECT_EQ (history.numSteps(), 500);
    EXPECT_EQ (history.position(), 500);
    // The oldest (0 -> 1 ms) was pushed out; the first kept step begins at 1 ms.
    EXPECT_EQ (history.step (0).before.params[0][StemRow::predelay], 1.0f);
}

TEST_F (UndoSteps, ANewGenerationDropsEveryStepAndAnOpenEdit)
{
    edit ([&]
          { scene.setParam (0, StemRow::decay, 150.0f); });
    nowMs += 1000.0;
    edit ([&]
          { scene.setParam (0, StemRow::decay, 160.0f); });
    // Leaves one step to undo and one to redo, and the next line adds an open edit, so all three
    // kinds of state have to be dropped.
    history.undo (apply());
    history.beginEdit (scene, {}, false);

    history.noteSceneReplaced();
    EXPECT_EQ (history.undoLabel(), "");
    EXPECT_EQ (history.redoLabel(), "");
    EXPECT_EQ (history.numSteps(), 0);
    EXPECT_EQ (history.depth(), 0);
    // The end of the dropped edit may still arrive; it finds nothing open and commits nothing.
    EXPECT_FALSE (history.endEdit (scene));
}

TEST (UndoDiff, ListsChangesPartByPartInCodeOrder)
{
    SceneSnapshot a, b;
    b.params[1][StemRow::tsustain] = 5.0f;
    b.params[1][StemRow::level] = -1.0f;
    b.params[1][StemRow::solo] = 1.0f;
    b.roomName[1] = "x";
    b.presetName[1] = "y";
    b.partEq[0][3].used = true;
    // NaN in both snapshots still counts as a change, the { 5, 4 } below.
    a.params[5][StemRow::mix] = std::numeric_limits<float>::quiet_NaN();
    b.params[5][StemRow::mix] = std::numeric_limits<float>::quiet_NaN();

    // Each entry is a part and a code. Parts ascend, but the codes within one do not: 19 comes
    // before 0. Part 1 differs in five values and lists four, since solo is left out.
    const UndoHistory::Changes expected{ { 0, 21 }, { 1, 19 }, { 1, 0 }, { 1, 18 }, { 1, 22 }, { 5, 4 } };
    EXPECT_EQ (UndoHistory::diff (a, b), expected);
    EXPECT_TRUE (UndoHistory::diff (b, b).size() == 1u); // NaN differs from itself
}
} // namespace
} // namespace rev
