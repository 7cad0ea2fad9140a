/*
 * Tracks which cache folders the live sessions of this process use, so that one session's clean-up
 * spares audio another still needs, and runs the import that fills a new folder. Sessions find
 * each other through one process-wide list guarded by one lock, while lock files show other
 * processes which ids are in use. Folder paths that may come from stored state are resolved
 * against the cache before they are deleted or released. An import starts in importFile, prepares
 * its audio on a worker and ends on the message thread in importFinished.
 */
#include "ara/Session.h"

#include "ara/detail/SessionPaths.h"
#include "core/logging/Logger.h"
#include "core/settings/DataFolders.h"
#include "core/settings/OutsideFiles.h"
#include "jobs/AnalysisFolder.h"
#include "platform/files/Trash.h"

#include <algorithm>

namespace rev
{
namespace
{
std::vector<Session*>& liveSessions()
{
    static std::vector<Session*> sessions;
    return sessions;
}

juce::CriticalSection& liveSessionsLock()
{
    static juce::CriticalSection lock;
    return lock;
}

void addOnce (std::vector<juce::File>& list, const juce::File& f)
{
    if (f != juce::File() && std::find (list.begin(), list.end(), f) == list.end())
        list.push_back (f);
}

bool containsFile (const std::vector<juce::File>& list, const juce::File& f)
{
    return std::find (list.begin(), list.end(), f) != list.end();
}

/** The text after the last separator, up to its last dot when that dot is not its first character. */
juce::String audioNameOf (const juce::File& file)
{
    // song.v2.wav gives song.v2; .wav has its dot at 0 and stays whole.
    auto fileName = file.getFullPathName().fromLastOccurrenceOf ("/", false, false);
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}
} // namespace

// The list holds raw pointers: a session must leave it through unregisterLive before it is
// destroyed, or the loops below would follow a dangling pointer.
void Session::registerLive()
{
    const juce::ScopedLock hold (liveSessionsLock());
    liveSessions().push_back (this);
}

void Session::unregisterLive()
{
    const juce::ScopedLock hold (liveSessionsLock());
    std::erase (liveSessions(), this);
}

// Takes over the id saved with a project, so the session returns to its earlier folder. If another
// live session already has that id, this one keeps its own and the two do not share a folder.
void Session::adoptInstanceId (const juce::String& stored)
{
    // Only an id of the form the session makes may become a folder name.
    if (!isSessionInstanceId (stored) || stored.startsWith ("app-"))
        return;
    // Test and assignment share one hold of the lock, so two sessions cannot both find the same id
    // free.
    const juce::ScopedLock hold (liveSessionsLock());
    for (const auto* other : liveSessions())
        if (other != this && other->instance == stored)
            return;
    instance = stored;
}

juce::File Session::instanceFolder() const
{
    return cacheFolder().getChildFile ("Tracks").getChildFile (instance);
}

// The hold is renewed when the id, and with it the folder, has changed or when the earlier hold
// did not take; otherwise a repeated call changes nothing.
void Session::holdInstanceFolder()
{
    const auto current = instanceFolder();
    if (instanceHold == nullptr || instanceHold->folder() != current || !instanceHold->isHolding())
        instanceHold = std::make_unique<AnalysisFolderHold> (current);
}

namespace
{
/** Whether a session of this process has the id: its lock is never tested here, since closing a
    second handle of the file would release the lock this process holds. */
bool isLiveHere (const juce::String& id)
{
    const juce::ScopedLock hold (liveSessionsLock());
    return std::any_of (liveSessions().begin(), liveSessions().end(), [&id] (const Session* s)
                        { return s->instanceId() == id; });
}
} // namespace

// Deletes the app- folders of runs that are over: a lock that can be taken without waiting is held
// by no running process. It stays held while the folder goes, so no other run can take the id
// halfway.
void Session::cleanUpEndedRuns()
{
    const auto tracks = cacheFolder().getChildFile ("Tracks");
    for (const auto& entry : findChildFiles (tracks, juce::File::findDirectories, "app-*"))
    {
        const auto other = entry.getFileName();
        if (isLiveHere (other))
            continue;
        juce::InterProcessLock lock (detail::instanceLockName (other));
        if (lock.enter (0))
        {
            detail::deleteFolderTree (entry);
            detail::instanceLockFile (other).deleteFile();
            lock.exit();
        }
    }
    clearEndedRunLocks();
}

// Finds lock files left without a folder, which the loop over Tracks cannot see.
void Session::clearEndedRunLocks()
{
    // A run that is starting may have made its file and not yet locked it: a young file stays.
    const auto youngest = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1);
    const auto lockFolder = detail::instanceLockFile ("app-").getParentDirectory();
    for (const auto& file : findChildFiles (lockFolder, juce::File::findFiles, detail::instanceLockName ("app-*")))
    {
        const auto other = file.getFileName().fromFirstOccurrenceOf ("-", false, false);
        if (!isSessionInstanceId (other) || other == instance || isLiveHere (other) || file.getLastModificationTime() > youngest)
            continue;
        juce::InterProcessLock lock (detail::instanceLockName (other));
        if (lock.enter (0))
        {
            file.deleteFile();
            lock.exit();
        }
    }
}

