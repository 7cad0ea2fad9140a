/*
 * Turns the text of a pack's catalogue into a sorted list of rooms that can be looked up by id.
 * parseRoomCatalogue tests encoding, syntax, room list and count in that order, has readEntry fill
 * one RoomEntry per element, then hands them to fromEntries, which sorts and indexes them. The
 * first failure rejects the whole text with its fault. Other than a missing name or family, a bad
 * value inside an element doesn't reject it: it converts to a default or is dropped.
 */
#include "rooms/library/RoomCatalogue.h"

#include "core/text/JsonValue.h"
#include "core/text/TreeNumbers.h"
#include "platform/files/Utf8.h"
#include "rooms/library/IrFingerprint.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace rev
{
namespace
{
/** A scalar JSON value as JUCE's JSON reader would have made it, so that conversions to numbers,
    texts and truth values follow juce::var. Arrays and objects become void: as names they are
    empty, as numbers 0. */
juce::var asVar (const JsonValue& value)
{
    switch (value.kind())
    {
        case JsonKind::boolean:
            return value.asBool();
        case JsonKind::string:
        {
            const auto bytes = value.asString();
            return juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
        }
        case JsonKind::number:
        {
            const auto text = value.numberText();
            std::int64_t whole = 0;
            // The number is whole only if the parse consumes all of the text. "12" does; "1.5"
            // stops at the point, "1e3" stops at the e and an integer beyond 64 bits reports an
            // error, so these are read as doubles instead.
            const auto parsed = std::from_chars (text.data(), text.data() + text.size(), whole);
            const bool isWhole = parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
            if (!isWhole)
                return numberFromText (text).value_or (0.0);
            // 48000 becomes an int, 3000000000 an int64, which keeps its digits where a cast to
            // int would not.
            if (whole >= std::numeric_limits<int>::min() && whole <= std::numeric_limits<int>::max())
                return static_cast<int> (whole);
            return static_cast<juce::int64> (whole);
        }
        case JsonKind::null:
        case JsonKind::array:
        case JsonKind::object:
            break;
    }
    return {};
}

/** A JSON value as a truth value: JUCE counts an array or an object as true. */
bool asTruth (const JsonValue& value)
{
    // Tested first because asVar turns both kinds into a void var, which would read as false.
    if (value.kind() == JsonKind::array || value.kind() == JsonKind::object)
        return true;
    return static_cast<bool> (asVar (value));
}

/** A number as a float; a number held as text is read by the house's reader, as JUCE's reading
    of text overflows on a long exponent. */
float asFloat (const JsonValue& value)
{
    if (value.kind() == JsonKind::string)
        return static_cast<float> (numberFromText (value.asString()).value_or (0.0));
    return static_cast<float> (asVar (value));
}

// A short list fills the leading values and clears the valid flag; a longer one is cut to the
// envelope's size and still counts as valid. Anything but an array leaves the entry as it was.
void readEnvelope (const JsonValue& values, RoomEntry& entry)
{
    if (values.kind() != JsonKind::array)
        return;
    const auto& items = values.items();
    const auto stored = std::min (items.size(), entry.envelope.size());
    for (size_t i = 0; i < stored; ++i)
        entry.envelope[i] = asFloat (items[i]);
    entry.isEnvelopeValid = items.size() >= entry.envelope.size();
}

// Keeps the list whole or not at all: 89 numbers, or 90 with another version in front, leave the
// entry's features untouched, and the room is still accepted.
void readFeatures (const JsonValue& values, RoomEntry& entry)
{
    if (values.kind() != JsonKind::array)
        return;
    std::vector<float> features;
    features.reserve (values.items().size());
    for (const auto& item : values.items())
        features.push_back (asFloat (item));
    // Only what reads back as a fingerprint is kept.
    if (IrFingerprint().fromVector (features))
        entry.features = std::move (features);
}

/** One element of "irs"; false when it has no name or no family. */
bool readEntry (const JsonValue& element, int packIndex, RoomEntry& entry)
{
    // The element's place in the "irs" array, recorded here because sorting later moves the entry
    // away from it.
    entry.packIndex = packIndex;
    entry.name = asVar (element.get ("name")).toString();
    entry.family = asVar (element.get ("family")).toString();
    if (entry.name.isEmpty() || entry.family.isEmpty())
        return false;
    // Family "Halls" and name "Large" give "Halls/Large", the key by which fromEntries detects
    // duplicates.
    entry.id = entry.family + "/" + entry.name;
    entry.length = asFloat (element.get ("length"));
    entry.rt60 = asFloat (element.get ("rt60"));
    entry.predelayMs = asFloat (element.get ("predelayMs"));
    entry.brightness = asFloat (element.get ("brightness"));
    entry.spread = asFloat (element.get ("spread"));
    entry.swells = asTruth (element.get ("swells"));
    readEnvelope (element.get ("envelope"), entry);
    readFeatures (element.get ("features"), entry);
    // Built last, since describeRoom is given the entry and needs its measures filled in. The text
    // is lower case, so a search has to lower its own words before comparing.
    entry.searchText = (entry.name + " " + entry.family + " " + describeRoom (entry)).toLowerCase();
    return true;
}

// True also when from is the end of the text. The four characters are the ones JSON allows as
// white space.
bool isOnlySpace (std::string_view text, size_t from)
{
    return std::all_of (text.begin() + static_cast<long> (from), text.end(),
                        [] (char c)
                        { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

CatalogueParse rejected (CatalogueFault fault)
{
    return { nullptr, fault };
}
} // namespace

std::unique_ptr<RoomCatalogue> RoomCatalogue::fromEntries (std::vector<RoomEntry> entries)
{
    // Natural order puts "Room 2" before "Room 10". Names that differ only in case compare equal
    // here, and the stable sort keeps them in the order they came.
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const RoomEntry& a, const RoomEntry& b)
                      {
                          if (const int byFamily = a.family.compareNatural (b.family, false); byFamily != 0)
                              return byFamily < 0;
                          return a.name.compareNatural (b.name, false) < 0;
                      });
    // Positions are taken after the sort so that they match entries(). emplace refuses an id
    // already present, which ends the build with null. Ids compare with case, so "Halls/A" and
    // "Halls/a" are two rooms.
    auto catalogue = std::make_unique<RoomCatalogue>();
    for (size_t i = 0; i < entries.size(); ++i)
        if (!catalogue->positionById.emplace (entries[i].id, static_cast<int> (i)).second)
            return nullptr;
    // Moved only now, as the loop above still reads the ids from entries.
    catalogue->sortedEntries = std::move (entries);
    return catalogue;
}

int RoomCatalogue::indexOf (const juce::String& id) const
{
    const auto found = positionById.find (id);
    return found == positionById.end() ? -1 : found->second;
}

const RoomEntry* RoomCatalogue::find (const juce::String& id) const
{
    // The pointer refers into the catalogue's own list, so it is valid only while the catalogue
    // lives.
    const int position = indexOf (id);
    return position < 0 ? nullptr : &sortedEntries[static_cast<size_t> (position)];
}

juce::String catalogueFaultText (CatalogueFault fault)
{
    switch (fault)
    {
        case CatalogueFault::none:
            return {};
        case CatalogueFault::notJson:
            return "its catalogue is not readable";
        case CatalogueFault::noRoomList:
            return "its catalogue lists no rooms";
        case CatalogueFault::wrongRoomCount:
            return "its catalogue doesn't match its rooms";
        case CatalogueFault::unnamedRoom:
            return "its catalogue has a room without a name or family";
        case CatalogueFault::duplicateRoom:
            return "its catalogue names a room twice";
    }
    return {};
}

CatalogueParse parseRoomCatalogue (std::string_view utf8Text, int roomCount)
{
    // Names become juce::Strings, which read a cut UTF-8 sequence past its end.
    if (!platform::isValidUtf8 (utf8Text))
        return rejected (CatalogueFault::notJson);
    // parseJson leaves position behind the value it read; a second value or stray text after it
    // makes the whole text unreadable.
    size_t position = 0;
    const auto parsed = parseJson (utf8Text, position);
    if (!parsed || !isOnlySpace (utf8Text, position))
        return rejected (CatalogueFault::notJson);
    const auto& rooms = parsed.value.get ("irs");
    if (rooms.kind() != JsonKind::array)
        return rejected (CatalogueFault::noRoomList);
    // The sign is tested first, because -1 cast to size_t would become a huge count.
    if (roomCount < 0 || rooms.items().size() != static_cast<size_t> (roomCount))
        return rejected (CatalogueFault::wrongRoomCount);

    std::vector<RoomEntry> entries (rooms.items().size());
    for (size_t i = 0; i < entries.size(); ++i)
        if (!readEntry (rooms.items()[i], static_cast<int> (i), entries[i]))
            return rejected (CatalogueFault::unnamedRoom);

    // Null from fromEntries has one cause, a repeated id, hence the fault below.
    auto catalogue = RoomCatalogue::fromEntries (std::move (entries));
    if (catalogue == nullptr)
        return rejected (CatalogueFault::duplicateRoom);
    return { std::move (catalogue), CatalogueFault::none };
}
} // namespace rev
