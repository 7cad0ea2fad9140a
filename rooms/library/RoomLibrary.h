#pragma once

#include "rooms/library/RoomCatalogue.h"
#include "rooms/library/RoomEntry.h"
#include "rooms/library/RoomPack.h"
#include "rooms/library/RoomSearch.h"
#include "rooms/library/detail/ImpulseResponseCache.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace rev
{
class SettingsFile;

/** The owner of everything known about rooms: the room pack (opened once) and its catalogue, the
    user's imported impulse-response files, the favourite, recent and imported lists of the
    settings file, and a cache of raw impulse responses. The library never resamples.

    The process's library lives while someone holds it (SharedServiceHandle<RoomLibrary>): the
    render thread, the room choices and the preset store of the process.

    Threads: roomIr, importedEntry and entryFor run on the render thread "Corvane rooms", the room
    choice, the ARA controller and the editor; the lists change and are read on the message thread
    only. The catalogue in use is set once (from empty to the pack's) and read without a lock; the
    generation says when that happened. No call is made on the audio thread. */
class RoomLibrary
{
public:
    static constexpr int recentLimit = 24;
    static constexpr double readLimitSeconds = 40.0;
    static constexpr juce::int64 importedFileSizeLimitBytes = 512ll * 1024 * 1024;
    static constexpr double highestSampleRate = 768000.0;

    /** The library of the process, over the process-wide settings and the pack in
        RoomPack::defaultFolder(): what its first holder makes (SharedService calls it). */
    static std::unique_ptr<RoomLibrary> createShared();

    /** A library over the given settings and pack folder (the process has one; tests make more). */
    RoomLibrary (SettingsFile& settings, const juce::File& packFolder);
    ~RoomLibrary();

    /** The catalogue in use: empty until a pack is installed, then the pack's for good. */
    const RoomCatalogue& catalogue() const noexcept { return *catalogueInUse.load (std::memory_order_acquire); }

    /** "file:" ids go to importedEntry, others to the catalogue; null when no room has the id. */
    const RoomEntry* entryFor (const juce::String& id);
    int indexOf (const juce::String& id) const;
    juce::StringArray families() const;

    /** The catalogue rooms that match the query and family, as positions in catalogue().entries()
        in display order (see searchRooms). For mostSimilar, similarTo names the reference room,
        which may be an imported file (analysed here if it wasn't yet). Message thread. */
    std::vector<int> search (const juce::String& query, const juce::String& family, RoomSort sort,
                             const juce::String& similarTo);

    bool isPackOpen() const;
    /** Empty while a pack is open, else the sentence of the last failed opening. */
    juce::String unavailableReason() const;
    std::int32_t generation() const noexcept { return installedGeneration.load (std::memory_order_acquire); }

    /** The room's raw impulse response (2 channels, at most 40 s and no more than its file holds,
        at the room's own rate, which goes to sampleRate; an imported file's non-finite samples as
        0), from the cache or read and cached; null when the room is unknown or can't be read,
        sampleRate then unchanged. */
    std::shared_ptr<const juce::AudioBuffer<float>> roomIr (const juce::String& id, double& sampleRate);

    bool isFavorite (const juce::String& id) const { return favoriteIds.contains (id); }
    /** On: appends the id unless present; off: removes every copy. Saved at once. */
    void setFavorite (const juce::String& id, bool on);
    /** Moves the id to the front of the recent rooms, at most 24 kept. Saved at once. */
    void addRecent (const juce::String& id);
    const juce::StringArray& favorites() const noexcept { return favoriteIds; }
    const juce::StringArray& recents() const noexcept { return recentIds; }
    const juce::StringArray& importedIds() const noexcept { return importedList; }

    /** Analyses the file and puts its id at the front of the imported list (saved at once); null,
        and nothing changed, when the file can't be read. */
    const RoomEntry* importFile (const juce::File& file);
    /** The analysed entry of a "file:" id, analysed on first use; a failure is not remembered. */
    const RoomEntry* importedEntry (const juce::String& id);
    std::vector<const RoomEntry*> importedEntries();

    /** The entry of an impulse-response file, family "Imported", measured over its first 40 s
        (no more than the file holds, non-finite samples as 0); null when the file may not or
        can't be read. */
    std::unique_ptr<RoomEntry> analyseImportedFile (const juce::File& file);

    RoomLibrary (const RoomLibrary&) = delete;
    RoomLibrary& operator= (const RoomLibrary&) = delete;

private:
    using Buffer = std::shared_ptr<const juce::AudioBuffer<float>>;

    void openPack();
    std::shared_ptr<const RoomPack> openPackReference();
    std::unique_ptr<juce::AudioFormatReader> openImportedReader (const juce::File& file);
    Buffer readImportedIr (const RoomEntry& entry, double& sampleRate);
    Buffer readPackIr (const RoomEntry& entry, double& sampleRate);
    juce::StringArray changeList (const char* key, const std::function<void (juce::StringArray&)>& change);

    SettingsFile& settings;
    const juce::File packFolder;

    const RoomCatalogue emptyCatalogue;
    std::unique_ptr<RoomCatalogue> ownedCatalogue; // set once, under packLock, before it is published
    std::atomic<const RoomCatalogue*> catalogueInUse{ &emptyCatalogue };

    mutable std::mutex packLock; // guards pack and reason: any thread
    std::shared_ptr<const RoomPack> pack;
    juce::String reason;
    std::atomic<std::int32_t> installedGeneration{ 0 };

    juce::StringArray favoriteIds, recentIds, importedList; // message thread only

    std::mutex importedLock;                                                    // guards importedCache: any thread
    std::unordered_map<juce::String, std::unique_ptr<RoomEntry>> importedCache; // looked up for every imported row of every search

    detail::ImpulseResponseCache irCache;

    std::mutex readerLock; // guards formats: any thread, only while a reader is created
    juce::AudioFormatManager formats;
};
} // namespace rev
