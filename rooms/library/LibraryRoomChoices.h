#pragma once

#include "core/realtime/SharedService.h"
#include "core/roomchoice/RoomChoice.h"
#include "rooms/library/RoomLibrary.h"

#include <optional>

namespace rev
{
/** The room choice's view of a room library: a room exists when the library has its entry (an
    imported file that can be read, or a catalogue room of exactly that name).

    The process's one (over the process's room library, with the process's one cache of room
    spectra) lives while someone holds it (SharedServiceHandle<LibraryRoomChoices>): every
    processor and ARA document controller; it holds the library.

    Threads: the message thread, like the room choice it serves. */
class LibraryRoomChoices : public RoomChoiceLibrary
{
public:
    /** The process's room choices, holding the process's library: what SharedService makes. */
    LibraryRoomChoices()
        : processLibrary (std::in_place)
        , library (**processLibrary)
    {
    }

    explicit LibraryRoomChoices (RoomLibrary& roomLibrary)
        : library (roomLibrary)
    {
    }

    bool isPackOpen() override { return library.isPackOpen(); }

    std::optional<float> roomRt60 (const juce::String& room) override
    {
        if (const auto* entry = library.entryFor (room))
            return entry->rt60;
        return std::nullopt;
    }

    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String& room, double& sampleRate) override
    {
        return library.roomIr (room, sampleRate);
    }

private:
    std::optional<SharedServiceHandle<RoomLibrary>> processLibrary; // the process's choices only
    RoomLibrary& library;
};
} // namespace rev
