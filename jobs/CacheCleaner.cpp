/*
 * Walks a cache folder to measure its entries or move them to the Trash. One walk, forEachEntry,
 * feeds both operations, and isOwnEntry decides in both what may be counted or moved. Clearing
 * tests each folder in turn: it must still be real, be an own entry, lie clear of the kept paths
 * and yield its locks, and only then is it moved. Every type test goes through lstat, so a link is
 * never taken for the folder it points to. No state is shared between calls but the cache path.
 */
#include "jobs/CacheCleaner.h"

#include "jobs/AnalysisFolder.h"
#include "jobs/AnalysisFolderHold.h"
#include "platform/files/FolderListing.h"
#include "platform/files/InterProcessFileLock.h"
#include "platform/files/Trash.h"

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace rev
{
namespace
{
enum class Kind
{
    missing,
    folder,
    file,
    other // a link, a device, ...
};

/** What the path itself is, a link never followed. */
Kind kindOf (const std::string& path)
{
    struct stat info
    {
    };
    // Any failure of lstat counts as missing, not only a path that doesn't exist.
    if (::lstat (path.c_str(), &info) != 0)
        return Kind::missing;
    if (S_ISDIR (info.st_mode))
        return Kind::folder;
    return S_ISREG (info.st_mode) ? Kind::file : Kind::other;
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

bool isRealFolder (const juce::File& file)
{
    return kindOf (pathOf (file)) == Kind::folder;
}

/** The real sub-folders of a folder, links left out. */
std::vector<juce::File> subFolders (const juce::File& folder)
{
    std::vector<juce::File> found;
    for (const auto& entry : platform::listFolder (pathOf (folder)).entries)
        if (const auto child = folder.getChildFile (juce::String::fromUTF8 (entry.name.c_str())); isRealFolder (child))
            found.push_back (child);
    return found;
}

bool isInstanceFolder (const juce::File& folder)
{
    const auto parent = folder.getParentDirectory();
    // The name alone is not enough: the parent must be a real folder named exactly "Tracks", so an
    // id-like folder elsewhere doesn't qualify.
    return isSessionInstanceId (folder.getFileName()) && parent.getFileName() == "Tracks" && isRealFolder (parent);
}

bool samePath (const juce::File& a, const juce::File& b)
{
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}

bool isBelowIgnoringCase (const juce::File& inner, const juce::File& outer)
{
    // The prefix ends in exactly one slash, so "/a/Cache2" is not taken to be below "/a/Cache",
    // while "/a/cache/x" is. A folder is not below itself; samePath covers that case.
    const auto prefix = outer.getFullPathName().trimCharactersAtEnd ("/") + "/";
    return inner.getFullPathName().startsWithIgnoreCase (prefix);
}

bool isKept (const juce::File& folder, const std::vector<juce::File>& keep)
{
    // Both directions count. With "/c/Tracks/I/t1" kept, the instance folder "/c/Tracks/I" is kept
    // too, since moving it would take t1 along; its sibling "/c/Tracks/I/t2" is not.
    for (const auto& k : keep)
        if (samePath (folder, k) || isBelowIgnoringCase (folder, k) || isBelowIgnoringCase (k, folder))
            return true;
    return false;
}

/** The exclusive locks of a folder (and of an instance folder's takes), held while it moves: none
    can be had while a live session anywhere holds one open. A folder without a lock file was
    never opened and needs none. */
struct ClearingLocks
{
    // Owns the locks until this object goes out of scope, so it must outlive the move it protects.
    // Locks taken before a failed one are let go the same way.
    std::vector<std::unique_ptr<platform::InterProcessFileLock>> held;

    bool take (const juce::File& folder)
    {
        const auto file = pathOf (folder.getChildFile (AnalysisFolderHold::lockFileName));
        if (kindOf (file) == Kind::missing)
            return true;
        auto lock = std::make_unique<platform::InterProcessFileLock> (file, platform::InterProcessFileLock::Kind::exclusive,
                                                                      platform::InterProcessFileLock::Creation::existingOnly);
        if (!lock->tryEnter())
            return false;
        held.push_back (std::move (lock));
        return true;
    }

    // Locks both ways through the tree: an instance folder needs its own lock and that of each
    // take in it, a take needs its own and that of its instance folder. Any other folder needs
    // only its own.
    bool takeAll (const juce::File& folder)
    {
        if (!take (folder))
            return false;
        if (isInstanceFolder (folder))
            for (const auto& takeFolder : subFolders (folder))
                if (!take (takeFolder))
                    return false;
        if (isInstanceFolder (folder.getParentDirectory()))
            return take (folder.getParentDirectory());
        return true;
    }
};
/** Removes a folder that holds nothing, or only the lock file of a hold that nobody keeps any
    more; rmdir never takes a folder that holds anything else. */
void removeIfEmpty (const juce::File& folder)
{
    const auto listing = platform::listFolder (pathOf (folder));
    if (listing.entries.size() == 1 && listing.entries.front().name == AnalysisFolderHold::lockFileName)
    {
        // The lock must be had before its file is unlinked, or a live session would lose the file
        // it holds. If it can't be had, the folder stays.
        ClearingLocks locks;
        if (!locks.take (folder))
            return;
        ::unlink (pathOf (folder.getChildFile (AnalysisFolderHold::lockFileName)).c_str());
    }
    ::rmdir (pathOf (folder).c_str());
}
} // namespace

CacheCleaner::CacheCleaner (juce::File cacheFolder)
    : cache (std::move (cacheFolder))
{
}

void CacheCleaner::forEachEntry (const Cancel& cancel, const std::function<void (const juce::File&)>& function) const
{
    for (const auto& entry : subFolders (cache))
    {
        if (cancel.load())
            return;
        // "Tracks" is never an entry itself; the walk goes two levels down to its takes instead.
        if (entry.getFileName() != "Tracks")
        {
            if (isOwnEntry (entry))
                function (entry);
            continue;
        }
        for (const auto& instance : subFolders (entry))
        {
            if (!isOwnEntry (instance))
                continue;
            for (const auto& takeFolder : subFolders (instance))
            {
                if (cancel.load())
                    return;
                if (isOwnEntry (takeFolder))
                    function (takeFolder);
            }
        }
    }
}

bool CacheCleaner::isOwnEntry (const juce::File& folder)
{
    if (!isRealFolder (folder))
        return false;
    // One marker file is enough, and it must be a regular file: a link or folder named "meta.json"
    // doesn't count.
    if (kindOf (pathOf (folder.getChildFile ("source.wav"))) == Kind::file || kindOf (pathOf (folder.getChildFile ("meta.json"))) == Kind::file)
        return true;
    if (isInstanceFolder (folder) || isInstanceFolder (folder.getParentDirectory()))
        return true;
    // A folder counts as empty only when the listing succeeded and skipped no names; otherwise
    // unreadable content would pass for none.
    const auto listing = platform::listFolder (pathOf (folder));
    return listing.errorNumber == 0 && listing.entries.empty() && listing.skippedNames == 0;
}

std::int64_t CacheCleaner::folderBytes (const juce::File& folder, const Cancel& cancel)
{
    std::int64_t total = 0;
    std::vector<std::string> pending{ pathOf (folder) };
    // The pending list replaces recursion, so depth costs no call stack. Cancel is checked between
    // folders, not between files.
    while (!pending.empty() && !cancel.load())
    {
        const auto here = std::move (pending.back());
        pending.pop_back();
        for (const auto& entry : platform::listFolder (here).entries)
        {
            const auto path = here + "/" + entry.name;
            struct stat info
            {
            };
            if (::lstat (path.c_str(), &info) != 0)
                continue;
            if (S_ISDIR (info.st_mode))
                pending.push_back (path);
            else if (S_ISREG (info.st_mode))
                total += static_cast<std::int64_t> (info.st_size);
        }
    }
    return total;
}

CacheCleaner::Measurement CacheCleaner::measure (const std::vector<juce::File>& trackFolders, const Cancel& cancel) const
{
    Measurement figures;
    forEachEntry (cancel, [&] (const juce::File& entry)
                  {
        ++figures.all.count;
        figures.all.bytes += folderBytes (entry, cancel); });
    // Folders below the cache are already in the total from the walk, so they add only to the
    // track's figures. With cache entries of 10 and 20 bytes, the second one the track's, and a
    // track folder of 5 bytes elsewhere, all is 35 bytes in 3 folders and track is 25 in 2.
    for (const auto& f : trackFolders)
    {
        if (cancel.load() || !isRealFolder (f))
            continue;
        const auto bytes = folderBytes (f, cancel);
        ++figures.track.count;
        figures.track.bytes += bytes;
        // A track folder left in an earlier cache folder is still part of everything.
        if (!f.isAChildOf (cache))
        {
            ++figures.all.count;
            figures.all.bytes += bytes;
        }
    }
    return figures;
}

CacheCleaner::Clearing CacheCleaner::clear (std::vector<juce::File> folders, bool everything, const std::vector<juce::File>& keep,
                                            const Cancel& cancel) const
{
    // Entries are collected before anything moves, so the walk never runs over a tree that is
    // changing.
    if (everything)
        forEachEntry (cancel, [&] (const juce::File& entry)
                      { folders.push_back (entry); });
    Clearing done;
    for (const auto& folder : folders)
    {
        if (cancel.load())
            return done;
        // A folder that is gone is passed over without being counted. This also covers one listed
        // twice, or moved earlier along with a folder that held it.
        if (!isRealFolder (folder))
            continue;
        // Declared inside the loop so that the locks last through this folder's move and are
        // released before the next folder, which may need the same instance lock.
        ClearingLocks locks;
        // The order matters: locks are tried last, so a folder that is foreign or kept is never
        // locked.
        if (!isOwnEntry (folder) || isKept (folder, keep) || !locks.takeAll (folder))
        {
            ++done.left;
            continue;
        }
        if (platform::moveToTrash (pathOf (folder)).isOk())
            ++done.moved;
        else
            ++done.notMoved;
    }
    // Runs after the loop because instance folders become empty only once their takes have moved,
    // and by then no lock from the loop is still held.
    if (everything && !cancel.load())
        for (const auto& instance : subFolders (cache.getChildFile ("Tracks")))
            removeIfEmpty (instance);
    return done;
}

juce::String notMovedText (int folders)
{
    if (folders <= 0)
        return {};
    return juce::String (folders) + (folders == 1 ? " folder" : " folders") + " could not be moved to the Trash";
}
} // namespace rev
