/*
 * Adapts the host's archive access to JUCE streams and decides which objects are stored or
 * restored. Both streams keep their own position, pass it with each host call and stay failed
 * after the first host error. The filters list what to store, or turn an archived ID into an
 * object of the current document.
 */
#include "platform/ara/AraArchive.h"

namespace rev::ara
{
bool ARAOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
        return false;
    position = newPosition;
    return true;
}

bool ARAOutputStream::write (const void* data, size_t count)
{
    if (hasFailed)
        return false;
    // An empty write succeeds without calling the host. The position moves only after a successful
    // write, and a later setPosition doesn't clear a failure.
    if (count > 0 && !writer.writeBytes (position, data, count))
    {
        hasFailed = true;
        return false;
    }
    position += static_cast<juce::int64> (count);
    return true;
}

bool ARAInputStream::setPosition (juce::int64 newPosition)
{
    // Out-of-range positions are clamped, not refused: with a size of 100, 250 becomes 100.
    position = juce::jlimit<juce::int64> (0, size, newPosition);
    return true;
}

int ARAInputStream::read (void* dest, int count)
{
    if (hasFailed || count <= 0)
        return 0;
    // At position 90 of 100, a request for 64 bytes is cut to 10.
    const auto available = static_cast<int> (juce::jmin<juce::int64> (count, size - position));
    if (available <= 0)
        return 0;
    if (!reader.readBytes (position, dest, static_cast<size_t> (available)))
    {
        // The position stays put, so isExhausted may remain false after a failure; a loop that
        // waits for the end must check failed() as well.
        hasFailed = true;
        return 0;
    }
    position += available;
    return available;
}

StoreObjectsFilter StoreObjectsFilter::everything (const Document& document)
{
    // Modifications are grouped by source, in the document's order.
    std::vector<AudioModification*> modifications;
    for (auto* source : document.getAudioSources())
        for (auto* modification : source->getAudioModifications())
            modifications.push_back (modification);
    return { true, document.getAudioSources(), std::move (modifications) };
}

StoreObjectsFilter::StoreObjectsFilter (bool storeDocumentData, std::vector<AudioSource*> sourcesToStore,
                                        std::vector<AudioModification*> modificationsToStore)
    : storeDocument (storeDocumentData)
    , sources (std::move (sourcesToStore))
    , modifications (std::move (modificationsToStore))
{
}

RestoreObjectsFilter::RestoreObjectsFilter (const Document& doc)
    : document (doc)
{
}

// An empty map passed here still counts as a mapping, so it restores no objects of that kind.
RestoreObjectsFilter::RestoreObjectsFilter (const Document& doc, bool restoreDocumentData, IdMap sourceIds, IdMap modificationIds)
    : document (doc)
    , restoreDocument (restoreDocumentData)
    , sourceMap (std::move (sourceIds))
    , modificationMap (std::move (modificationIds))
{
}

namespace
{
// No map returns the ID unchanged; a map without the ID returns nullopt, which the lookups below
// turn into a null result.
std::optional<juce::String> mapped (const std::optional<RestoreObjectsFilter::IdMap>& map, const juce::String& id)
{
    if (!map.has_value())
        return id;
    const auto found = map->find (id);
    if (found == map->end())
        return std::nullopt;
    return found->second;
}
} // namespace

AudioSource* RestoreObjectsFilter::getAudioSourceToRestoreStateWithID (const juce::String& archivedId) const
{
    const auto id = mapped (sourceMap, archivedId);
    if (!id.has_value())
        return nullptr;
    // A mapped ID that no source in the document has also ends in null.
    for (auto* source : document.getAudioSources())
        if (source->getPersistentID() == *id)
            return source;
    return nullptr;
}

AudioModification* RestoreObjectsFilter::getAudioModificationToRestoreStateWithID (const juce::String& archivedId) const
{
    const auto id = mapped (modificationMap, archivedId);
    if (!id.has_value())
        return nullptr;
    // Searches the modifications of all sources, whichever source the archived one belonged to,
    // and takes the first match.
    for (auto* source : document.getAudioSources())
        for (auto* modification : source->getAudioModifications())
            if (modification->getPersistentID() == *id)
                return modification;
    return nullptr;
}
} // namespace rev::ara
