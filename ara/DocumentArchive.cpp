/*
 * Stores the document's state in the host's archive and brings it back. An archive is a magic
 * number, a length and a binary ValueTree of type CRVN, whose root carries the mode and default
 * options and whose children describe sources, clips and, in whole-track rendering, tracks. Audio
 * is not stored, only the paths of the folders holding it, so a source comes back only if its
 * folder is still on disk. Restoring checks the whole tree before it changes anything, then sets
 * the options, the tracks, and last the sources and clips that the host's filter maps to live
 * objects.
 */
#include "ara/CorvaneDocumentController.h"

#include "ara/detail/BinaryTreeCheck.h"
#include "ara/detail/StoredOptions.h"
#include "core/words/PartTable.h"

namespace rev
{
namespace
{
// The four letters packed into the low 32 bits, 0x4352564E, written as a 64-bit number.
constexpr std::int64_t archiveMagic = (std::int64_t{ 'C' } << 24) | (std::int64_t{ 'R' } << 16) | (std::int64_t{ 'V' } << 8) | std::int64_t{ 'N' };
// Caps what a length in an archive can make readArchiveTree allocate: 67,108,864 bytes, which also
// fits the int that the stream's read takes.
constexpr std::int64_t largestTreeBytes = 64 * 1024 * 1024;
constexpr int archiveVersion = 2;

juce::StringArray clipIdsOf (const ara::RegionSequence& sequence)
{
    juce::StringArray ids;
    // One id per region, so a clip used twice on the track is listed twice.
    for (auto* region : sequence.getPlaybackRegions())
        ids.add (region->getAudioModification().getPersistentID());
    return ids;
}

juce::ValueTree sourceTree (const CorvaneAudioSource& source)
{
    juce::ValueTree tree ("SRC");
    tree.setProperty ("id", source.getPersistentID(), nullptr);
    // Written even when there is no copy, as an empty string: restoreSource takes a missing
    // property for the other source layout, but an empty one for a source with nothing to restore.
    tree.setProperty ("audio", source.hasSourceWav() ? source.folder().getFullPathName() : juce::String(), nullptr);
    tree.setProperty ("options", source.options().toText(), nullptr);
    for (const auto& piece : source.pieces())
    {
        // Holds only the folder and the sample positions; the result itself is reopened from the
        // folder on restore.
        juce::ValueTree child ("PIECE");
        child.setProperty ("folder", piece.folder, nullptr);
        child.setProperty ("offset", static_cast<juce::int64> (piece.offset), nullptr);
        child.setProperty ("start", static_cast<juce::int64> (piece.start), nullptr);
        child.setProperty ("end", static_cast<juce::int64> (piece.end), nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

/** The whole tree of an archive, or an invalid tree when the archive is not one of ours. Only
    bytes that were actually read are parsed: an archive shorter than its length is rejected. */
juce::ValueTree readArchiveTree (ara::ARAInputStream& input)
{
    if (input.readInt64() != archiveMagic || input.failed())
        return {};
    const auto length = input.readInt64();
    // Checked before the block is allocated, so neither a zero, a negative nor a huge length gets
    // that far.
    if (input.failed() || length < 1 || length > largestTreeBytes)
        return {};
    juce::MemoryBlock block (static_cast<size_t> (length));
    const auto got = input.read (block.getData(), static_cast<int> (length));
    // The structure check must pass before readFromData parses the bytes. A short read fails here
    // too, so the unfilled end of the block is never parsed.
    if (got != static_cast<int> (length) || input.failed() || !detail::isBoundedBinaryValueTree (block.getData(), block.getSize()))
        return {};
    auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    return tree.hasType ("CRVN") ? tree : juce::ValueTree();
}
} // namespace

void CorvaneDocumentController::writeTrackTree (juce::ValueTree& root, const juce::String& name, std::int32_t order, const juce::StringArray& clipIds,
                                                const juce::ValueTree& scene)
{
    juce::ValueTree track ("TRACK");
    track.setProperty ("name", name, nullptr);
    track.setProperty ("order", order, nullptr);
    // One id per line; restoreTracks splits the text at the line breaks again.
    track.setProperty ("clips", clipIds.joinIntoString ("\n"), nullptr);
    // A ValueTree can have only one parent, and a waiting track's scene must stay available for
    // the next store, so a copy is attached. Without a valid scene the track is written with no
    // child.
    if (scene.isValid())
        track.appendChild (scene.createCopy(), nullptr);
    root.appendChild (track, nullptr);
}

void CorvaneDocumentController::writeTracks (juce::ValueTree& root)
{
    // Guards both trackScenes and legacyTracks, so the live and the waiting tracks are written as
    // one consistent set.
    const juce::ScopedLock sl (trackLock);
    for (auto* sequence : getDocument().getRegionSequences())
    {
        const auto found = trackScenes.find (sequence);
        // A sequence without a scene of its own leaves no entry.
        if (found == trackScenes.end() || found->second == nullptr)
            continue;
        writeTrackTree (root, sequence->getName().value_or (juce::String()), sequence->getOrderIndex(), clipIdsOf (*sequence),
                        found->second->scene.writeTree());
    }
    // Scenes still waiting for their track are written back, so storing again before the track
    // turns up does not lose them.
    for (const auto& legacy : legacyTracks)
        writeTrackTree (root, legacy.name, legacy.order, legacy.clipIds, legacy.scene);
}

juce::ValueTree CorvaneDocumentController::archiveTree (const ara::StoreObjectsFilter& filter)
{
    juce::ValueTree root ("CRVN");
    root.setProperty ("version", archiveVersion, nullptr);
    root.setProperty ("quality", modeName (mode()), nullptr);
    root.setProperty ("options", defaultOptions().toText(), nullptr);
    // The filter decides which objects go in, so an archive may hold only part of the document.
    for (auto* s : filter.getAudioSourcesToStore())
        if (auto* source = dynamic_cast<CorvaneAudioSource*> (s))
            root.appendChild (sourceTree (*source), nullptr);
    for (auto* m : filter.getAudioModificationsToStore())
        if (auto* clip = dynamic_cast<CorvaneAudioModification*> (m))
        {
            juce::ValueTree tree ("MOD");
            tree.setProperty ("id", clip->getPersistentID(), nullptr);
            tree.appendChild (clip->scene.writeTree(), nullptr);
            root.appendChild (tree, nullptr);
        }
    // Tracks belong to the document and not to a source or clip, so they go in only when the host
    // asks for document data.
    if (filter.shouldStoreDocumentData() && rendersWholeTracks())
        writeTracks (root);
    return root;
}

bool CorvaneDocumentController::doStoreObjectsToStream (ara::ARAOutputStream& output, const ara::StoreObjectsFilter* filter)
{
    // Built in memory first because the length has to be written ahead of the tree.
    // readArchiveTree reads the parts in the same order, so both must change together.
    juce::MemoryOutputStream block (256);
    archiveTree (*filter).writeToStream (block);
    if (!output.writeInt64 (archiveMagic))
        return false;
    if (!output.writeInt64 (static_cast<juce::int64> (block.getDataSize())))
        return false;
    return output.write (block.getData(), block.getDataSize());
}

void CorvaneDocumentController::restoreOptions (const juce::ValueTree& root)
{
    // An archive without the property counts as best, mode 1; a name that is not the best mode's
    // gives 0.
    setMode (isBestModeName (root.getProperty ("quality", "best").toString()) ? 1 : 0);
    AnalysisOptions options;
    if (root.hasProperty ("options"))
    {
        options = detail::storedOptionsFromText (root["options"].toString());
    }
    else
    {
        // Without an options text, the choice is put together from the separate mode and stem
        // properties; a negative part index is raised to 0.
        options.single = root.getProperty ("mode", "mix").toString() == "stem";
        options.stem = std::max (0, partIndexFromName (root.getProperty ("stem", "vocals").toString()));
        options.stems = 63;
        options.strength = 2;
    }
    // The options are worked out before this point, so the spin lock is held only for the
    // assignment.
    const SpinLock::ScopedLock sl (optionsLock);
    defaults = options;
}

void CorvaneDocumentController::restoreTracks (const juce::ValueTree& root)
{
    const juce::ScopedLock sl (trackLock);
    // The archive's tracks replace those still waiting from an earlier restore; they are not
    // merged.
    legacyTracks.clear();
    for (const auto& child : root)
    {
        if (!child.hasType ("TRACK"))
            continue;
        LegacyTrackScene legacy;
        legacy.name = child["name"].toString();
        legacy.order = static_cast<std::int32_t> (child.getProperty ("order", -1));
        legacy.clipIds = juce::StringArray::fromLines (child["clips"].toString());
        // A track without clips is stored as an empty text, which must not leave an empty id to be
        // matched.
        legacy.clipIds.removeEmptyStrings();
        // The copy stands apart from the archive's tree; a track stored without a scene gets an
        // invalid tree.
        legacy.scene = child.getNumChildren() > 0 ? child.getChild (0).createCopy() : juce::ValueTree();
        legacyTracks.push_back (std::move (legacy));
    }
    // Tracks that already exist get their chance to claim a scene now, with trackLock still held.
    for (auto& [sequence, track] : trackScenes)
        if (track != nullptr)
            takeLegacyTrackScene (sequence, *track);
}

void CorvaneDocumentController::restoreSource (CorvaneAudioSource& source, const juce::ValueTree& tree)
{
    std::vector<CorvaneAudioSource::Piece> pieces;
    // The presence of this property, not the version number, selects the layout: a host audio copy
    // with a list of pieces, or one folder with a result for the whole source.
    if (tree.hasProperty ("audio"))
    {
        const juce::String audio = tree["audio"].toString();
        // Returning here leaves the source as it was, with neither folder, pieces nor state
        // changed.
        if (audio.isEmpty() || !juce::File::isAbsolutePath (audio) || !juce::File (audio).getChildFile ("source.wav").existsAsFile())
            return;
        source.setFolder (juce::File (audio));
        source.setOptions (detail::storedOptionsFromText (tree["options"].toString()));
        for (const auto& child : tree)
        {
            const juce::String folder = child["folder"].toString();
            if (!child.hasType ("PIECE") || !juce::File::isAbsolutePath (folder))
                continue;
            // A piece whose folder no longer opens is dropped by itself and the others are kept.
            // The source still becomes ready if none opens, since its audio copy is there.
            if (auto opened = StemSource::open (juce::File (folder)))
                pieces.push_back ({ folder, opened.value(), static_cast<juce::int64> (child["offset"]), static_cast<juce::int64> (child["start"]),
                                    static_cast<juce::int64> (child["end"]) });
        }
        // The source's pieces are kept in order of start, whatever order the archive has: starts
        // 96000, 0 become 0, 96000.
        std::stable_sort (pieces.begin(), pieces.end(), [] (const auto& a, const auto& b)
                          { return a.start < b.start; });
    }
    else
    {
        const juce::String folder = tree["folder"].toString();
        if (folder.isEmpty() || !juce::File::isAbsolutePath (folder))
            return;
        auto opened = StemSource::open (juce::File (folder));
        if (!opened)
            return;
        const auto& result = opened.value();
        source.setFolder (juce::File (folder));
        AnalysisOptions options;
        options.single = result->isSingle();
        options.strength = result->strength();
        // Counts down without stopping, so the lowest present part wins: with parts 1 and 3
        // present, stem is set to 3 and then to 1. With none present it keeps its default.
        for (int part = kPartCount - 1; part >= 0; --part)
            if (result->isPresent (part))
                options.stem = part;
        source.setOptions (options);
        // One piece covers everything, from sample 0 to the length of the result.
        pieces.push_back ({ folder, result, 0, 0, result->lengthInSamples() });
    }
    // The pieces are in place before publish, and the state turns ready only after it, so no
    // thread sees ready ahead of them.
    source.setPieces (std::move (pieces));
    publish (source);
    source.exchangeState (CorvaneAudioSource::State::ready);
    sourceSettled (source, false);
}

bool CorvaneDocumentController::doRestoreObjectsFromStream (ara::ARAInputStream& input, const ara::RestoreObjectsFilter* filter)
{
    const auto root = readArchiveTree (input);
    // Nothing has been changed yet, so a rejected archive leaves the document as it was.
    if (!root.isValid())
        return false;
    restoreOptions (root);
    if (filter->shouldRestoreDocumentData())
        restoreTracks (root);
    for (const auto& child : root)
    {
        const auto id = child["id"].toString();
        if (child.hasType ("SRC"))
        {
            // The filter answers with the live object for the archived id; if there is none to
            // restore, the cast gives null and the entry is skipped.
            if (auto* source = dynamic_cast<CorvaneAudioSource*> (filter->getAudioSourceToRestoreStateWithID (id)))
                restoreSource (*source, child);
        }
        else if (child.hasType ("MOD"))
        {
            if (auto* clip = dynamic_cast<CorvaneAudioModification*> (filter->getAudioModificationToRestoreStateWithID (id)))
            {
                if (const auto scene = child.getChildWithName ("SCENE"); scene.isValid())
                    clip->scene.readTree (scene);
                // Told even when the archive had no scene for the clip, in which case the clip
                // keeps the scene it had.
                clip->history.noteSceneReplaced();
            }
        }
    }
    noteChange();
    // True once the tree was readable, even if single sources were skipped for want of their
    // folders.
    return true;
}
} // namespace rev
