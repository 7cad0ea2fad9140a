/*
 * Joins the room pack's catalogue, the user's imported files and the stored lists behind one set
 * of ids. An id that starts with "file:" leads to an analysed file, while other ids are looked up
 * in the catalogue. Opening the pack and analysing a file run without packLock or importedLock,
 * which are held only to look up or publish a result; two threads may therefore do the same work,
 * and the first to publish wins. List changes go through the settings text first and then replace
 * the copy in memory.
 */
#include "rooms/library/RoomLibrary.h"

#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "core/settings/SettingsFile.h"
#include "media/AudioFileKind.h"
#include "media/AudioFrames.h"
#include "media/AudioReaderFactory.h"
#include "rooms/library/ImpulseResponseAnalysis.h"

#include <algorithm>

namespace rev
{
namespace
{
constexpr const char* favoritesKey = "favoriteIrs";
constexpr const char* recentsKey = "recentIrs";
constexpr const char* importedKey = "importedIrs";
// Must stay the same text as the literal in importedIrId, which makes the ids that entryFor and
// importedEntry take apart.
constexpr const char* importedPrefix = "file:";

/** A stored list: one id a line ("\n" or "\r\n"), lines of nothing but white space dropped. */
juce::StringArray parseList (const juce::String& text)
{
    // Trimming only decides whether a line is kept. The line itself goes in unchanged, so a path
    // that ends in a space still equals its id.
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (text))
        if (line.trim().isNotEmpty())
            lines.add (line);
    return lines;
}

/** Whether an id can be kept in a stored list: a line break would split it on reading. */
bool isStorableId (const juce::String& id)
{
    return id.trim().isNotEmpty() && !id.containsAnyOf ("\r\n");
}

bool hasImpulseResponseExtension (const juce::File& file)
{
    return file.hasFileExtension ("wav;wave;bwf;aif;aiff;aifc;flac;ogg;mp3;caf;m4a");
}

/** The frames that a read of at most 40 s takes from a reader; 0 when it can't be read. */
int cappedFrames (const juce::AudioFormatReader& reader)
{
    const auto rate = reader.sampleRate;
    // Written as a negation so that a NaN rate is refused too. The bound also keeps the cast below
    // in range: 768000 Hz for 40 s is 30,720,000 frames, well within an int.
    if (!(rate > 0.0 && rate <= RoomLibrary::highestSampleRate) || reader.lengthInSamples <= 0)
        return 0;
    const auto limit = static_cast<juce::int64> (rate * RoomLibrary::readLimitSeconds);
    return static_cast<int> (std::min (limit, reader.lengthInSamples));
}

/** Fills the channels after the ones read with the first: a one-channel room plays in both. */
void copyFirstChannelOnwards (juce::AudioBuffer<float>& buffer, int channelsRead)
{
    // Starting at 1 or later keeps channel 0 as the source. One channel read into a two-channel
    // buffer copies 0 to 1, and two channels read copy nothing.
    for (int channel = std::max (channelsRead, 1); channel < buffer.getNumChannels(); ++channel)
        buffer.copyFrom (channel, 0, buffer, 0, 0, buffer.getNumSamples());
}

/** The first frames of the reader's first one or two channels, in a buffer of channels channels,
    read no further than the file holds and with non-finite samples made 0; null when the read
    fails. */
std::unique_ptr<juce::AudioBuffer<float>> readFirstFrames (juce::AudioFormatReader& reader, int channels, int frames)
{
    auto buffer = readAudioFrames (reader, channels, frames);
    if (buffer != nullptr)
        copyFirstChannelOnwards (*buffer, std::min (channels, static_cast<int> (reader.numChannels)));
    return buffer;
}

/** The file an imported room's path names: only an absolute path does, since anything else would
    be read against whatever the working folder is. */
juce::File importedFileAt (const juce::String& path)
{
    return path.startsWithChar ('/') ? juce::File (path) : juce::File();
}
} // namespace

