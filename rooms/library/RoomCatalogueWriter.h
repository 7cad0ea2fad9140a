#pragma once

#include "rooms/library/RoomEntry.h"

#include <string>
#include <vector>

namespace rev
{
/** The catalogue text of a room pack (UTF-8 JSON that parseRoomCatalogue reads back): an "irs"
    array whose element i holds the name, family, measures, envelope and features of entries[i],
    the pack's room i. Numbers are written with enough digits that every float reads back
    unchanged; a value that is not finite is written as 0. Pure; any thread. */
std::string writeRoomCatalogue (const std::vector<RoomEntry>& entriesInPackOrder);
} // namespace rev
