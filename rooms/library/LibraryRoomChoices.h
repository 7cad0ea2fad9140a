#pragma once

#include "core/roomchoice/RoomChoice.h"
#include "rooms/library/RoomLibrary.h"

namespace rev
{
/** The room choice's view of a room library: a room exists when the library has its entry (an
    imported file that can be read, or a catalogue room of exactly that name).

    Threads: the message thread, like the room choice it serves. */
class LibraryRoomChoices : public RoomChoiceLibrary
{
public:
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
    RoomLibrary& library;
};

/** The room choice over the process's room library, with the process's one cache of room spectra. */
inline RoomChoiceLibrary& processRoomChoices()
{
    static LibraryRoomChoices choices (RoomLibrary::instance());
    return choices;
}
} // namespace rev
