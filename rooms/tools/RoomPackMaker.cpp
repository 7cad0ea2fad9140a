/*
 * Builds a room pack in a folder, in stages that makeRoomPack runs in order: choose designs,
 * synthesise them in memory, check the measured decays, then write. The first three stages leave
 * the disk alone, so an unknown id or a decay out of tolerance fails before the folder is touched.
 * Designs, synthesised rooms, file numbers and catalogue entries are matched by position alone, so
 * the order chooseRooms sets must hold to the end. Audio files are written first, then the
 * catalogue, and leftover numbered files go last.
 */
#include "rooms/tools/RoomPackMaker.h"

#include "rooms/library/RoomPack.h"

#include "core/settings/AtomicFileStream.h"
#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "platform/files/AtomicFile.h"
#include "rooms/library/RoomCatalogueWriter.h"
#include "rooms/tools/RoomSynthesis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace rev
{
namespace
{
// Matches the 2^23 grid that renderRoom rounds to; with fewer bits the files would no longer hold
// the samples that were measured.
constexpr int flacBits = 24;
constexpr int flacQualityIndex = 5; // libFLAC's default compression level

// Walks the pack, not the request, so the result has pack order and an id asked for twice is
// chosen once. The pointers lead into defaultPackRooms(), which must outlive them. With several
// unknown ids, `missing` ends up as the last.
std::vector<const RoomDesign*> chooseRooms (const RoomPackOptions& options, juce::String& missing)
{
    std::vector<const RoomDesign*> chosen;
    for (const auto& design : defaultPackRooms())
        if (options.onlyRooms.isEmpty() || options.onlyRooms.contains (design.id()))
            chosen.push_back (&design);
    for (const auto& id : options.onlyRooms)
        if (std::none_of (chosen.begin(), chosen.end(), [&] (const RoomDesign* d)
                          { return d->id() == id; }))
            missing = id;
    return chosen;
}

/** Makes every chosen room, each on whichever worker is free; the results keep pack order. */
std::vector<SynthesisedRoom> synthesiseAll (const std::vector<const RoomDesign*>& designs, const RoomPackOptions& options)
{
    // Sized before the workers start: each writes its own elements and the vector never
    // reallocates, so the results need no lock.
    std::vector<SynthesisedRoom> rooms (designs.size());
    std::atomic<size_t> next{ 0 };
    std::mutex reportLock; // the workers take turns at the progress callback
    const auto work = [&]
    {
        // The atomic increment hands out each index once. Six rooms and four workers leave `next`
        // at 10, since every worker draws one index past the end to learn it is done.
        for (size_t i = next++; i < designs.size(); i = next++)
        {
            rooms[i] = synthesiseRoom (*designs[i], options.seed);
            if (options.progress)
            {
                const std::lock_guard<std::mutex> hold (reportLock);
                options.progress (designs[i]->id() + ": decay " + juce::String (rooms[i].entry->rt60, 3) + " s (reference "
                                  + juce::String (designs[i]->referenceDecaySeconds, 2) + " s)");
            }
        }
    };
    // hardware_concurrency() may return 0 when the count is unknown. The cap of 8 holds for this
    // automatic choice alone: 16 cores give 8 workers, but options.threads = 12 gives 12.
    const unsigned machine = std::max (1u, std::thread::hardware_concurrency());
    const auto count = static_cast<size_t> (options.threads > 0 ? options.threads : static_cast<int> (std::min (machine, 8u)));
    std::vector<std::thread> workers;
    // Starts at 1 because the calling thread works too: 8 workers wanted for 6 rooms start 5
    // threads.
    for (size_t t = 1; t < std::min (count, designs.size()); ++t)
        workers.emplace_back (work);
    work();
    // The lambda refers to this function's locals, so the threads must end before it returns.
    for (auto& worker : workers)
        worker.join();
    return rooms;
}

juce::Result writeFlac (const juce::File& target, const juce::AudioBuffer<float>& samples)
{
    const auto failure = juce::Result::fail ("Can't write the room file " + target.getFullPathName());
    AtomicFileStream stream (target, platform::FileAccess::readableByAll);
    if (!stream.openedOk())
        return failure;
    {
        // This block destroys the writer before commit(); otherwise the file would be committed
        // with its header unfinished.
        juce::FlacAudioFormat flac;
        auto borrowed = stream.borrow();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (borrowed.get(), roomPackSampleRate, 2, flacBits, {}, flacQualityIndex));
        if (writer == nullptr)
            return failure;
        // Released only after the null check: when no writer is made, the stream still belongs to
        // `borrowed`.
        borrowed.release(); // the writer owns it now
        if (!writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()))
            return failure;
    } // the writer completes the stream's header as it ends
    const auto committed = stream.commit();
    return committed.failed() ? juce::Result::fail (committed.getErrorMessage()) : juce::Result::ok();
}

