/*
 * Turns what the user does to a part into setter calls wrapped in undo steps. Small edits open a
 * step, call one setter and close it; the larger ones, such as choosing a room or applying a
 * preset, open a step first and call the small ones inside it, so the inner steps nest and the
 * whole action undoes at once. Undo and redo come back through applyChanges, which calls the
 * setters directly and opens no step. Room presets are read from and written to a shared store,
 * while the current values are read from the scene.
 */
#include "ui/shell/model/Model.h"

#include "core/realtime/SharedService.h"
#include "core/scene/Scene.h"
#include "core/scene/SceneSnapshot.h"
#include "core/scene/UndoHistory.h"
#include "core/settings/EditorSettings.h"
#include "core/words/Parameters.h"
#include "core/words/PartControls.h"
#include "core/words/PartTable.h"
#include "jobs/StemSource.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/presets/EqPresets.h"
#include "rooms/presets/RoomPresets.h"
#include "ui/shell/model/ScopedEdit.h"

#include <cmath>
#include <optional>

// The edit operations of rev::ui::Model, written once over scene(), history() and the setters.
namespace rev::ui
{
namespace
{
// The rest of such an id is the preset's name: "preset:Hall" makes chooseRoom look up "Hall".
const juce::String presetIdPrefix ("preset:");
const juce::String fileIdPrefix ("file:");
const juce::String presetLabel ("preset");

bool isPart (int stem)
{
    return stem >= 0 && stem < Scene::kParts;
}

/** The preset's value of a reverb control (its last pair for the row), else the row's default. */
float presetValue (const RoomPreset* preset, int row)
{
    // With no preset the loop is skipped and the default is returned, which lets roomEdited use
    // the same call for parts without one.
    auto value = partParamSpec (row).defaultValue;
    if (preset != nullptr)
        for (const auto& pair : preset->values)
            if (pair.index == row)
                value = pair.value;
    return value;
}

// A band that is used but switched off does not count, nor does one that is on but unused.
bool hasActiveBand (const EqBands& bands)
{
    for (const auto& band : bands)
        if (band.used && band.on)
            return true;
    return false;
}

/** What a room is called when its preset is named after it: its entry's name, else the last
    component of a pack id or the file name of an imported one. */
juce::String roomDisplayName (const juce::String& id)
{
    const SharedServiceHandle<RoomLibrary> library;
    if (const auto* entry = library->entryFor (id))
        return entry->name;
    // "file:/rooms/Hall.wav" becomes "Hall".
    if (id.startsWith (fileIdPrefix))
        return juce::File::createFileWithoutCheckingPath (id.substring (fileIdPrefix.length())).getFileNameWithoutExtension();
    // "pack/Large Hall" becomes "Large Hall"; an id without a slash comes back whole.
    return id.fromLastOccurrenceOf ("/", false, false);
}
} // namespace

//==================================================================================================
void Model::beginEdit (const juce::String& label, bool mergeable)
{
    // Without a scene or a history nothing is recorded, but the setters that follow still run, so
    // editing works on a model that has no undo.
    auto* edited = scene();
    auto* steps = history();
    if (edited != nullptr && steps != nullptr)
        steps->beginEdit (*edited, label, mergeable);
}

void Model::endEdit()
{
    auto* edited = scene();
    auto* steps = history();
    if (edited != nullptr && steps != nullptr)
        steps->endEdit (*edited);
}

void Model::beginParamEdit (int stem, int param)
{
    // The step opens before the gesture, and endParamEdit closes the two in reverse, so the
    // gesture lies wholly inside the step. Each call needs its matching endParamEdit with the same
    // stem and param.
    beginEdit ({}, false);
    beginParamGesture (stem, param);
}

void Model::endParamEdit (int stem, int param)
{
    endParamGesture (stem, param);
    endEdit();
}

void Model::editParam (int stem, int param, float value)
{
    beginParamEdit (stem, param);
    setParam (stem, param, value);
    endParamEdit (stem, param);
}

void Model::editParamMerged (int stem, int param, float value)
{
    // The step is opened by hand because beginParamEdit always asks for one that cannot merge;
    // endParamEdit still closes both the gesture and the step.
    beginEdit ({}, true);
    beginParamGesture (stem, param);
    setParam (stem, param, value);
    endParamEdit (stem, param);
}

void Model::editEqBands (int stem, const EqBands& bands, int which)
{
    // The edit object lives until the method returns, so the setter runs while the step is open.
    const ScopedEdit edit (*this, {});
    setEqBands (stem, bands, which);
}

void Model::editPreset (int stem, const juce::String& name)
{
    const ScopedEdit edit (*this, {});
    setPreset (stem, name);
}

void Model::endAllEdits()
{
    auto* edited = scene();
    auto* steps = history();
    if (edited != nullptr && steps != nullptr)
        steps->endAllEdits (*edited);
}

void Model::applyChanges (const SceneSnapshot& values, const std::vector<UndoChange>& changes)
{
    for (const auto& change : changes)
    {
        // The part indexes the snapshot's arrays below, so a change with a part out of range is
        // skipped and the rest still apply.
        if (!isPart (change.part))
            continue;
        const auto part = static_cast<size_t> (change.part);

        switch (change.code)
        {
            case UndoChange::roomName:
                setRoom (change.part, values.roomName[part]);
                break;
            case UndoChange::roomEq:
                setEqBands (change.part, values.roomEq[part], 0);
                break;
            case UndoChange::partEq:
                setEqBands (change.part, values.partEq[part], 1);
                break;
            case UndoChange::presetName:
                setPreset (change.part, values.presetName[part]);
                break;
            // Any other code is a parameter row, valid from 0 to kRows - 1. It gets a gesture
            // around its value as a user edit would, but no undo step, because the change being
            // applied already belongs to one.
            default:
                if (change.code < 0 || change.code >= Scene::kRows)
                    break;
                beginParamGesture (change.part, change.code);
                setParam (change.part, change.code, values.params[part][static_cast<size_t> (change.code)]);
                endParamGesture (change.part, change.code);
                break;
        }
    }
}

//==================================================================================================
void Model::chooseRoom (int stem, const juce::String& id)
{
    if (id.startsWith (presetIdPrefix))
    {
        const SharedServiceHandle<RoomPresetStore> store;
        if (const auto* found = store->find (id.substring (presetIdPrefix.length())))
        {
            const auto preset = *found; // the store's list may be rescanned meanwhile
            applyRoomPreset (stem, preset);
        }
        // A preset id ends here even when the store has no such preset: the part then stays as it
        // was, and the id is never passed to setRoom.
        return;
    }

    const ScopedEdit edit (*this, {});
    // An empty id or an invalid part leaves this null, which skips the mix and reset work below;
    // setRoom is still called.
    auto* shown = isPart (stem) && id.isNotEmpty() ? scene() : nullptr;
    // Compared before setRoom, while the scene can still tell which room the part had.
    const bool isNewRoom = shown != nullptr && shown->roomName (stem) != id;

    setRoom (stem, id);
    // A part whose mix is at zero takes the mix of its default room along with the new room; a mix
    // already above zero is kept.
    if (shown != nullptr && shown->param (stem, StemRow::mix) <= 0.0f)
        editParam (stem, StemRow::mix, defaultRoomForPart (stem).mix);

    // Picking the room the part already has leaves its controls and preset name alone. For a new
    // room the preset name is cleared even if the reverb settings are kept, since the name
    // belonged to the earlier combination.
    if (isNewRoom)
    {
        if (!keepsReverbSettings())
            resetReverbControls (stem);
        setPreset (stem, {});
    }
}

void Model::applyRoomPreset (int stem, const RoomPreset& preset)
{
    // This step encloses every edit below, so they are recorded together under one label.
    const ScopedEdit edit (*this, presetLabel);
    setRoom (stem, preset.room);

    auto* shown = isPart (stem) ? scene() : nullptr;
    if (shown != nullptr && shown->param (stem, StemRow::mix) <= 0.0f)
        editParam (stem, StemRow::mix, defaultRoomForPart (stem).mix);

    // Every control is set, also where it already holds the value: a control the preset leaves
    // out goes to its default, never keeps what the part had.
    for (const int row : roomPresetControls())
        editParam (stem, row, presetValue (&preset, row));
    editParam (stem, StemRow::tattack, preset.tattack);
    editParam (stem, StemRow::tsustain, preset.tsustain);

    setEqBands (stem, preset.roomEq, 0);
    setEqBands (stem, preset.partEq, 1);
    // The name goes on last, once the part holds the values it stands for.
    setPreset (stem, preset.name);
}

juce::String Model::saveRoomPreset (int stem)
{
    auto* shown = isPart (stem) ? scene() : nullptr;
    // An empty string tells the caller that nothing was saved, here for want of a scene or room
    // and below when the store refuses.
    if (shown == nullptr || !shown->hasRoom (stem))
        return {};

    const SharedServiceHandle<RoomPresetStore> store;
    RoomPreset preset;
    preset.room = shown->roomName (stem);
    preset.name = store->suggestName (roomDisplayName (preset.room));
    // These are the same rows that applyRoomPreset sets and roomEdited compares; the three have to
    // agree, or a part could read as edited right after saving.
    for (const int row : roomPresetControls())
        preset.values.push_back ({ row, shown->param (stem, row) });
    preset.tattack = shown->param (stem, StemRow::tattack);
    preset.tsustain = shown->param (stem, StemRow::tsustain);
    preset.roomEq = shown->eqBands (stem, EqSet::room);
    preset.partEq = shown->eqBands (stem, EqSet::part);

    if (!store->save (preset))
        return {};

    // Opened only after the store has saved the preset, so a failed save leaves no undo step
    // behind.
    const ScopedEdit edit (*this, presetLabel);
    setPreset (stem, preset.name);
    return preset.name;
}

bool Model::renameRoomPreset (int stem, const juce::String& newName)
{
    auto* shown = isPart (stem) ? scene() : nullptr;
    if (shown == nullptr)
        return false;
    // A copy of the name, so the loop below still compares with the old one after setPreset has
    // renamed a part.
    const auto oldName = shown->presetName (stem);
    if (oldName.isEmpty())
        return false;

    const SharedServiceHandle<RoomPresetStore> store;
    // The store goes first: if it refuses the new name, no part is touched.
    if (!store->rename (oldName, newName))
        return false;

    const ScopedEdit edit (*this, presetLabel);
    const auto trimmed = newName.trim();
    // Several parts may use the same preset, so all that carry the old name follow the rename in
    // one step.
    for (int part = 0; part < Scene::kParts; ++part)
        if (shown->presetName (part) == oldName)
            setPreset (part, trimmed);
    return true;
}

bool Model::roomEdited (int stem)
{
    auto* shown = isPart (stem) ? scene() : nullptr;
    if (shown == nullptr || !shown->hasRoom (stem))
        return false;

    // A preset whose file went counts as none: the part is compared with the defaults.
    std::optional<RoomPreset> preset;
    if (const auto name = shown->presetName (stem); name.isNotEmpty())
    {
        const SharedServiceHandle<RoomPresetStore> store;
        // Copied out because the handle to the store ends with this block, while the preset is
        // needed until the method returns.
        if (const auto* found = store->find (name))
            preset = *found;
    }
    const auto* reference = preset ? &*preset : nullptr;

    for (const int row : roomPresetControls())
        if (partParamDiffers (row, shown->param (stem, row), presetValue (reference, row)))
            return true;

    // Against a stored value of 0, a transient setting of 0.01 still counts as unchanged and 0.05
    // as edited.
    constexpr float transientTolerance = 0.02f;
    if (std::abs (shown->param (stem, StemRow::tattack) - (reference != nullptr ? reference->tattack : 0.0f)) > transientTolerance
        || std::abs (shown->param (stem, StemRow::tsustain) - (reference != nullptr ? reference->tsustain : 0.0f)) > transientTolerance)
        return true;

    const auto roomEq = shown->eqBands (stem, EqSet::room);
    const auto partEq = shown->eqBands (stem, EqSet::part);
    // A preset file keeps only the used bands and they come back packed into the first slots, so
    // the EQs compare as curves: slot by slot, a part would read as edited right after saving.
    if (reference != nullptr)
        return !sameEq (roomEq, reference->roomEq) || !sameEq (partEq, reference->partEq);
    // With no preset to compare against, one band that is used and on in either EQ makes the part
    // edited.
    return hasActiveBand (roomEq) || hasActiveBand (partEq);
}

void Model::resetReverbControls (int stem)
{
    auto* shown = isPart (stem) ? scene() : nullptr;
    if (shown == nullptr)
        return;

    const ScopedEdit edit (*this, {});
    for (const int row : roomPresetControls())
    {
        const auto defaultValue = partParamSpec (row).defaultValue;
        // Only rows that differ are written, so controls already at their default get no gesture.
        // The EQs are left as they are.
        if (partParamDiffers (row, shown->param (stem, row), defaultValue))
            editParam (stem, row, defaultValue);
    }
}

//==================================================================================================
bool Model::isSingleTrack()
{
    // Mode 0 (Live) decides first. In Studio a processed result says itself whether it is single;
    // until there is one, a model without the process panel counts as single.
    if (mode() == 0)
        return true;
    if (const auto result = sourceState().result; result != nullptr && result->isProcessed())
        return result->isSingle();
    return !usesProcessPanel();
}

juce::String Model::partName (int stem)
{
    if (isSingleTrack())
        return "Track";
    // The index is clamped, so -1 yields the first part's name.
    return partDisplayName (juce::jlimit (0, Scene::kParts - 1, stem));
}

bool Model::isSectionOn (int stem, int which)
{
    auto* shown = isPart (stem) ? scene() : nullptr;
    if (shown == nullptr)
        return true;
    // 0 is the room EQ, 1 the part EQ and 2 the shaper. An unknown section reads as on, as does an
    // invalid part or a missing scene.
    switch (which)
    {
        case 0:
            return shown->isRoomEqOn (stem);
        case 1:
            return shown->isPartEqOn (stem);
        case 2:
            return shown->isShaperOn (stem);
        default:
            return true;
    }
}

juce::String Model::undoLabel()
{
    auto* steps = history();
    // A model without a history gives an empty label, as redoLabel does.
    return steps != nullptr ? steps->undoLabel() : juce::String();
}

juce::String Model::redoLabel()
{
    auto* steps = history();
    return steps != nullptr ? steps->redoLabel() : juce::String();
}
} // namespace rev::ui
