#pragma once

#include "rooms/library/RoomEntry.h"

#include <map>
#include <memory>
#include <string_view>
#include <vector>

namespace rev
{
/** The rooms of a room pack, sorted by family and by name within a family (natural order, letter
    case ignored), each found by its id. Immutable once built, so any number of threads may read
    it at once. */
class RoomCatalogue
{
public:
    /** The empty catalogue, in use while no pack is open. */
    RoomCatalogue() = default;

    /** Sorts the entries and indexes them by id; null when two entries share an id. */
    static std::unique_ptr<RoomCatalogue> fromEntries (std::vector<RoomEntry> entries);

    const std::vector<RoomEntry>& entries() const noexcept { return sortedEntries; }
    int size() const noexcept { return static_cast<int> (sortedEntries.size()); }
    bool isEmpty() const noexcept { return sortedEntries.empty(); }

    /** The position of the room with exactly this id in entries(), or -1. */
    int indexOf (const juce::String& id) const;

    /** The room with exactly this id, or null. */
    const RoomEntry* find (const juce::String& id) const;

private:
    std::vector<RoomEntry> sortedEntries;
    std::map<juce::String, int> positionById;
};

/** Why a catalogue text was rejected. */
enum class CatalogueFault
{
    none,
    notJson,        // the text is not one JSON value
    noRoomList,     // there is no "irs" array at the top
    wrongRoomCount, // the "irs" array doesn't have one element per room of the pack
    unnamedRoom,    // an element has an empty name or family
    duplicateRoom   // two elements have the same family and name
};

/** A short English text of a fault, for the reason a pack can't be used. */
juce::String catalogueFaultText (CatalogueFault fault);

/** A parsed catalogue, or why there is none. */
struct CatalogueParse
{
    std::unique_ptr<RoomCatalogue> catalogue; // null when the text was rejected
    CatalogueFault fault = CatalogueFault::none;

    explicit operator bool() const noexcept { return catalogue != nullptr; }
};

/** Reads a room pack's catalogue (UTF-8 JSON whose "irs" array describes room i of the pack in
    element i) for a pack of roomCount rooms. Values of the wrong type convert as JUCE's var
    converts them. Any thread. */
CatalogueParse parseRoomCatalogue (std::string_view utf8Text, int roomCount);
} // namespace rev
