#pragma once

#include "core/realtime/SharedService.h"
#include "core/words/EqBand.h"
#include "rooms/library/RoomEntry.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace rev
{
class RoomLibrary;

/** One reverb control that a room preset holds: the per-part parameter row and its value. */
struct RoomPresetValue
{
    std::int32_t index = 0;
    float value = 0.0f;
};

/** A user's saved room setting for a part, under a name that is its identity (found by exact
    name): the room id, the reverb controls it holds, the transient shaper, the room EQ and the
    part EQ. A plain value; message thread. */
struct RoomPreset
{
    juce::String name;
    juce::String room;
    std::vector<RoomPresetValue> values;
    EqBands roomEq = flatEqBands();
    EqBands partEq = flatEqBands();
    float tattack = 0.0f;
    float tsustain = 0.0f;
    juce::File file; // set by the store's scan only
};

/** The parameter rows a preset holds, in the order presets hold and read them. */
const std::array<int, 11>& roomPresetControls();

/** Reads a CORVANEROOMPRESET tree (the type in exactly this letter case) with a name and a room;
    false, and the preset unchanged, otherwise. */
bool readRoomPreset (const juce::ValueTree& tree, RoomPreset& preset);

/** The tree of a preset file: its name, room, PARAMS, EQ and PARTEQ. */
juce::ValueTree writeRoomPreset (const RoomPreset& preset);

/** "Room Presets" in the per-user data folder, created when missing (a failure is not reported). */
juce::File roomPresetFolder();

/** The trimmed name made a legal file name, "Preset" when that leaves nothing. */
juce::String roomPresetFileName (const juce::String& name);

/** The user's room presets, read from their folder, and the rows the room browser lists for them.
    Every operation scans the folder first when it has changed since (save, rename and remove
    rescan); changes by other programs are seen at the next rescan. Pointers and references it
    hands out stay valid until the next scan or rebuild of the rows.

    The process's store lives while someone holds it (SharedServiceHandle<RoomPresetStore>); it
    holds the process's room library.

    Message thread only; no lock. */
class RoomPresetStore
{
public:
    /** The process's store, over the room library of the process (held) and roomPresetFolder():
        what SharedService makes. */
    RoomPresetStore();

    /** A store over a library and a folder of its own (tests). */
    RoomPresetStore (RoomLibrary& library, juce::File folder);
    ~RoomPresetStore();

    RoomPresetStore (const RoomPresetStore&) = delete;
    RoomPresetStore& operator= (const RoomPresetStore&) = delete;

    void scan();
    void rescan();

    const std::vector<RoomPreset>& presets();

    /** The first preset of exactly this name (letter case counts), or null. */
    const RoomPreset* find (const juce::String& name);

    /** Whether a preset of this name ignoring case exists. */
    bool contains (const juce::String& name);

    /** Writes the preset (name trimmed of nothing: as the caller gave it) to its file. A file of
        another preset whose name maps to the same file name is kept and a free name taken; once
        the new file is in place, other files of a preset of this exact name go. False when the
        trimmed name or the room is empty or the write failed. */
    bool save (const RoomPreset& preset);

    /** Renames a preset; false when it is missing, the new name is blank or another preset holds
        it ignoring case. Changing only the letter case is a real rename that leaves one file. */
    bool rename (const juce::String& oldName, const juce::String& newName);

    /** Moves the preset's file to the Trash; false when there is no such preset or the move
        fails (the file is never deleted instead). */
    bool remove (const juce::String& name);

    /** "<room> (User)", else the first free "<room> (User n)" from n = 2, ignoring case. */
    juce::String suggestName (const juce::String& roomName);

    /** One row per preset whose room the library knows, shown and sorted like its room, found by
        the words "preset" and "user". */
    const std::vector<RoomEntry>& browserRows();

private:
    juce::File folderMade() const;
    juce::File writeFile (const RoomPreset& preset, const juce::String& replaceableName);

    std::optional<SharedServiceHandle<RoomLibrary>> processLibrary; // the process's store only
    RoomLibrary& library;
    juce::File folder;
    bool isScanned = false;
    std::vector<RoomPreset> presetList;
    std::vector<RoomEntry> rows;
    std::int32_t rowsLibraryGeneration = 0;
    std::int64_t rowsPresetCount = -1;
};
} // namespace rev
