/*
 * Takes one session from audio to a playable result, which it publishes through source. The
 * plug-in works on recorded takes: process queues them, and runNext and takeFinished hand over to
 * each other until the queue is empty. The app works on one piece of audio, with a single analysis
 * that ends in analysisFinished. A job's completion is checked against the alive flag and the
 * current folder, so a late one is dropped. A timer watches the capture and the engine meanwhile.
 */
#include "ara/Session.h"

#include "ara/detail/SessionPaths.h"
#include "ara/detail/TakeLayout.h"
#include "core/ErrorCode.h"
#include "core/logging/Logger.h"
#include "jobs/AnalysisFolder.h"
#include "jobs/EngineSpeed.h"

namespace rev
{
const char* sessionStateName (Session::State state)
{
    switch (state)
    {
        case Session::State::empty:
            return "empty";
        case Session::State::reading:
            return "reading";
        case Session::State::armed:
            return "armed";
        case Session::State::recording:
            return "recording";
        case Session::State::processing:
            return "processing";
        case Session::State::ready:
            return "ready";
        case Session::State::readyToProcess:
            return "ready to process";
        case Session::State::failed:
            return "failed";
    }
    return "";
}

Session::Session (bool isApp)
    : appMode (isApp)
    , instance (makeSessionInstanceId (isApp))
{
    if (appMode)
    {
        // The lock is taken before ended runs are cleaned up and before this session is
        // registered, so this run already holds it by then. enter (0) tries without waiting.
        instanceLock = std::make_unique<juce::InterProcessLock> (detail::instanceLockName (instance));
        instanceLock->enter (0);
        instanceLockFile = detail::instanceLockFile (instance);
        cleanUpEndedRuns();
    }
    registerLive();
    captureThread.startThread (juce::Thread::Priority::high);
    setScope ({});
    startTimer (timerPeriodMs);
}

Session::~Session()
{
    unregisterLive();
    // Lowered before the jobs are torn down, so a completion that arrives late finds the flag down
    // and leaves this object alone.
    alive->store (false);
    if (importJob != nullptr)
        importJob->stop();
    importJob.reset();
    stopTimer();
    job.reset();
    deleteTakeWriter();
    captureThread.stopThread (3000);
    if (appMode)
    {
        source.publish (nullptr);
        detail::deleteFolderTree (instanceFolder());
        // Removed while still held, so no other run finds the file and takes this run for ended.
        instanceLockFile.deleteFile();
        instanceLock->exit();
    }
}

bool Session::publishedIsProcessed() const
{
    const auto published = source.load();
    return published != nullptr && published->isProcessed();
}

// Having takes is not enough for ready: the published source must be processed. Failing that, the
// takes decide between readyToProcess and empty.
Session::State Session::restingState() const
{
    if (publishedIsProcessed())
        return State::ready;
    return takes.empty() ? State::empty : State::readyToProcess;
}

AnalysisOptions Session::trackOptions() const
{
    auto track = options;
    track.single = true;
    track.stems = 63;
    return track;
}

void Session::setWorkingMode (WorkingMode newMode)
{
    // The app stays in studio whatever is asked for. exchange returns the earlier mode, so setting
    // the same one again does not bump the revision.
    const auto chosen = appMode ? WorkingMode::studio : newMode;
    if (mode.exchange (chosen) != chosen)
        bumpRevision();
}

// Values are clamped to 0 to 3, so 7 counts as 3, and an unchanged value does nothing. In the
// plug-in's studio mode, if any take has a result, the takes are processed again with the new
// strength; otherwise only the option changes.
void Session::setStrength (int strength)
{
    const int clamped = juce::jlimit (0, 3, strength);
    if (clamped == options.strength)
        return;
    options.strength = clamped;
    publishOptions();
    bumpRevision();
    if (appMode || mode.load() != WorkingMode::studio)
        return;
    const bool anyResult = std::any_of (takes.begin(), takes.end(), [] (const Take& t)
                                        { return t.source != nullptr || !t.results.empty(); });
    if (anyResult)
        process (trackOptions());
}

// Selects one part without starting any processing. The early return also needs single to be set,
// so choosing the current part while single is off still takes effect.
void Session::setPart (int newPart)
{
    const int clamped = juce::jlimit (0, 5, newPart);
    if (options.single && options.stem == clamped)
        return;
    options.single = true;
    options.stem = clamped;
    publishOptions();
    bumpRevision();
}

// The plug-in queues every take, even those done before: runNext reopens a result stored under the
// same options instead of computing it again.
void Session::process (const AnalysisOptions& request)
{
    if (!appMode)
    {
        if (takes.empty())
            return;
        cancel();
        options = request;
        publishOptions();
        // cancel empties the queue only when a job is running, so it is emptied here in any case
        // before it is filled.
        queue.clear();
        for (int i = 0; i < static_cast<int> (takes.size()); ++i)
            queue.push_back (i);
        queueTotal = static_cast<int> (takes.size());
        queueDone = 0;
        bumpRevision();
        runNext();
        return;
    }

    if (!folder.getChildFile ("source.wav").existsAsFile())
        return;
    options = request;
    publishOptions();
    bumpRevision();
    if (folder.getChildFile ("meta.json").existsAsFile())
    {
        // Keep the earlier result whole: the new analysis gets a copy of the audio of its own.
        const auto fresh = makeAnalysisFolder (name.isEmpty() ? juce::String ("Audio") : name, instanceFolder());
        holdInstanceFolder();
        folder.getChildFile ("source.wav").copyFileTo (fresh.getChildFile ("source.wav"));
        folder = fresh;
    }
    queueTotal = 1;
    queueDone = 0;
    startAnalysis();
}

// Moves along the queue until a job starts or nothing is left. Takes that need no job are settled
// in the loop and counted: with three takes and the first one stored, queueDone becomes 1 and the
// second take's job starts.
void Session::runNext()
{
    const auto key = options.toText();
    while (!queue.empty())
    {
        const int index = queue.front();
        queue.erase (queue.begin());
        if (index < 0 || index >= static_cast<int> (takes.size()))
            continue;
        auto& take = takes[static_cast<size_t> (index)];
        if (const auto stored = take.results.find (key); stored != take.results.end())
        {
            if (auto opened = StemSource::open (stored->second))
            {
                take.source = opened.value();
                ++queueDone;
                continue;
            }
            // A stored folder that no longer opens is forgotten, and the take goes on to be
            // analysed again.
            take.results.erase (stored);
        }
        if (!take.recording.getChildFile ("source.wav").existsAsFile())
        {
            take.source = nullptr;
            ++queueDone;
            continue;
        }
        // Also true when the copy failed: the failed state is set by then, and going on would
        // replace it. A started job leads back here through takeFinished.
        if (startTakeJob (index, key))
            return;
    }

    currentTake = -1;
    // Read before rebuildSource publishes, so onProcessed is called for the step from unprocessed
    // to processed and not when one result replaces another.
    const bool hadProcessed = publishedIsProcessed();
    rebuildSource();
    const bool anySource = std::any_of (takes.begin(), takes.end(), [] (const Take& t)
                                        { return t.source != nullptr; });
    setState (anySource ? State::ready : (takes.empty() ? State::empty : State::readyToProcess));
    bumpRevision();
    if (!hadProcessed && state() == State::ready && onProcessed)
        onProcessed();
}

bool Session::startTakeJob (int index, const juce::String& key)
{
    const auto& take = takes[static_cast<size_t> (index)];
    currentTake = index;
    folder = makeAnalysisFolder ("Take", instanceFolder());
    holdInstanceFolder();
    job.reset();
    // Without its copy of the take the job could only fail later with an engine error.
    if (!take.recording.getChildFile ("source.wav").copyFileTo (folder.getChildFile ("source.wav")))
    {
        detail::deleteFolderTree (folder);
        folder = juce::File();
        currentTake = -1;
        error = Failure (ErrorCode::cacheFolderUnwritable, "Corvane can't write to its cache folder.");
        logEvent (LogCode::analysisFailed, LogFields (static_cast<int> (ErrorCode::cacheFolderUnwritable), 1));
        queue.clear();
        // Takes that already have a result stay playable, because the source is rebuilt from them
        // before the state turns to failed.
        rebuildSource();
        setState (State::failed);
        bumpRevision();
        return true;
    }
    error = {};
    // The completion compares this copy with the current folder, so a job that was replaced in the
    // meantime cannot report into newer work.
    const auto jobFolder = folder;
    auto flag = alive;
    // The length over the rate gives seconds, so 441000 samples at 44100 are 10. A rate below 1 is
    // taken as 1, which avoids dividing by zero.
    createJob ([this, flag, jobFolder, index, key] (const AnalysisJob::Result& result)
               {
                   if (flag->load() && folder == jobFolder)
                       takeFinished (result, index, key); },
               static_cast<double> (take.length) / juce::jmax (take.rate, 1.0), take.rate);
    return true;
}

// The estimate, the prior and the processing state are set before start, so a quick completion
// cannot be overwritten by a late change to processing.
void Session::createJob (AnalysisJob::Completion completion, double audioSeconds, double rate)
{
    job.reset();
    error = {};
    auto& speed = *engineSpeed;
    speed.stop();
    job = std::make_unique<AnalysisJob> (folder, options, std::move (completion));
    job->setExpectedSeconds (speed.estimateSeconds (audioSeconds, rate, options));
    job->setPrior (speed.priorFor (audioSeconds, rate, options));
    setState (State::processing);
    bumpRevision();
    job->start();
}

void Session::takeFinished (const AnalysisJob::Result& result, int index, const juce::String& key)
{
    if (index < 0 || index >= static_cast<int> (takes.size()))
        return;
    currentTake = -1;
    // cancel has already set the state and emptied the queue, so a cancelled result changes
    // nothing more.
    if (result.cancelled)
        return;
    auto& take = takes[static_cast<size_t> (index)];
    auto failure = result.error;
    if (result.succeeded)
    {
        auto opened = StemSource::open (folder);
        if (opened)
        {
            engineSpeed->learnFromRun (folder, result.seconds);
            // The key was fixed when the job started, so the result is filed under those options
            // even if setPart has changed them since.
            take.results[key] = folder;
            take.source = opened.value();
            ++queueDone;
            runNext();
            return;
        }
        failure = opened.failure();
        logEvent (LogCode::analysisFailed, LogFields (failure.codeNumber(), 1));
    }
    error = failure;
    // One failed take ends the whole run: the takes still waiting are dropped, while finished ones
    // keep their results.
    queue.clear();
    rebuildSource();
    setState (State::failed);
    bumpRevision();
}

void Session::startAnalysis()
{
    const auto analysed = folder;
    auto flag = alive;
    createJob ([this, flag, analysed] (const AnalysisJob::Result& result)
               {
                   if (flag->load() && folder == analysed)
                       analysisFinished (result); },
               sourceSeconds(), sourceRate());
}

void Session::analysisFinished (const AnalysisJob::Result& result)
{
    if (result.cancelled)
    {
        setState (publishedIsProcessed() ? State::ready : State::readyToProcess);
        bumpRevision();
        return;
    }
    // A job that succeeds but leaves a folder that cannot be opened counts as failed. The
    // published source is left alone, so an earlier result remains.
    auto failure = result.error;
    if (result.succeeded)
    {
        auto opened = StemSource::open (folder);
        if (opened)
        {
            source.publish (opened.value());
            pruneInstanceFolder();
            if (original.existsAsFile())
                rememberAnalysis (original, options, folder.getFullPathName());
            engineSpeed->learnFromRun (folder, result.seconds);
            queueDone = 1;
            setState (State::ready);
            bumpRevision();
            if (onProcessed)
                onProcessed();
            return;
        }
        failure = opened.failure();
        logEvent (LogCode::analysisFailed, LogFields (failure.codeNumber(), 0));
    }
    error = failure;
    setState (State::failed);
    bumpRevision();
}

void Session::rebuildSource()
{
    std::vector<detail::TakePlacement> processed;
    // Takes without a source are left out, so each placement carries its index in takes: if 0 and
    // 2 have sources, the second placement holds 2.
    for (int i = 0; i < static_cast<int> (takes.size()); ++i)
    {
        const auto& t = takes[static_cast<size_t> (i)];
        if (t.source != nullptr)
            processed.push_back ({ i, t.start, t.rate, t.length });
    }
    if (processed.empty())
    {
        publishOriginalOfLastTake();
        return;
    }

    const auto layout = detail::layOutTakes (processed);
    std::vector<StemSource::Piece> pieces;
    for (const auto& p : layout.pieces)
        pieces.push_back ({ takes[static_cast<size_t> (p.take)].source, p.offset, p.begin, p.end });
    auto combined = StemSource::combine (juce::File(), std::move (pieces));
    // The origin is in samples: 96000 at a rate of 48000 puts the start at 2 seconds. If combining
    // failed, null is published next.
    sourceStart.store (static_cast<double> (layout.origin) / layout.rate);
    source.publish (combined ? combined.value() : nullptr);
    setScope (layout.ranges);
}

// Falls back to unprocessed audio, walking from the newest take to the oldest until a recording
// opens. If none does, null is published and sourceStart keeps its value.
void Session::publishOriginalOfLastTake()
{
    std::shared_ptr<const StemSource> opened;
    for (auto t = takes.rbegin(); t != takes.rend() && opened == nullptr; ++t)
    {
        if (auto unprocessed = StemSource::openOriginal (t->recording.getChildFile ("source.wav")))
        {
            opened = unprocessed.value();
            sourceStart.store (t->start);
        }
    }
    source.publish (opened);
    setScope ({});
}

void Session::cancel()
{
    if (job != nullptr && job->isThreadRunning())
    {
        // The job is only asked to stop here; the state is set below without waiting for its
        // completion.
        job->cancel();
        queue.clear();
        currentTake = -1;
        if (appMode)
        {
            const auto published = source.load();
            setState (published == nullptr ? State::empty : (published->isProcessed() ? State::ready : State::readyToProcess));
        }
        else
        {
            // This has to come first, since restingState judges the source that it publishes.
            // Takes finished before the cancel stay in it.
            rebuildSource();
            setState (restingState());
        }
        bumpRevision();
    }
    if (capture.load() != CaptureState::idle)
        setRecording (false);
}

void Session::cancelProcessing()
{
    if (appMode)
    {
        if (importJob != nullptr)
            importJob->stop();
        importJob.reset();
    }
    cancel();
    if (appMode)
        discardUnprocessed();
}

void Session::reset()
{
    cancel();
    job.reset();
    takes.clear();
    queue.clear();
    source.publish (nullptr);
    // An empty folder also keeps a late completion from matching, so it cannot bring back what was
    // cleared.
    folder = juce::File();
    original = juce::File();
    name.clear();
    sourceStart.store (0.0);
    setScope ({});
    error = {};
    setState (State::empty);
    bumpRevision();
}

void Session::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    watchCapture();
    watchEngine();
    // Progress moves on without a call into the session, so these states bump the revision on
    // every tick.
    if (state() == State::processing || state() == State::reading || capture.load() == CaptureState::recording)
        bumpRevision();
    source.purge();
    scope.purge();
}

