/*
 * Turns room ids and reference decays into full designs, once, and keeps them as one sorted list.
 * Each id is split into family and name, and then words found in the name, together with the
 * family and the decay, pick the traits. The model is chosen first because tone and predelay
 * depend on it. Within each step later rules override earlier ones, so the order of the checks is
 * their priority, and a trait that no rule touches keeps its default.
 */
#include "rooms/tools/RoomDesigns.h"

#include "core/roomchoice/RoomChoice.h"

#include <algorithm>
#include <cmath>

namespace rev
{
namespace
{
struct NamedDecay
{
    const char* id;
    float decaySeconds;
};

// The parts' fallback and default rooms that are not candidates, with decays that suit their names.
constexpr NamedDecay otherRooms[] = {
    { "Ambience/Glassy Drum Ambience", 0.45f },
    { "Rooms/Live Room", 0.95f },
    { "Rooms/Amp Room", 0.5f },
    { "Rooms/Drum Room", 0.7f },
    { "Rooms/Guitar Room", 0.8f },
    { "Halls/Piano Hall", 1.9f },
};

// Matches parts of words and ignores case, so "Glass" finds "Glassy Drum Ambience". A new keyword
// should be checked against every room name for accidental hits.
bool named (const RoomDesign& room, std::initializer_list<const char*> words)
{
    return std::any_of (words.begin(), words.end(), [&] (const char* word)
                        { return room.name.containsIgnoreCase (word); });
}

void chooseModel (RoomDesign& room)
{
    if (room.family == "Plates")
        room.model = RoomModel::plate;
    // Comes after the plate check, so a room of the Plates family with "Tank" in its name becomes
    // a spring.
    if (room.family == "Springs" || named (room, { "Spring", "Tank" }))
        room.model = RoomModel::spring;
    if (named (room, { "Swell" }))
        room.form = TailForm::swell;
    if (named (room, { "Ramp" }))
        room.form = TailForm::ramp;
    if (named (room, { "Freeze" }))
        room.form = TailForm::freeze;
}

void chooseTone (RoomDesign& room)
{
    if (named (room, { "Bright", "Glass", "Crisp", "Shimmer", "Steel", "Ice", "Polished", "Clean", "Brass", "Horns" }))
        room.tone = 0.8f;
    if (named (room, { "Dark", "Fat", "Soft", "Wood", "Antique", "Down", "Mausoleum", "Library", "Folk", "Barn", "Tape" }))
        room.tone = -0.8f;
    // Only ever raises the tone: a dark room at -0.8 goes to 0.3, while a bright one stays at 0.8.
    if (named (room, { "Silky", "Satin", "Ivory", "Vocal", "Vox", "Voice" }))
        room.tone = std::max (room.tone, 0.3f);
    // Shifts whatever was chosen above: neutral becomes 0.3, dark becomes -0.5, and bright would
    // be 1.1 but stops at 1.
    if (room.model == RoomModel::plate)
        room.tone = std::clamp (room.tone + 0.3f, -1.0f, 1.0f);
}

/** A shoebox of about the size a decay of this length and this kind suggest, shaped by its name. */
void chooseSize (RoomDesign& room)
{
    const float decay = room.referenceDecaySeconds;
    // For "Rooms/Live Room" at 0.95 s this gives 7.75 m, and the default proportions make it about
    // 7.75 by 5.4 by 3.5 m. "Halls/Piano Hall" at 1.9 s takes the hall rule instead and is 25.2 m
    // long.
    float length = 3.0f + 5.0f * decay;
    if (room.family == "Ambience")
        length = 2.5f + 4.0f * decay;
    if (room.family == "Halls")
        length = 10.0f + 8.0f * decay;
    std::array<float, 3> proportions{ 1.0f, 0.7f, 0.45f };
    if (named (room, { "Passage", "Concourse", "Long", "Cloister", "Canyon" }))
        proportions = { 1.0f, 0.3f, 0.35f };
    if (named (room, { "Booth", "Box", "Tight", "Small" }))
        proportions = { 1.0f, 0.85f, 0.75f };
    if (named (room, { "Church", "Cathedral", "Abbey", "Temple", "Atrium", "Castle" }))
        proportions = { 1.0f, 0.55f, 0.8f };
    if (named (room, { "Wide", "Open" }))
        proportions = { 0.7f, 1.0f, 0.4f };
    for (size_t i = 0; i < 3; ++i)
        room.sizeMetres[i] = length * proportions[i];
    // The largest side need not be the first, since wide rooms have a bigger second one. The 7.75
    // m room gets a predelay of about 7 ms.
    const float largest = *std::max_element (room.sizeMetres.begin(), room.sizeMetres.end());
    room.predelayMs = std::clamp (largest * 0.9f, 1.0f, 45.0f);
    // Plates and springs ignore the room's size here. A plate with a 2 s decay gets 6 ms, and the
    // cap of 12 ms is reached at 5 s.
    if (room.model == RoomModel::plate)
        room.predelayMs = std::clamp (2.0f + 2.0f * decay, 2.0f, 12.0f);
    if (room.model == RoomModel::spring)
        room.predelayMs = 3.0f;
}

void chooseCharacter (RoomDesign& room)
{
    if (named (room, { "Mono" }))
        room.correlation = 0.95f;
    if (named (room, { "Booth", "Tight", "Box", "Amp" }))
        room.correlation = 0.4f;
    // Each echo rule sets delay, gain and count together, so a name that matches two of them takes
    // the later set whole, never a mixture.
    if (named (room, { "Tape" }))
    {
        room.echoDelayMs = 55.0f;
        room.echoGain = 0.2f;
        room.echoCount = 2;
    }
    if (named (room, { "Slapping" }))
    {
        room.echoDelayMs = 95.0f;
        room.echoGain = 0.5f;
        room.echoCount = 2;
    }
    if (named (room, { "Canyon" }))
    {
        room.echoDelayMs = 260.0f;
        room.echoGain = 0.35f;
        room.echoCount = 3;
    }
    if (named (room, { "Breathing" }))
        room.breathingHz = 0.35f;
    if (named (room, { "Wave" }))
        room.waveHz = 0.6f;
    if (named (room, { "Shimmer", "Ice" }))
        room.shimmerDepth = 0.5f;
}

RoomDesign design (const char* roomId, float decaySeconds)
{
    RoomDesign room;
    const juce::String id (roomId);
    // Splits at the first slash, so joining the two parts again gives the same id. An id without a
    // slash would become all family with an empty name.
    room.family = id.upToFirstOccurrenceOf ("/", false, false);
    room.name = id.fromFirstOccurrenceOf ("/", false, false);
    room.referenceDecaySeconds = decaySeconds;
    chooseModel (room);
    chooseTone (room);
    chooseSize (room);
    chooseCharacter (room);
    return room;
}

std::vector<RoomDesign> makeDesigns()
{
    std::vector<RoomDesign> rooms;
    // The candidates come from the room choice's own table, so the pack holds exactly what it picks.
    for (const auto& row : roomCandidates())
        rooms.push_back (design (row.room, row.referenceDecaySeconds));
    // Nothing here removes duplicates, so a room listed in both tables would appear twice in the
    // pack.
    for (const auto& row : otherRooms)
        rooms.push_back (design (row.id, row.decaySeconds));
    // Natural order compares runs of digits as numbers, so a 2 sorts before a 10, and case is
    // ignored. Rooms that compare equal keep their table order.
    std::stable_sort (rooms.begin(), rooms.end(), [] (const RoomDesign& a, const RoomDesign& b)
                      {
                          if (const int byFamily = a.family.compareNatural (b.family, false); byFamily != 0)
                              return byFamily < 0;
                          return a.name.compareNatural (b.name, false) < 0; });
    return rooms;
}
} // namespace

const std::vector<RoomDesign>& defaultPackRooms()
{
    // Built on the first call, and the language makes that safe when several threads arrive
    // together. The returned reference stays valid until the program's static objects are
    // destroyed.
    static const std::vector<RoomDesign> rooms = makeDesigns();
    return rooms;
}
} // namespace rev