// Spares just folder. When that is empty, as after a failed import, each subfolder goes.
void Session::pruneInstanceFolder()
{
    if (!appMode)
        return;
    for (const auto& sub : findChildFiles (instanceFolder(), juce::File::findDirectories))
        if (sub != folder)
            detail::deleteFolderTree (sub);
}

std::vector<juce::File> Session::usedFolders() const
{
    std::vector<juce::File> used;
    for (const auto& t : takes)
    {
        addOnce (used, t.recording);
        for (const auto& [key, resultFolder] : t.results)
            addOnce (used, resultFolder);
    }
    addOnce (used, folder);
    return used;
}

// The lock is held throughout, so no session can unregister while its takes are read.
std::vector<juce::File> Session::allUsedFolders()
{
    std::vector<juce::File> all;
    const juce::ScopedLock hold (liveSessionsLock());
    for (const auto* s : liveSessions())
        for (const auto& f : s->usedFolders())
            addOnce (all, f);
    return all;
}

// Resets this session and returns the folders no other live session needs; it deletes nothing
// itself. Say A is an instance folder and this session uses Tracks/A/x and Tracks/A/y: the result
// is Tracks/A alone, but x and y separately if another session uses Tracks/A/z.
std::vector<juce::File> Session::releaseTrackFolders()
{
    // Taken before reset(), so the list does not depend on what the reset leaves behind.
    const auto mine = usedFolders();
    reset();
    // Both sides are compared as resolved paths, so two spellings of one folder count as the same.
    std::vector<juce::File> others;
    {
        const juce::ScopedLock hold (liveSessionsLock());
        for (const auto* s : liveSessions())
            if (s != this)
                for (const auto& f : s->usedFolders())
                    if (auto resolved = detail::resolvedInsideCache (f, cacheFolder()))
                        addOnce (others, *resolved);
    }

    const auto cache = cacheFolder();
    std::vector<juce::File> released;
    for (const auto& stored : mine)
    {
        // Stored paths come from a host's project: only what really lies inside the cache may go.
        const auto p = detail::resolvedInsideCache (stored, cache);
        if (!p || containsFile (others, *p))
            continue;
        const auto parent = p->getParentDirectory();
        const bool parentShared = std::any_of (others.begin(), others.end(), [&parent] (const juce::File& o)
                                               { return o.isAChildOf (parent) || o == parent; });
        addOnce (released, detail::isResolvedInstanceFolder (parent, cache) && !parentShared ? parent : *p);
    }
    return released;
}

std::vector<juce::File> Session::moveTrackFoldersToTrash()
{
    std::vector<juce::File> kept;
    for (const auto& f : releaseTrackFolders())
        if (!platform::moveToTrash (f.getFullPathName().toStdString()).isOk())
            kept.push_back (f);
    return kept;
}

