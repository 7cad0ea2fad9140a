#pragma once

#include "rooms/library/RoomCatalogue.h"
#include "rooms/library/RoomEntry.h"

#include <vector>

namespace rev
{
/** The order of a room search's result. Calls carry it as an int; a value outside the list
    orders like catalogueOrder. */
enum class RoomSort
{
    catalogueOrder = 0, // catalogue position
    byName = 1,         // name, natural and case-insensitive
    shortestFirst = 2,  // rt60 ascending
    longestFirst = 3,   // rt60 descending
    brightestFirst = 4, // brightness descending
    darkestFirst = 5,   // brightness ascending
    mostSimilar = 6     // distance to the reference room ascending
};

/** The words of a room search: the query in lower case split at spaces, a stretch in double
    quotes kept as one word (its quote marks dropped), blank words left out; every favourite word
    ("favorite", "favorites", "fav", "starred") is taken out and sets isFavoritesOnly. */
struct RoomQueryWords
{
    juce::StringArray words;
    bool isFavoritesOnly = false;
};

RoomQueryWords roomQueryWords (const juce::String& query);

/** Whether every word occurs in the room's search text (which is lower case). */
bool hasEveryWord (const RoomEntry& entry, const juce::StringArray& words);

/** How far apart two rooms sound: 0 for equal rooms, growing with difference, symmetric. The
    fingerprint distance when both rooms carry a fingerprint, else RoomEntry::roughDistance. */
double roomDistance (const RoomEntry& a, const RoomEntry& b);

/** The positions in catalogue.entries() of the rooms that match the query, in display order.
    The query's words (double quotes keep a phrase together) must all occur in a room's search
    text; a favourite word in it ("favorite", "favorites", "fav", "starred") keeps only the rooms
    in favorites. A non-empty family must equal the room's family. While words remain, rooms whose
    names match the words better come first, unless the sort is mostSimilar. reference is the
    room that mostSimilar orders by (it comes first when it is in the result); null gives
    catalogue order. Plain computation over its arguments; any thread. */
std::vector<int> searchRooms (const RoomCatalogue& catalogue,
                              const juce::StringArray& favorites,
                              const juce::String& query,
                              const juce::String& family,
                              RoomSort sort,
                              const RoomEntry* reference);
} // namespace rev