std::unique_ptr<RoomLibrary> RoomLibrary::createShared()
{
    return std::make_unique<RoomLibrary> (SettingsFile::instance(), RoomPack::defaultFolder());
}

RoomLibrary::RoomLibrary (SettingsFile& settingsFile, const juce::File& folder)
    : settings (settingsFile)
    , packFolder (folder)
{
    formats.registerBasicFormats();
    favoriteIds = parseList (settings.getValue (favoritesKey));
    recentIds = parseList (settings.getValue (recentsKey));
    importedList = parseList (settings.getValue (importedKey));
    openPack();
}

RoomLibrary::~RoomLibrary() = default;

void RoomLibrary::openPack()
{
    // Opening goes through the room files one by one, so it and the parsing finish before packLock
    // is taken, and isPackOpen and unavailableReason don't wait for the disk.
    auto opened = RoomPack::open (packFolder);
    std::unique_ptr<RoomCatalogue> parsedCatalogue;
    juce::String failure = opened.error();
    if (opened)
    {
        auto parsed = parseRoomCatalogue (opened.value()->catalogueText(), opened.value()->roomCount());
        // A catalogue that parses but lists no rooms counts as a fault, so an empty pack is not
        // installed.
        const auto fault = parsed ? (parsed.catalogue->isEmpty() ? CatalogueFault::noRoomList : CatalogueFault::none) : parsed.fault;
        if (fault != CatalogueFault::none)
            failure = withErrorCode ("The room pack is damaged: " + catalogueFaultText (fault) + ".", ErrorCode::roomsUnavailable);
        else
            failure = opened.value()->findShortRoom (*parsed.catalogue);
        parsedCatalogue = std::move (parsed.catalogue);
    }

    const std::lock_guard<std::mutex> hold (packLock);
    if (pack != nullptr)
        return; // another thread's opening won; entries handed out from its catalogue stay valid
    if (failure.isNotEmpty())
    {
        reason = failure;
        return;
    }
    pack = std::move (opened).value();
    reason.clear();
    // The catalogue must be owned before its pointer is published, and the generation rises last:
    // a thread that sees the new generation through its acquiring load then also gets the new
    // catalogue.
    ownedCatalogue = std::move (parsedCatalogue);
    catalogueInUse.store (ownedCatalogue.get(), std::memory_order_release);
    installedGeneration.fetch_add (1, std::memory_order_acq_rel);
}

std::shared_ptr<const RoomPack> RoomLibrary::openPackReference()
{
    {
        // The lock ends with this block because openPack takes the same mutex, which one thread
        // can't lock twice.
        const std::lock_guard<std::mutex> hold (packLock);
        if (pack != nullptr)
            return pack;
    }
    openPack();
    const std::lock_guard<std::mutex> hold (packLock);
    return pack;
}

const RoomEntry* RoomLibrary::entryFor (const juce::String& id)
{
    if (id.startsWith (importedPrefix))
        return importedEntry (id);
    return catalogue().find (id);
}

int RoomLibrary::indexOf (const juce::String& id) const
{
    return catalogue().indexOf (id);
}

std::vector<int> RoomLibrary::search (const juce::String& query, const juce::String& family, RoomSort sort,
                                      const juce::String& similarTo)
{
    // Looking up an imported reference can read and analyse up to 40 s of audio, so it happens
    // only for the sort that uses it.
    const bool needsReference = sort == RoomSort::mostSimilar && similarTo.isNotEmpty();
    const auto* reference = needsReference ? entryFor (similarTo) : nullptr;
    return searchRooms (catalogue(), favoriteIds, query, family, sort, reference);
}

juce::StringArray RoomLibrary::families() const
{
    juce::StringArray names;
    for (const auto& entry : catalogue().entries())
        names.addIfNotAlreadyThere (entry.family);
    return names;
}

bool RoomLibrary::isPackOpen() const
{
    const std::lock_guard<std::mutex> hold (packLock);
    return pack != nullptr;
}

