/*
 * Records edits as steps holding a snapshot from before and one from after, with stepPosition
 * counting the steps currently applied. Edits may nest: the outermost beginEdit captures the base,
 * the last endEdit captures the result, and commit adds a step, extends the newest one or finds
 * nothing changed. Undo and redo move the position and pass a snapshot and the list of changed
 * fields to a callback; both refuse while an edit is open. A changed generation number discards
 * all steps.
 */
#include "core/scene/UndoHistory.h"

namespace rev
{
UndoHistory::UndoHistory()
    : clock ([]
             { return juce::Time::getMillisecondCounterHiRes(); })
{
}

UndoHistory::Changes UndoHistory::diff (const SceneSnapshot& a, const SceneSnapshot& b)
{
    // Filled in a fixed order, part by part, so commit can compare two lists directly to see
    // whether they touch the same fields.
    Changes changes;

    for (int part = 0; part < Scene::kParts; ++part)
    {
        const auto p = static_cast<size_t> (part);
        if (a.roomName[p] != b.roomName[p])
            changes.push_back ({ part, UndoChange::roomName });

        for (int row = 0; row < Scene::kRows; ++row)
        {
            // Solo is a listening aid, not an edit.
            if (row == StemRow::solo)
                continue;
            if (!(a.params[p][static_cast<size_t> (row)] == b.params[p][static_cast<size_t> (row)]))
                changes.push_back ({ part, row });
        }

        if (!sameEqBands (a.roomEq[p], b.roomEq[p]))
            changes.push_back ({ part, UndoChange::roomEq });
        if (!sameEqBands (a.partEq[p], b.partEq[p]))
            changes.push_back ({ part, UndoChange::partEq });
        if (a.presetName[p] != b.presetName[p])
            changes.push_back ({ part, UndoChange::presetName });
    }
    return changes;
}

void UndoHistory::syncGeneration()
{
    const auto current = replacedGeneration.load();
    if (current == seenGeneration)
        return;

    seenGeneration = current;
    steps.clear();
    stepPosition = 0;
    // An edit open at this moment is dropped too; its endEdit then finds depth 0 and returns
    // false.
    editDepth = 0;
    lastWasCommit = false;
}

void UndoHistory::beginEdit (const Scene& scene, const juce::String& label, bool mergeable)
{
    syncGeneration();
    // A nested edit just raises the depth; its label and mergeable flag are ignored.
    if (editDepth++ > 0)
        return;

    base = SceneSnapshot::capture (scene);
    pendingLabel = label;
    pendingMergeable = mergeable;
    openedAtMs = clock();
}

bool UndoHistory::endEdit (const Scene& scene)
{
    syncGeneration();
    if (editDepth <= 0)
        return false;
    if (--editDepth > 0)
        return false;
    return commit (SceneSnapshot::capture (scene));
}

void UndoHistory::endAllEdits (const Scene& scene)
{
    if (editDepth <= 0)
        return;
    // Whatever the depth, say 3, one endEdit now closes the edit and commits it.
    editDepth = 1;
    endEdit (scene);
}

juce::String UndoHistory::deriveLabel (const Changes& changes, const SceneSnapshot& after) const
{
    int valueChanges = 0, eqChanges = 0;
    const UndoChange* valueChange = nullptr;

    // A name change decides the label at once, since picking a room or preset may change values
    // and bands along with it. Otherwise the kinds are counted: EQ alone, one lone value, or a
    // mixture, so one value plus one EQ change gives "changes".
    for (const auto& change : changes)
    {
        if (change.code == UndoChange::roomName || change.code == UndoChange::presetName)
            return "room change";
        if (change.code == UndoChange::roomEq || change.code == UndoChange::partEq)
        {
            ++eqChanges;
        }
        else
        {
            ++valueChanges;
            valueChange = &change;
        }
    }

    if (valueChanges == 0)
        return "EQ change";

    if (valueChanges == 1 && eqChanges == 0)
    {
        const auto& spec = partParamSpec (valueChange->code);
        const bool isOn = after.params[static_cast<size_t> (valueChange->part)][static_cast<size_t> (valueChange->code)] > 0.5f;

        if (valueChange->code == StemRow::roomon)
            return isOn ? "turning the room on" : "turning the room off";
        if (spec.unit == ParamUnit::toggle)
            return juce::String (spec.name) + (isOn ? " on" : " off");
        return juce::String (spec.name) + " change";
    }

    return "changes";
}

bool UndoHistory::commit (const SceneSnapshot& after)
{
    auto changes = diff (base, after);
    if (changes.empty())
        return false;

    const double now = clock();
    // Derived while the change list is still intact; it is moved into the step further down.
    const auto label = pendingLabel.isNotEmpty() ? pendingLabel : deriveLabel (changes, after);

    // Merging needs the newest step to be the last thing that happened: after an undo or redo
    // lastWasCommit is false, and a new step is begun instead.
    if (pendingMergeable && lastWasCommit && stepPosition == numSteps() && !steps.empty())
    {
        auto& last = steps.back();
        if (last.mergeable && last.changes == changes && last.label == label && now - last.timeMs < mergeWindowMs)
        {
            // The step keeps its first before state and takes the newest after state. Renewing the
            // time lets a long drag go on merging as long as each commit follows the previous one
            // within the window.
            last.after = after;
            last.timeMs = now;
            // Compared anew because the list from this commit starts at the latest base, not at
            // the step's own beginning.
            last.changes = diff (last.before, last.after);

            // A drag that came back to where it began leaves nothing to undo.
            if (last.changes.empty())
            {
                steps.pop_back();
                stepPosition = numSteps();
                // Keeps the next edit from merging into the older step that is now last.
                lastWasCommit = false;
            }
            return true;
        }
    }

    // A new edit makes the undone steps beyond the position unreachable, so they go before it is
    // added.
    steps.erase (steps.begin() + stepPosition, steps.end());
    steps.push_back ({ label, base, after, std::move (changes), pendingMergeable, now });
    if (numSteps() > maxSteps)
        steps.pop_front();

    // Set after the trimming, because dropping the oldest step shifts the others down by one.
    stepPosition = numSteps();
    lastWasCommit = true;
    return true;
}

bool UndoHistory::undo (const Apply& apply)
{
    syncGeneration();
    if (editDepth != 0 || stepPosition <= 0)
        return false;

    // A copy: whatever the caller's setters do, the step it is reading stays intact.
    const auto s = steps[static_cast<size_t> (stepPosition - 1)];
    // The position moves before the callback runs, so a callback that asks for the labels gets
    // those of the new state.
    --stepPosition;
    lastWasCommit = false;
    apply (s.before, s.changes);
    return true;
}

bool UndoHistory::redo (const Apply& apply)
{
    syncGeneration();
    if (editDepth != 0 || stepPosition >= numSteps())
        return false;

    // The first undone step sits at stepPosition itself: undoing from 2 applies the before state
    // of step 1 and leaves position 1, and redo then applies the after state of that same step.
    const auto s = steps[static_cast<size_t> (stepPosition)];
    ++stepPosition;
    lastWasCommit = false;
    apply (s.after, s.changes);
    return true;
}

juce::String UndoHistory::undoLabel()
{
    syncGeneration();
    // Empty while an edit is open, matching undo, which would refuse then.
    return editDepth == 0 && stepPosition > 0 ? steps[static_cast<size_t> (stepPosition - 1)].label : juce::String();
}

juce::String UndoHistory::redoLabel()
{
    syncGeneration();
    return editDepth == 0 && stepPosition < numSteps() ? steps[static_cast<size_t> (stepPosition)].label : juce::String();
}
} // namespace rev
