/*
 * Turns room presets into XML trees and back, and keeps a sorted list of the presets in one folder
 * along with the browser rows built from it. Reading goes from file to XML to tree to RoomPreset,
 * and a file that fails at one of these steps is left out of the list. Save, rename and remove
 * change the files first and then rescan, so the list is not edited in place but read again from
 * disk. A rescan ends the life of pointers from find() and marks the browser rows stale;
 * browserRows() then rebuilds them when next asked.
 */
#include "rooms/presets/RoomPresets.h"

#include "core/scene/EqTree.h"
#include "core/settings/OutsideFiles.h"
#include "core/text/TreeNumbers.h"
#include "core/words/PartControls.h"
#include "rooms/library/RoomLibrary.h"
#include "rooms/presets/PresetFiles.h"

#include <algorithm>
#include <optional>

namespace rev
{
namespace
{
// The scan's wildcard and the names of written files both use this, so presets saved under another
// extension are not listed.
const juce::String presetExtension (".corvaneroom");
const juce::Identifier presetType ("CORVANEROOMPRESET");
const juce::Identifier paramsType ("PARAMS");
const juce::Identifier eqType ("EQ");
const juce::Identifier partEqType ("PARTEQ");
const juce::Identifier tattackProperty ("tattack");
const juce::Identifier tsustainProperty ("tsustain");

// Does no range check: writeRoomPreset tests the index before calling, and readRoomPreset passes
// only rows from the fixed control list.
juce::Identifier controlId (int row)
{
    return kStemParamSpecs[static_cast<size_t> (row)].id;
}

/** The preset a file holds, with its file set, if it holds one. */
std::optional<RoomPreset> readPresetFile (const juce::File& file)
{
    const auto xml = readPresetXml (file);
    RoomPreset preset;
    // The null test must come first, since the XML is dereferenced right after it.
    if (xml == nullptr || !readRoomPreset (juce::ValueTree::fromXml (*xml), preset))
        return std::nullopt;
    preset.file = file;
    return preset;
}
} // namespace

// This order becomes the order of RoomPreset::values on reading. A row outside the list can be
// written to PARAMS but is not read back.
const std::array<int, 11>& roomPresetControls()
{
    static constexpr std::array<int, 11> controls{ StemRow::predelay, StemRow::size, StemRow::decay, StemRow::length,
                                                   StemRow::attack, StemRow::earlylate, StemRow::damping, StemRow::lowdecay,
                                                   StemRow::reverse, StemRow::width, StemRow::duck };
    return controls;
}

bool readRoomPreset (const juce::ValueTree& tree, RoomPreset& preset)
{
    if (tree.getType().toString() != presetType.toString())
        return false;
    const auto name = tree["name"].toString();
    const auto room = tree["room"].toString();
    if (name.isEmpty() || room.isEmpty())
        return false;

    // Filled apart from the caller's preset and moved over at the end, which keeps that one
    // unchanged on failure.
    RoomPreset read;
    read.name = name;
    read.room = room;
    const auto params = tree.getChildWithName (paramsType);
    // A control whose number is missing or unreadable gets no entry at all, so it stays distinct
    // from one stored as 0. The two shaper values below have no such state and fall back to 0.
    for (const int row : roomPresetControls())
        if (const auto value = treeNumber (params, controlId (row)))
            read.values.push_back ({ row, static_cast<float> (*value) });
    read.tattack = treeFloat (params, tattackProperty, 0.0f);
    read.tsustain = treeFloat (params, tsustainProperty, 0.0f);
    read.roomEq = readEqTree (tree.getChildWithName (eqType));
    // PARTEQ wraps an EQ child of its own, because the room's EQ already uses that type directly
    // under the root. Without a PARTEQ the first lookup gives an invalid tree, on which the second
    // may still be called.
    read.partEq = readEqTree (tree.getChildWithName (partEqType).getChildWithName (eqType));
    preset = std::move (read);
    return true;
}

juce::ValueTree writeRoomPreset (const RoomPreset& preset)
{
    juce::ValueTree tree (presetType);
    // Written for the file's sake only: readRoomPreset doesn't look at it.
    tree.setProperty ("version", 1, nullptr);
    tree.setProperty ("name", preset.name, nullptr);
    tree.setProperty ("room", preset.room, nullptr);

    juce::ValueTree params (paramsType);
    // An index outside the parameter table is dropped, and of two entries with one index the later
    // value stays.
    for (const auto& entry : preset.values)
        if (entry.index >= 0 && entry.index < kStemParamCount)
            params.setProperty (controlId (entry.index), static_cast<double> (entry.value), nullptr);
    params.setProperty (tattackProperty, static_cast<double> (preset.tattack), nullptr);
    params.setProperty (tsustainProperty, static_cast<double> (preset.tsustain), nullptr);
    tree.appendChild (params, nullptr);

    tree.appendChild (writeEqTree (preset.roomEq), nullptr);
    juce::ValueTree partEq (partEqType);
    partEq.appendChild (writeEqTree (preset.partEq), nullptr);
    tree.appendChild (partEq, nullptr);
    return tree;
}

juce::File roomPresetFolder()
{
    return userPresetFolder ("Room Presets");
}

juce::String roomPresetFileName (const juce::String& name)
{
    const auto legal = juce::File::createLegalFileName (name.trim());
    return legal.isEmpty() ? juce::String ("Preset") : legal;
}

// processLibrary is declared before library, so the handle exists when the reference is taken
// through it. The folder stays empty, which folderMade() reads as the process's own folder.
RoomPresetStore::RoomPresetStore()
    : processLibrary (std::in_place)
    , library (**processLibrary)
{
}

RoomPresetStore::RoomPresetStore (RoomLibrary& libraryToUse, juce::File folderToUse)
    : library (libraryToUse)
    , folder (std::move (folderToUse))
{
}

// Defined here, where RoomLibrary is a complete type; the header only declares it.
RoomPresetStore::~RoomPresetStore() = default;

juce::File RoomPresetStore::folderMade() const
{
    if (folder == juce::File())
        return roomPresetFolder();
    folder.createDirectory();
    return folder;
}

void RoomPresetStore::scan()
{
    if (isScanned)
        return;
    isScanned = true;
    presetList.clear();
    for (const auto& file : findChildFiles (folderMade(), juce::File::findFiles, "*" + presetExtension))
        if (auto preset = readPresetFile (file))
            presetList.push_back (std::move (*preset));
    // Names that differ only in letter case compare as equal, and the stable sort leaves them in
    // the order they were found.
    std::stable_sort (presetList.begin(), presetList.end(),
                      [] (const RoomPreset& a, const RoomPreset& b)
                      { return comesBeforeByName (a.name, b.name); });
    // No list has this size, so the rows are rebuilt even when the count is the same as before, as
    // after a rename.
    rowsPresetCount = -1;
}

void RoomPresetStore::rescan()
{
    isScanned = false;
    scan();
}

const std::vector<RoomPreset>& RoomPresetStore::presets()
{
    scan();
    return presetList;
}

const RoomPreset* RoomPresetStore::find (const juce::String& name)
{
    scan();
    const auto found = std::find_if (presetList.begin(), presetList.end(), [&name] (const RoomPreset& p)
                                     { return p.name == name; });
    return found == presetList.end() ? nullptr : &*found;
}

bool RoomPresetStore::contains (const juce::String& name)
{
    scan();
    return std::any_of (presetList.begin(), presetList.end(), [&name] (const RoomPreset& p)
                        { return p.name.equalsIgnoreCase (name); });
}

// Returns an empty File on failure. The loop at the end goes by presetList as it was before the
// write, so callers scan first and rescan only afterwards.
juce::File RoomPresetStore::writeFile (const RoomPreset& preset, const juce::String& replaceableName)
{
    // A file may be overwritten if it holds this name or the one being renamed. When "a:b" becomes
    // "a?b", both map to "ab", and the old preset's file is reused instead of "ab 2" being taken.
    const auto mayReplace = [&] (const juce::File& existing)
    {
        const auto other = readPresetFile (existing);
        return other.has_value() && (other->name == preset.name || other->name == replaceableName);
    };
    const auto file = freePresetFile (folderMade(), roomPresetFileName (preset.name), presetExtension, mayReplace);
    const auto xml = writeRoomPreset (preset).createXml();
    if (xml == nullptr || !replacePresetFile (file, *xml))
        return {};

    // Another file of this exact name (left where a free name had to be taken) would list twice.
    for (const auto& other : presetList)
        if (other.name == preset.name && !isSameFile (other.file, file))
            other.file.deleteFile();
    return file;
}

bool RoomPresetStore::save (const RoomPreset& preset)
{
    scan();
    if (preset.name.trim().isEmpty() || preset.room.isEmpty())
        return false;
    if (writeFile (preset, preset.name) == juce::File())
        return false;
    rescan();
    return true;
}

bool RoomPresetStore::rename (const juce::String& oldName, const juce::String& newName)
{
    const auto trimmed = newName.trim();
    const auto* old = find (oldName);
    if (old == nullptr || trimmed.isEmpty())
        return false;
    if (trimmed == oldName)
        return true;
    // The preset itself is left out of the test, or "Hall" could not become "hall".
    const bool isTaken = std::any_of (presetList.begin(), presetList.end(), [&] (const RoomPreset& p)
                                      { return p.name.equalsIgnoreCase (trimmed) && p.name != oldName; });
    if (isTaken)
        return false;

    auto renamed = *old;
    renamed.name = trimmed;
    const auto oldFile = old->file;
    const auto newFile = writeFile (renamed, oldName);
    if (newFile == juce::File())
        return false;
    // Comes after the write, so a failed write leaves the old preset. writeFile() clears files by
    // the new name only and would leave this one. When both names led to one file, deleting it
    // would lose the preset just written.
    if (!isSameFile (oldFile, newFile))
        oldFile.deleteFile();
    rescan();
    return true;
}

bool RoomPresetStore::remove (const juce::String& name)
{
    const auto* preset = find (name);
    if (preset == nullptr)
        return false;
    const bool isMoved = movePresetFileToTrash (preset->file);
    // Runs after a failed move too, so the list follows the disk; the preset pointer is dead from
    // here on.
    rescan();
    return isMoved;
}

juce::String RoomPresetStore::suggestName (const juce::String& roomName)
{
    const auto trimmed = roomName.trim();
    const auto base = trimmed.isEmpty() ? juce::String ("Room") : trimmed;
    auto candidate = base + " (User)";
    for (int n = 2; contains (candidate); ++n)
        candidate = base + " (User " + juce::String (n) + ")";
    return candidate;
}

const std::vector<RoomEntry>& RoomPresetStore::browserRows()
{
    scan();
    const auto generation = library.generation();
    // The count catches a rescan through its -1, and the generation catches a change in the
    // library.
    if (rowsPresetCount == static_cast<std::int64_t> (presetList.size()) && rowsLibraryGeneration == generation)
        return rows;

    rows.clear();
    for (const auto& preset : presetList)
    {
        const auto* entry = library.entryFor (preset.room);
        if (entry == nullptr)
            continue;
        auto row = *entry;
        // The prefix keeps the row's id apart from that of the room it was copied from.
        row.id = "preset:" + preset.name;
        row.name = preset.name;
        row.searchText = (preset.name + " " + entry->searchText + " preset user").toLowerCase();
        rows.push_back (std::move (row));
    }
    rowsPresetCount = static_cast<std::int64_t> (presetList.size());
    rowsLibraryGeneration = generation;
    return rows;
}
} // namespace rev