juce::String RoomLibrary::unavailableReason() const
{
    const std::lock_guard<std::mutex> hold (packLock);
    return pack != nullptr ? juce::String() : reason;
}

std::shared_ptr<const juce::AudioBuffer<float>> RoomLibrary::roomIr (const juce::String& id, double& sampleRate)
{
    if (const auto hit = irCache.find (id))
    {
        sampleRate = hit->sampleRate;
        return hit->buffer;
    }

    const auto* entry = entryFor (id);
    if (entry == nullptr)
        return nullptr;
    // A local rate keeps the caller's sampleRate untouched when a read fails. Failures are not
    // cached, so the next call tries again.
    double rate = 0.0;
    auto buffer = entry->packIndex < 0 ? readImportedIr (*entry, rate) : readPackIr (*entry, rate);
    if (buffer == nullptr)
        return nullptr;
    irCache.insert (id, buffer, rate);
    sampleRate = rate;
    return buffer;
}

RoomLibrary::Buffer RoomLibrary::readImportedIr (const RoomEntry& entry, double& sampleRate)
{
    const auto reader = openImportedReader (importedFileAt (entry.path));
    if (reader == nullptr)
        return nullptr;
    const int frames = cappedFrames (*reader);
    if (frames <= 0)
        return nullptr;
    auto buffer = readFirstFrames (*reader, 2, frames);
    if (buffer == nullptr)
        return nullptr;
    sampleRate = reader->sampleRate;
    return buffer;
}

RoomLibrary::Buffer RoomLibrary::readPackIr (const RoomEntry& entry, double& sampleRate)
{
    const auto openPackNow = openPackReference();
    if (openPackNow == nullptr || entry.packIndex >= openPackNow->roomCount())
        return nullptr;
    const auto& room = openPackNow->room (entry.packIndex);
    // At 48 kHz the limit is 1,920,000 frames, while a 3 s room gives its own 144,000. Being the
    // smaller of the two, the count stays within the file length recorded at opening.
    const auto frames = std::min (static_cast<juce::int64> (readLimitSeconds * room.sampleRate), static_cast<juce::int64> (room.frames));

    auto buffer = std::make_unique<juce::AudioBuffer<float>> (2, static_cast<int> (frames));
    if (const auto fault = openPackNow->readRoom (entry.packIndex, static_cast<int> (frames), *buffer); fault != RoomReadFault::none)
    {
        logEvent (LogCode::packRoomReadFailed, LogFields (static_cast<int> (fault), entry.packIndex));
        return nullptr;
    }
    // A mono room file fills only channel 0, and the second channel holds uninitialised samples
    // until this copy.
    copyFirstChannelOnwards (*buffer, static_cast<int> (room.channels));
    sampleRate = room.sampleRate;
    return buffer;
}

std::unique_ptr<juce::AudioFormatReader> RoomLibrary::openImportedReader (const juce::File& file)
{
    // The path comes from host projects, presets and settings: only a regular file of a bounded
    // size that looks like audio is opened, so a FIFO, a device or a huge file never holds a thread.
    if (file == juce::File() || !isRegularFile (file) || file.getSize() >= importedFileSizeLimitBytes)
        return nullptr;
    if (!hasImpulseResponseExtension (file) && sniffAudioExtension (file).isEmpty())
        return nullptr;
    // Guards the shared formats only while the reader is made; the samples are read later, outside
    // the lock.
    const std::lock_guard<std::mutex> hold (readerLock);
    return createAudioReader (formats, file);
}

