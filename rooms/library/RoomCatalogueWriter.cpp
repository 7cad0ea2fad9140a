/*
 * Writes rooms as the JSON text that parseRoomCatalogue reads. The caller must pass the entries in
 * pack order, because an element's position is the only record of its pack index. Ids and search
 * texts are left out, as the reader rebuilds them.
 */
#include "rooms/library/RoomCatalogueWriter.h"

#include "core/text/JsonValue.h"

#include <cmath>
#include <cstdio>

namespace rev
{
namespace
{
JsonValue number (float value)
{
    // JSON has no notation for infinity or NaN, so either is stored as 0.
    if (!std::isfinite (value))
        return JsonValue::fromNumberText ("0");
    // Nine significant digits give back the same float.
    char text[32];
    std::snprintf (text, sizeof (text), "%.9g", static_cast<double> (value));
    return JsonValue::fromNumberText (text);
}

JsonValue text (const juce::String& value)
{
    return JsonValue::fromString (value.toStdString());
}

template <typename Values>
JsonValue numbers (const Values& values)
{
    auto list = JsonValue::makeArray();
    for (float value : values)
        list.push (number (value));
    return list;
}

JsonValue roomObject (const RoomEntry& entry)
{
    auto room = JsonValue::makeObject();
    room.set ("name", text (entry.name));
    room.set ("family", text (entry.family));
    room.set ("length", number (entry.length));
    room.set ("rt60", number (entry.rt60));
    room.set ("predelayMs", number (entry.predelayMs));
    room.set ("brightness", number (entry.brightness));
    room.set ("spread", number (entry.spread));
    room.set ("swells", JsonValue::fromBool (entry.swells));
    // Written regardless, an invalid envelope would come back marked valid, since the reader
    // judges by the number of values alone.
    if (entry.isEnvelopeValid)
        room.set ("envelope", numbers (entry.envelope));
    if (!entry.features.empty())
        room.set ("features", numbers (entry.features));
    return room;
}
} // namespace

std::string writeRoomCatalogue (const std::vector<RoomEntry>& entriesInPackOrder)
{
    // No entries give an empty "irs" array, which the reader accepts for a pack of 0 rooms.
    auto rooms = JsonValue::makeArray();
    for (const auto& entry : entriesInPackOrder)
        rooms.push (roomObject (entry));
    auto catalogue = JsonValue::makeObject();
    catalogue.set ("irs", std::move (rooms));
    return catalogue.toJson() + "\n";
}
} // namespace rev