// Two checks protect finished work: the published audio must not be processed, and a folder
// holding meta.json is kept. The path is copied before reset().
void Session::discardUnprocessed()
{
    if (publishedIsProcessed())
        return;
    const auto remembered = folder;
    reset();
    const auto inside = detail::resolvedInsideCache (remembered, cacheFolder());
    if (inside && inside->isDirectory() && !inside->getChildFile ("meta.json").exists())
        detail::deleteFolderTree (*inside);
    logEvent (LogCode::unprocessedFolderDiscarded);
}

void Session::importFile (const juce::File& file)
{
    cancel();
    job.reset();
    error = {};
    original = file;
    name = audioNameOf (file);
    // restoreStandalone sets this back to false after calling importFile, so it must be assigned
    // here and not later on the worker.
    autoProcessAfterImport = true;
    takes.clear();
    setScope ({});
    sourceStart.store (0.0);
    if (appMode)
        source.publish (nullptr);
    folder = makeAnalysisFolder (name, appMode ? instanceFolder() : cacheFolder());
    holdInstanceFolder();
    importProgress->store (0.0f);
    setState (State::reading);
    bumpRevision();
    // The name only: a full path tells more about the user than a log needs.
    writeLogLine (formatLogLine (LogCode::importStarted, {}, file.getFileName()));

    // If the earlier import has already queued its callback, stopping it comes too late;
    // importFinished then ignores it because its folder is no longer the current one.
    if (importJob != nullptr)
        importJob->stop();
    importJob.reset();
    // The worker uses copies of flag, fraction and target. self is followed only in the
    // message-thread callback, after flag has shown that the session still exists.
    auto* self = this;
    auto flag = alive;
    auto fraction = importProgress;
    const auto target = folder;
    importJob = std::make_unique<OwnedJob> ("Corvane import", [self, flag, fraction, file, target] (OwnedJob::State& worker)
                                            {
        const auto onProgress = [&worker, flag, fraction] (float value)
        {
            if (worker.isCancelled() || !flag->load())
                return false;
            fraction->store (value);
            return true;
        };
        const auto prepared = prepareSourceWav (file, target, onProgress);
        if (worker.isCancelled())
            return;
        const bool ok = prepared.hasValue();
        const auto failure = prepared.failure();
        const int channels = ok ? prepared.value().channelCount : 0;
        juce::MessageManager::callAsync ([self, flag, ok, failure, target, channels]
                                         {
            if (flag->load())
                self->importFinished (ok, failure, target, channels); }); });
}

void Session::importFinished (bool succeeded, const Failure& importFailure, const juce::File& importFolder, int channels)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (folder != importFolder)
        return;
    if (importJob != nullptr)
        importJob->stop();
    importJob.reset();

    if (!succeeded)
    {
        logEvent (LogCode::importFinished, LogFields (0, importFailure.codeNumber(), 0, 0, channels));
        if (appMode)
        {
            if (const auto inside = detail::resolvedInsideCache (folder, cacheFolder()))
                detail::deleteFolderTree (*inside);
            folder = juce::File();
            original = juce::File();
            name.clear();
            pruneInstanceFolder();
        }
        error = importFailure;
        setState (State::failed);
        bumpRevision();
        return;
    }

    auto opened = StemSource::openOriginal (folder.getChildFile ("source.wav"));
    const auto published = opened ? opened.value() : nullptr;
    LogFields fields;
    // Same order as the failure line: success flag, error code, seconds, sample rate, channels.
    // 441000 samples at 44100 Hz log as 10 seconds.
    fields.add (1).add (0);
    fields.addFloat (published != nullptr ? static_cast<double> (published->lengthInSamples()) / juce::jmax (published->sampleRate(), 1.0) : 0.0);
    fields.addFloat (published != nullptr ? published->sampleRate() : 0.0);
    fields.add (channels);
    logEvent (LogCode::importFinished, fields);
    if (published != nullptr)
        source.publish (published);
    setState (State::readyToProcess);
    bumpRevision();
    if (appMode)
    {
        pruneInstanceFolder();
        // Set last, so whoever reacts to it finds the state at readyToProcess and the audio
        // published.
        autoProcess.store (autoProcessAfterImport);
    }
}
} // namespace rev
