/*
 * Opens a folder holding a JSON catalogue and one numbered audio file per room, and reads rooms
 * from it. Opening refuses the pack at the first missing or unusable file and records each file's
 * length, channels and rate; later reads reopen the file and check it against that record. Whether
 * the catalogue's lengths fit the files is a separate step, findShortRoom, which needs the parsed
 * catalogue and which the library calls after opening.
 */
#include "rooms/library/RoomPack.h"

#include "core/ErrorCode.h"
#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "core/text/JsonValue.h"
#include "media/AudioFileKind.h"
#include "media/AudioReaderFactory.h"
#include "rooms/library/RoomCatalogue.h"

#include <limits>

namespace rev
{
namespace
{
constexpr juce::int64 catalogueSizeLimitBytes = 16 * 1024 * 1024;
constexpr double highestSampleRate = 768000.0;

// A catalogue stores lengths rounded; a file this much shorter still counts as whole.
constexpr double lengthToleranceSeconds = 0.001;

Expected<std::shared_ptr<const RoomPack>> refused (const juce::String& sentence)
{
    return Expected<std::shared_ptr<const RoomPack>>::failure (ErrorCode::roomsUnavailable, sentence);
}

/** The number of elements of the catalogue's "irs" array: the rooms the pack must hold. 0 when the
    text has none, which the catalogue's own reading then reports. */
int declaredRoomCount (const std::string& text)
{
    size_t position = 0;
    const auto parsed = parseJson (text, position);
    if (!parsed)
        return 0;
    const auto& rooms = parsed.value.get ("irs");
    if (rooms.kind() != JsonKind::array)
        return 0;
    // The count is cut to the largest int before the cast, which could otherwise turn it negative.
    return static_cast<int> (std::min (rooms.items().size(), static_cast<size_t> (std::numeric_limits<int>::max())));
}

/** What makes a room file's audio unusable as a room, or empty when nothing does. */
juce::String roomFileFault (const juce::AudioFormatReader& reader)
{
    if (reader.numChannels < 1 || reader.numChannels > 2)
        return "has " + juce::String (reader.numChannels) + " channels where a room has one or two";
    if (reader.lengthInSamples <= 0)
        return "is empty";
    if (reader.lengthInSamples > std::numeric_limits<int>::max())
        return "is too long";
    const auto rate = reader.sampleRate;
    // The rate must be a whole number because checkRooms stores it as an integer, which readRoom
    // later compares exactly: 44100.5 is refused, and so is NaN.
    if (!(rate > 0.0 && rate <= highestSampleRate && rate == std::floor (rate)))
        return "has no usable sample rate";
    return {};
}
} // namespace

RoomPack::RoomPack()
{
    formats.registerBasicFormats();
}

juce::File RoomPack::defaultFolder()
{
    return machineDataFolder().getChildFile ("Rooms");
}

juce::String RoomPack::roomFileName (int index)
{
    // Room 7 is "0007.flac"; an index past 9999 simply gets a longer name.
    return juce::String (index).paddedLeft ('0', 4) + ".flac";
}

Expected<std::shared_ptr<const RoomPack>> RoomPack::open (const juce::File& folder)
{
    if (!folder.isDirectory())
        return refused ("The room pack is missing: there is no folder " + folder.getFullPathName() + ".");

    const auto catalogueFile = folder.getChildFile (catalogueFileName);
    if (!isRegularFile (catalogueFile))
        return refused ("The room pack is incomplete: its catalogue " + juce::String (catalogueFileName) + " is missing.");
    auto read = readOutsideFile (catalogueFile, static_cast<std::uint64_t> (catalogueSizeLimitBytes));
    if (!read.isOk())
        return refused ("The room pack is damaged: its catalogue " + juce::String (catalogueFileName) + " can't be read.");

    std::shared_ptr<RoomPack> pack (new RoomPack());
    pack->folder = folder;
    pack->catalogue = std::move (read.bytes);
    // The folder and the catalogue text must be set by now, since openRoom builds its paths from
    // the one and the room count comes from the other.
    if (const auto fault = pack->checkRooms (declaredRoomCount (pack->catalogue)); fault.isNotEmpty())
        return refused (fault);
    return std::shared_ptr<const RoomPack> (std::move (pack));
}

juce::String RoomPack::checkRooms (int declaredRooms)
{
    rooms.reserve (static_cast<size_t> (declaredRooms));
    for (int index = 0; index < declaredRooms; ++index)
    {
        // Files are taken in index order and the first fault ends the loop, so rooms[i] describes
        // file i.
        const auto name = roomFileName (index);
        if (!isRegularFile (folder.getChildFile (name)))
            return "The room pack is incomplete: its room file " + name + " is missing.";
        const auto reader = openRoom (index);
        if (reader == nullptr)
            return "The room pack is damaged: its room file " + name + " can't be read as audio.";
        if (const auto fault = roomFileFault (*reader); fault.isNotEmpty())
            return "The room pack is damaged: its room file " + name + " " + fault + ".";
        // roomFileFault has already bounded the length and the rate, so neither cast loses
        // anything.
        rooms.push_back ({ static_cast<std::uint32_t> (reader->lengthInSamples), reader->numChannels,
                           static_cast<std::uint32_t> (reader->sampleRate) });
    }
    return {};
}

std::unique_ptr<juce::AudioFormatReader> RoomPack::openRoom (int index) const
{
    // Only making the reader uses the shared formats; the caller reads its samples without the
    // lock.
    const std::lock_guard<std::mutex> hold (readerLock);
    return createAudioReader (formats, folder.getChildFile (roomFileName (index)));
}

RoomReadFault RoomPack::readRoom (int index, int frames, juce::AudioBuffer<float>& into) const
{
    if (index < 0 || index >= roomCount())
        return RoomReadFault::noSuchRoom;
    const auto& expected = room (index);
    jassert (frames >= 0 && frames <= into.getNumSamples() && static_cast<int> (expected.channels) <= into.getNumChannels());

    const auto reader = openRoom (index);
    if (reader == nullptr)
        return RoomReadFault::fileUnreadable;
    // The file may have been replaced since opening. Its length is compared with the frames asked
    // for, not with the recorded length.
    if (reader->numChannels != expected.channels || reader->sampleRate != static_cast<double> (expected.sampleRate)
        || reader->lengthInSamples < frames)
        return RoomReadFault::fileChanged;
    // Only the room's own channels are written; for a mono room readPackIr fills the second one
    // afterwards.
    if (!reader->read (into.getArrayOfWritePointers(), static_cast<int> (expected.channels), 0, frames))
        return RoomReadFault::readFailed;
    return RoomReadFault::none;
}

juce::String RoomPack::findShortRoom (const RoomCatalogue& roomCatalogue) const
{
    for (const auto& entry : roomCatalogue.entries())
    {
        // Entries whose index has no file here have no length to compare with.
        if (entry.packIndex < 0 || entry.packIndex >= roomCount())
            continue;
        const auto& file = room (entry.packIndex);
        const auto fileSeconds = static_cast<double> (file.frames) / static_cast<double> (file.sampleRate);
        // Against a catalogue length of 2.5 s, 119,980 frames at 48 kHz last about 2.4996 s and
        // pass, while 119,900 last about 2.4979 s and are refused.
        if (static_cast<double> (entry.length) > fileSeconds + lengthToleranceSeconds)
            return withErrorCode ("The room pack is damaged: its room file " + roomFileName (entry.packIndex)
                                      + " is shorter than its catalogue says.",
                                  ErrorCode::roomsUnavailable);
    }
    return {};
}
} // namespace rev
