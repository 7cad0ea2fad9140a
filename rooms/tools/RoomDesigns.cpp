#include "rooms/tools/RoomDesigns.h"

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

// The rooms the room choice for a part picks from, with their reference decays, in its order.
constexpr NamedDecay candidateRooms[] = {
    { "Ambience/Spring", 0.24f },
    { "Ambience/Wood", 0.25f },
    { "Rooms/Tight Space", 0.27f },
    { "Ambience/Tape", 0.29f },
    { "Ambience/Stage", 0.32f },
    { "Ambience/Shimmering Ambience", 0.35f },
    { "Ambience/Open Ambience", 0.39f },
    { "Rooms/Foyer", 0.42f },
    { "Ambience/Vocal Ambience", 0.43f },
    { "Ambience/Impact", 0.48f },
    { "Ambience/Glassy Small Ambience", 0.52f },
    { "Ambience/Tank", 0.52f },
    { "Ambience/Wide Ambience", 0.53f },
    { "Rooms/Vocal Room", 0.62f },
    { "Rooms/Drum Booth", 0.63f },
    { "Ambience/Bright Small Ambience", 0.63f },
    { "Ambience/Glassy Wide Ambience", 0.7f },
    { "Rooms/Soft Room", 0.76f },
    { "Rooms/Box Room", 0.81f },
    { "Rooms/Library", 0.81f },
    { "Rooms/Very Small Room", 0.84f },
    { "Ambience/Glassy Studio Ambience", 0.87f },
    { "Rooms/Medium Space", 0.94f },
    { "Rooms/Mono Drums", 0.97f },
    { "Plates/Drum Plate", 1.04f },
    { "Plates/Brushed Steel", 1.07f },
    { "Halls/Music Hall", 1.1f },
    { "Plates/Crisp Plate", 1.14f },
    { "Rooms/Chamber Recital", 1.14f },
    { "Plates/Bright Vocal Plate", 1.18f },
    { "Halls/Church", 1.2f },
    { "Halls/Studio Hall", 1.21f },
    { "Rooms/Large Chamber", 1.22f },
    { "Rooms/Cafe", 1.24f },
    { "Plates/Vocal Plate", 1.27f },
    { "Halls/Concert Hall", 1.35f },
    { "Plates/Strings Plate", 1.36f },
    { "Rooms/Wood House", 1.36f },
    { "Plates/Glassy Studio Plate", 1.37f },
    { "Plates/Brass Section", 1.48f },
    { "Plates/Glassy Vocal Plate", 1.5f },
    { "Halls/Banquet Hall", 1.51f },
    { "Halls/Ballroom", 1.54f },
    { "Halls/Vocal Hall", 1.56f },
    { "Plates/Classic Plate", 1.57f },
    { "Halls/Passage Down", 1.58f },
    { "Plates/Bright Classic Plate", 1.6f },
    { "Plates/Pop Plate", 1.6f },
    { "Plates/Slapping", 1.6f },
    { "Plates/Mix Plate", 1.64f },
    { "Halls/Small Church", 1.68f },
    { "Halls/Medium Hall", 1.69f },
    { "Rooms/Ensemble Room", 1.69f },
    { "Plates/Glassy Medium Plate", 1.71f },
    { "Rooms/Alive Chamber", 1.76f },
    { "Halls/Town Hall", 1.77f },
    { "Halls/Quartet", 1.81f },
    { "Halls/Vox Hall", 1.81f },
    { "Rooms/Barn", 1.82f },
    { "Rooms/Fat Chamber", 1.82f },
    { "Plates/Bright Long Plate", 1.89f },
    { "Halls/Concourse", 1.91f },
    { "Plates/Bright Rich Plate", 1.92f },
    { "Plates/Silky Plate", 1.92f },
    { "Rooms/Drum Chamber", 2.03f },
    { "Rooms/Piano Room", 2.07f },
    { "Halls/Wideness", 2.09f },
    { "Halls/Glass Atrium", 2.21f },
    { "Plates/Big Plate", 2.24f },
    { "Halls/Canyon Drums", 2.24f },
    { "Rooms/Soundstage", 2.25f },
    { "Rooms/Empty Chamber", 2.3f },
    { "Rooms/Plant Room", 2.3f },
    { "Halls/Horns", 2.32f },
    { "Halls/Ivory Hall", 2.32f },
    { "Halls/Reverie", 2.47f },
    { "Plates/Multiplate", 2.52f },
    { "Plates/Satin Snare", 2.54f },
    { "Plates/Wide Plate", 2.64f },
    { "Plates/Rich Plate", 2.67f },
    { "Plates/Bright Brass", 2.71f },
    { "Plates/Orchestral Plate", 2.81f },
    { "Halls/Great Hall", 2.83f },
    { "Plates/Clean Long Plate", 2.87f },
    { "Rooms/Folk Room", 2.87f },
    { "Plates/Wave Plate", 3.03f },
    { "Plates/Slow Plate", 3.13f },
    { "Halls/Amphitheater", 3.13f },
    { "Plates/Glassy Huge Plate", 3.33f },
    { "Halls/Abbey", 3.38f },
    { "Halls/Grand Cathedral", 3.42f },
    { "Halls/Country Voice", 3.84f },
    { "Halls/Bright Hall", 3.88f },
    { "Plates/Bright Big Plate", 3.98f },
    { "Halls/Temple", 4.0f },
    { "Plates/Polished Brass", 4.11f },
    { "Halls/Gym", 4.15f },
    { "Halls/Long Church", 4.25f },
    { "Halls/Cloister", 4.27f },
    { "Plates/Epic Plate", 4.37f },
    { "Special FX/Big Swell", 4.55f },
    { "Springs/Fat Spring", 4.6f },
    { "Halls/Mausoleum", 4.7f },
    { "Plates/Freeze", 4.87f },
    { "Halls/Reverb Ramp", 4.97f },
    { "Halls/Darkness", 5.12f },
    { "Plates/Antique Plate", 5.15f },
    { "Halls/Ice Castle", 5.35f },
    { "Springs/Wet Spring", 5.6f },
    { "Halls/Vast Hall", 5.75f },
    { "Halls/Breathing Canyon", 6.44f },
    { "Plates/Clean Endless Plate", 6.69f },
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

bool named (const RoomDesign& room, std::initializer_list<const char*> words)
{
    return std::any_of (words.begin(), words.end(), [&] (const char* word)
                        { return room.name.containsIgnoreCase (word); });
}

void chooseModel (RoomDesign& room)
{
    if (room.family == "Plates")
        room.model = RoomModel::plate;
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
    if (named (room, { "Silky", "Satin", "Ivory", "Vocal", "Vox", "Voice" }))
        room.tone = std::max (room.tone, 0.3f);
    if (room.model == RoomModel::plate)
        room.tone = std::clamp (room.tone + 0.3f, -1.0f, 1.0f);
}

/** A shoebox of about the size a decay of this length and this kind suggest, shaped by its name. */
void chooseSize (RoomDesign& room)
{
    const float decay = room.referenceDecaySeconds;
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
    const float largest = *std::max_element (room.sizeMetres.begin(), room.sizeMetres.end());
    room.predelayMs = std::clamp (largest * 0.9f, 1.0f, 45.0f);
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

RoomDesign design (const NamedDecay& row)
{
    RoomDesign room;
    const juce::String id (row.id);
    room.family = id.upToFirstOccurrenceOf ("/", false, false);
    room.name = id.fromFirstOccurrenceOf ("/", false, false);
    room.referenceDecaySeconds = row.decaySeconds;
    chooseModel (room);
    chooseTone (room);
    chooseSize (room);
    chooseCharacter (room);
    return room;
}

std::vector<RoomDesign> makeDesigns()
{
    std::vector<RoomDesign> rooms;
    for (const auto& row : candidateRooms)
        rooms.push_back (design (row));
    for (const auto& row : otherRooms)
        rooms.push_back (design (row));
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
    static const std::vector<RoomDesign> rooms = makeDesigns();
    return rooms;
}
} // namespace rev
