#pragma once

#include "core/Expected.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

namespace rev
{
/** The installed room pack's folder, as the room library reads it (RoomPack::defaultFolder). */
juce::File roomPackFolder();

/** The audio file of the pack's room at this index, as the room library reads it. */
juce::String roomPackFileName (int packIndex);

/** What to make and how. */
struct RoomPackOptions
{
    std::uint64_t seed = 1;
    juce::StringArray onlyRooms;                        // room ids ("Halls/Church"); empty for every room
    int threads = 0;                                    // 0: as many as the machine has, at most 8
    std::function<void (const juce::String&)> progress; // a line per room made; may be empty
};

/** What a finished pack holds. */
struct RoomPackSummary
{
    int roomCount = 0;
    float worstDecayError = 0.0f; // the largest |measured / reference - 1| of any room
    juce::String worstRoom;
    juce::int64 bytes = 0; // the audio files and the catalogue together
};

/** The largest error of a room's measured decay against its reference decay that a pack may hold. */
constexpr float roomPackDecayTolerance = 0.10f;

/** Synthesises the default pack's rooms (or the chosen ones, in pack order), checks that every
    measured decay lies within the tolerance of its reference, and only then writes the pack into
    the folder (created when missing): one 24-bit stereo 48 kHz FLAC file per room and
    catalogue.json, each replaced whole. The same seed gives the same bytes. Numbered audio files
    beyond the new pack's rooms are removed. Fails with a sentence naming the room or the file.
    Rooms are made on up to `threads` worker threads; the call waits for them. */
Expected<RoomPackSummary> makeRoomPack (const juce::File& folder, const RoomPackOptions& options);
} // namespace rev