std::unique_ptr<RoomEntry> RoomLibrary::analyseImportedFile (const juce::File& file)
{
    const auto reader = openImportedReader (file);
    if (reader == nullptr)
        return nullptr;
    const int frames = cappedFrames (*reader);
    if (frames <= 0)
        return nullptr;
    // A one-channel file is measured as one channel here, while readImportedIr doubles it into
    // two. Files with more than two channels are measured on their first two.
    const auto samples = readFirstFrames (*reader, reader->numChannels == 1 ? 1 : 2, frames);
    if (samples == nullptr)
        return nullptr;

    auto entry = analyseImpulseResponse (*samples, reader->sampleRate);
    entry->path = file.getFullPathName();
    entry->name = file.getFileNameWithoutExtension();
    entry->family = "Imported";
    entry->id = importedIrId (file);
    // This comes last because describeRoom reads the measures and the name set above: a file named
    // "Big Swell" gains "reverse swell" by its name alone.
    entry->searchText = (entry->name.toLowerCase() + " imported file ir " + describeRoom (*entry));
    return entry;
}

const RoomEntry* RoomLibrary::importedEntry (const juce::String& id)
{
    {
        // The lock is dropped before the analysis, which may read 40 s of audio, so other lookups
        // aren't held up by it.
        const std::lock_guard<std::mutex> hold (importedLock);
        if (const auto found = importedCache.find (id); found != importedCache.end())
            return found->second.get();
    }

    // For "file:/irs/plate.wav" this leaves "/irs/plate.wav". An id without the prefix gives an
    // empty path, which openImportedReader refuses.
    const int prefixAt = id.indexOf (importedPrefix);
    const auto path = prefixAt < 0 ? juce::String() : id.substring (prefixAt + juce::String (importedPrefix).length());
    auto analysed = analyseImportedFile (importedFileAt (path));
    if (analysed == nullptr)
        return nullptr;

    const std::lock_guard<std::mutex> hold (importedLock);
    // If two threads analysed the same file, try_emplace keeps the first entry and drops this one.
    // Each entry has its own heap block and is not erased here, so pointers handed out survive
    // later insertions.
    return importedCache.try_emplace (id, std::move (analysed)).first->second.get();
}

std::vector<const RoomEntry*> RoomLibrary::importedEntries()
{
    std::vector<const RoomEntry*> entries;
    for (const auto& id : importedList)
        if (const auto* entry = importedEntry (id))
            entries.push_back (entry);
    return entries;
}

const RoomEntry* RoomLibrary::importFile (const juce::File& file)
{
    const auto id = importedIrId (file);
    const auto* entry = importedEntry (id);
    // An id with a line break still yields a usable entry, but it is not written to the list.
    if (entry == nullptr || !isStorableId (id))
        return entry;
    importedList = changeList (importedKey,
                               [&] (juce::StringArray& list)
                               {
                                   // Removing first turns a repeated import into a move to the
                                   // front instead of a second copy.
                                   list.removeString (id);
                                   list.insert (0, id);
                               });
    return entry;
}

void RoomLibrary::setFavorite (const juce::String& id, bool on)
{
    if (!isStorableId (id))
        return;
    favoriteIds = changeList (favoritesKey,
                              [&] (juce::StringArray& list)
                              {
                                  if (on)
                                      list.addIfNotAlreadyThere (id);
                                  else
                                      list.removeString (id);
                              });
}

void RoomLibrary::addRecent (const juce::String& id)
{
    if (!isStorableId (id))
        return;
    recentIds = changeList (recentsKey,
                            [&] (juce::StringArray& list)
                            {
                                // With C added, the list A, B, C becomes C, A, B. Cutting from
                                // position 24 drops the oldest ids and does nothing to a shorter
                                // list.
                                list.removeString (id);
                                list.insert (0, id);
                                list.removeRange (recentLimit, list.size());
                            });
}

juce::StringArray RoomLibrary::changeList (const char* key, const std::function<void (juce::StringArray&)>& change)
{
    // Another process (the standalone application or a plug-in) may have changed the list since
    // this one read it: the change starts from the newest stored text, under the settings lock.
    const auto stored = settings.updateValue (key,
                                              [&] (const juce::String& newest)
                                              {
                                                  auto list = parseList (newest);
                                                  change (list);
                                                  return list.joinIntoString ("\n");
                                              });
    // The caller's list is rebuilt from the text that updateValue hands back, so ids added by
    // another process show up here as well.
    return parseList (stored);
}
} // namespace rev
