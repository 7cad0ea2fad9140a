#pragma once

#include "core/Expected.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rev
{
class RoomCatalogue;

/** Why a room of an open pack could not be read; the number is what the room library logs. */
enum class RoomReadFault : int
{
    none = 0,
    noSuchRoom = 261,     // the index lies outside the pack
    fileUnreadable = 262, // the room's file no longer opens as audio
    fileChanged = 263,    // the file now holds fewer frames or channels, or another rate, than when the pack opened
    readFailed = 264      // the reader failed part-way
};

/** The room pack: a folder holding "catalogue.json" (the catalogue text, one "irs" element per room
    in pack order) and one audio file per room named by its pack index ("0000.flac", "0001.flac",
    ...; the default pack's rooms are 24-bit stereo FLAC at 48 kHz). Opening checks every room file
    the catalogue counts and keeps its frames, channels and rate; reading a room checks them again.

    Immutable once open and shared by counted reference; any thread (the creation of readers is
    serialised inside, the reading itself is not). Files are only read, through the reader
    factory. */
class RoomPack
{
public:
    /** One room's file as found when the pack opened. */
    struct Room
    {
        std::uint32_t frames = 0;
        std::uint32_t channels = 0; // 1 or 2
        std::uint32_t sampleRate = 0;
    };

    static constexpr const char* catalogueFileName = "catalogue.json";

    /** "Rooms" in the machine-wide data folder, beside the engine's models. */
    static juce::File defaultFolder();

    /** The file name of room index: four digits (more when needed) and ".flac". */
    static juce::String roomFileName (int index);

    /** Opens the pack in the folder, or gives why it can't be used as a sentence for the user
        ("The room pack is missing: ..."). Reads the catalogue and the header of every room file. */
    static Expected<std::shared_ptr<const RoomPack>> open (const juce::File& folder);

    int roomCount() const noexcept { return static_cast<int> (rooms.size()); }

    /** Room index, which must lie in 0 .. roomCount() - 1. */
    const Room& room (int index) const { return rooms[static_cast<size_t> (index)]; }

    /** The catalogue text as stored (UTF-8 JSON). */
    const std::string& catalogueText() const noexcept { return catalogue; }

    /** Reads the first frames frames of every channel of room index into the same channels of
        into, which must hold at least as many channels and frames. */
    RoomReadFault readRoom (int index, int frames, juce::AudioBuffer<float>& into) const;

    /** The sentence for the first catalogue room whose length exceeds its file's; empty when
        every file is as long as the catalogue says. */
    juce::String findShortRoom (const RoomCatalogue& roomCatalogue) const;

    RoomPack (const RoomPack&) = delete;
    RoomPack& operator= (const RoomPack&) = delete;

private:
    RoomPack();

    std::unique_ptr<juce::AudioFormatReader> openRoom (int index) const;
    juce::String checkRooms (int declaredRooms);

    juce::File folder;
    std::string catalogue;
    std::vector<Room> rooms;
    mutable std::mutex readerLock;            // guards formats: any thread that reads a room
    mutable juce::AudioFormatManager formats; // the basic formats
};
} // namespace rev