/** Numbered room files of an earlier, larger pack. */
void removeStaleRooms (const juce::File& folder, int roomCount)
{
    for (const auto& file : findChildFiles (folder, juce::File::findFiles, "*.flac"))
    {
        const auto stem = file.getFileNameWithoutExtension();
        // With roomCount 1, "0099" goes and "0000" stays; "notes" or a five-digit name is left
        // alone.
        if (stem.length() == 4 && stem.containsOnly ("0123456789") && stem.getIntValue() >= roomCount)
            file.deleteFile();
    }
}

juce::Result checkDecays (const std::vector<const RoomDesign*>& designs, const std::vector<SynthesisedRoom>& rooms,
                          RoomPackSummary& summary)
{
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        // The isEmpty() test records the first room even when its error is exactly 0, so worstRoom
        // gets a name.
        if (rooms[i].decayError > summary.worstDecayError || summary.worstRoom.isEmpty())
        {
            summary.worstDecayError = rooms[i].decayError;
            summary.worstRoom = designs[i]->id();
        }
        // A reference of 2.0 s measured as 2.3 s gives 0.15 and fails. Synthesis aims for 0.02, so
        // this catches rooms its corrections couldn't bring close enough.
        if (rooms[i].decayError > roomPackDecayTolerance)
            return juce::Result::fail ("The room " + designs[i]->id() + " decays in " + juce::String (rooms[i].entry->rt60, 3)
                                       + " s instead of " + juce::String (designs[i]->referenceDecaySeconds, 2) + " s");
    }
    return juce::Result::ok();
}
} // namespace

juce::File roomPackFolder()
{
    return RoomPack::defaultFolder();
}

juce::String roomPackFileName (int packIndex)
{
    return RoomPack::roomFileName (packIndex);
}

Expected<RoomPackSummary> makeRoomPack (const juce::File& folder, const RoomPackOptions& options)
{
    juce::String missing;
    const auto designs = chooseRooms (options, missing);
    if (missing.isNotEmpty())
        return Expected<RoomPackSummary>::failure (Failure::uncoded ("The default pack has no room " + missing));

    const auto rooms = synthesiseAll (designs, options);
    RoomPackSummary summary;
    summary.roomCount = static_cast<int> (rooms.size());
    if (const auto checked = checkDecays (designs, rooms, summary); checked.failed())
        return Expected<RoomPackSummary>::failure (Failure::uncoded (checked.getErrorMessage()));

    if (!folder.createDirectory())
        return Expected<RoomPackSummary>::failure (Failure::uncoded ("Can't create the folder " + folder.getFullPathName()));
    std::vector<RoomEntry> entries;
    for (size_t i = 0; i < rooms.size(); ++i)
    {
        // The number is the place among the chosen rooms, so a single chosen room becomes file 0
        // wherever it stands in the full pack.
        const auto target = folder.getChildFile (roomPackFileName (static_cast<int> (i)));
        if (const auto written = writeFlac (target, rooms[i].samples); written.failed())
            return Expected<RoomPackSummary>::failure (Failure::uncoded (written.getErrorMessage()));
        summary.bytes += target.getSize();
        entries.push_back (*rooms[i].entry);
        entries.back().packIndex = static_cast<int> (i);
    }
    // Follows the audio files, so the new catalogue names files that are already in place.
    const auto catalogue = writeRoomCatalogue (entries);
    const auto catalogueFile = folder.getChildFile (RoomPack::catalogueFileName);
    const auto status = platform::replaceFileContents (catalogueFile.getFullPathName().toStdString(), catalogue,
                                                       platform::FileAccess::readableByAll);
    if (!status.isOk())
        return Expected<RoomPackSummary>::failure (Failure::uncoded ("Can't write the catalogue " + catalogueFile.getFullPathName()));
    summary.bytes += static_cast<juce::int64> (catalogue.size());
    // Waits for the new catalogue, because the earlier one may still name these files.
    removeStaleRooms (folder, summary.roomCount);
    return summary;
}
} // namespace rev