void Session::watchCapture()
{
    // Checked before the stopping state, so a stalled recording that moves to stopping here is
    // finished in the same tick.
    if (capture.load() == CaptureState::recording && clock() - lastAudioMs.load() > audioStallMs)
        stopCaptureFrom (CaptureState::recording, StopReason::audioStalled);
    if (capture.load() == CaptureState::stopping)
        finishTake();
    // exchange clears the request even when the capture is not armed, so it does not linger until
    // a later arming.
    if (rearm.exchange (false) && capture.load() == CaptureState::armed)
    {
        setRecording (false);
        setRecording (true);
    }
}

void Session::watchEngine()
{
    if (job != nullptr && job->checkStalled (stallSeconds))
    {
        LogFields fields;
        fields.addFloat (stallSeconds);
        logEvent (LogCode::engineStalled, fields);
    }
}

juce::String Session::statusText() const
{
    switch (state())
    {
        case State::empty:
            return appMode ? "Drop a song or a stem here" : "Press record, then play the track in your DAW";
        case State::reading:
            return "Reading " + name;
        case State::armed:
            return "Ready to record. Start playback in your DAW";
        case State::recording:
            return "Recording the track";
        case State::processing:
        {
            auto text = job != nullptr ? stageText (job->stage()) : juce::String ("Processing");
            // With one of three takes done this reads take 2 of 3. The minimum keeps it from
            // reading 4 of 3 once the last take is counted.
            if (queueTotal > 1)
                text << " (take " << juce::jmin (queueTotal, queueDone + 1) << " of " << queueTotal << ")";
            return text;
        }
        case State::ready:
            return name;
        case State::readyToProcess:
            return "Ready to process";
        case State::failed:
            return error.text();
    }
    return {};
}

float Session::progress() const
{
    switch (state())
    {
        case State::reading:
            return importProgress->load();
        case State::processing:
        {
            const float x = job != nullptr ? job->displayProgress() : 0.0f;
            if (queueTotal < 2)
                return x;
            // Finished takes count as whole: one of three done and the next at half gives (1 +
            // 0.5) / 3 = 0.5.
            return (static_cast<float> (queueDone) + x) / static_cast<float> (queueTotal);
        }
        case State::ready:
            return 1.0f;
        case State::empty:
        case State::armed:
        case State::recording:
        case State::readyToProcess:
        case State::failed:
            break;
    }
    return 0.0f;
}

double Session::sourceRate() const
{
    const auto published = source.load();
    return published != nullptr ? published->sampleRate() : 44100.0;
}

double Session::sourceSeconds() const
{
    // One load serves both readings, so length and rate belong to the same source even if another
    // is published meanwhile.
    const auto published = source.load();
    if (published == nullptr || published->sampleRate() <= 0.0)
        return 0.0;
    return static_cast<double> (published->lengthInSamples()) / published->sampleRate();
}

std::vector<juce::Range<double>> Session::scopeRanges() const
{
    if (appMode)
        return {};
    const auto mask = scope.load();
    return mask != nullptr ? mask->ranges() : std::vector<juce::Range<double>>{};
}

void Session::setScope (std::vector<juce::Range<double>> ranges)
{
    auto mask = std::make_shared<ScopeMask>();
    // Normalised before it is published, so readers get finished ranges.
    mask->normalise (std::move (ranges));
    scope.publish (std::move (mask));
}
} // namespace rev
