/*
 * Holds the working state of one audio source: its copy folder, its reader and worker, its engine
 * job and the queue of stretches to process. A request fills the queue, takeNextStretch empties it
 * from the front, and endRequest closes it. Running read tasks sit in a separate map keyed by
 * source, so they can be cancelled by pointer.
 */
#include "ara/CorvaneModel.h"

namespace rev
{
namespace
{
std::atomic<std::int32_t> sourceSerials{ 0 };
}

std::map<CorvaneAudioSource*, std::shared_ptr<ReadTask>>& readTasks()
{
    static std::map<CorvaneAudioSource*, std::shared_ptr<ReadTask>> tasks;
    return tasks;
}

void cancelReadTask (CorvaneAudioSource* source)
{
    auto& tasks = readTasks();
    if (const auto found = tasks.find (source); found != tasks.end())
    {
        // The flag is set before the entry goes, because other holders of the shared task see the
        // cancellation only through it.
        found->second->cancelled.store (true);
        tasks.erase (found);
    }
}

// The counter starts at 0 and one is added, so the first source gets serial 1.
CorvaneAudioSource::CorvaneAudioSource (ara::Document& owner, const ara::AudioSourceProperties& initial, ara::HostAudioAccess* hostAudio)
    : ara::AudioSource (owner, initial, hostAudio)
    , serialNumber (sourceSerials.fetch_add (1) + 1)
{
}

CorvaneAudioSource::~CorvaneAudioSource()
{
    stopWork();
}

juce::File CorvaneAudioSource::sourceWav() const
{
    return copyFolder == juce::File() ? juce::File() : copyFolder.getChildFile ("source.wav");
}

bool CorvaneAudioSource::hasSourceWav() const
{
    return copyFolder != juce::File() && copyFolder.getChildFile ("source.wav").existsAsFile();
}

std::shared_ptr<ara::ARAAudioSourceReader> CorvaneAudioSource::beginRead (const juce::File& analysisFolder)
{
    copyFolder = analysisFolder;
    exchangeState (State::reading);
    busy.store (true);
    readFraction.store (0.0f);
    reader = std::make_shared<ara::ARAAudioSourceReader> (*this);
    return reader;
}

void CorvaneAudioSource::runWorker (std::unique_ptr<OwnedJob> next)
{
    // The old worker is told to stop before the assignment destroys it.
    if (worker != nullptr)
        worker->stop();
    worker = std::move (next);
}

void CorvaneAudioSource::stopWorker()
{
    if (worker != nullptr)
        worker->stop();
    worker.reset();
    // A worker that outlived the stop keeps its own share of the reader.
    reader.reset();
}

// The read task is cancelled first, so its flag is already set while the worker is being stopped.
void CorvaneAudioSource::stopWork()
{
    cancelReadTask (this);
    stopWorker();
    engineJob.reset();
}

AnalysisJob& CorvaneAudioSource::adoptJob (std::unique_ptr<AnalysisJob> next)
{
    engineJob = std::move (next);
    return *engineJob;
}

void CorvaneAudioSource::fail (const Failure& why)
{
    failure = why;
    queue.clear();
    exchangeState (State::failed);
}

void CorvaneAudioSource::startRequest (const AnalysisOptions& requested, std::vector<SampleRange> stretches, bool isFresh)
{
    processOptions = requested;
    failure = {};
    fresh = isFresh;
    queue = std::move (stretches);
    // Counted from `queue`, since `stretches` has just been moved from.
    stretchesTotal = static_cast<std::int32_t> (queue.size());
    stretchesDone = 0;
}

CorvaneAudioSource::SampleRange CorvaneAudioSource::takeNextStretch()
{
    // Callers must check for an empty queue; the assertion acts in debug builds only.
    jassert (!queue.empty());
    current = queue.front();
    queue.erase (queue.begin());
    return current;
}

void CorvaneAudioSource::dropStretches()
{
    queue.clear();
    current = {};
}

void CorvaneAudioSource::resumeStretches (PendingStretches pending)
{
    queue = std::move (pending.queue);
    stretchesTotal = pending.total;
    stretchesDone = pending.done;
}

// Tells whether the request was fresh, and does so once: the exchange clears the flag, so a second
// call returns false.
bool CorvaneAudioSource::endRequest()
{
    current = {};
    setJobFolder ({});
    engineJob.reset();
    return std::exchange (fresh, false);
}

juce::String CorvaneAudioSource::jobFolder() const
{
    const SpinLock::ScopedLock sl (jobFolderLock);
    return jobFolderPath;
}

void CorvaneAudioSource::setJobFolder (const juce::String& folderPath)
{
    // Declared outside the locked scope so that, after the swap, the old string is released once
    // the spin lock is free.
    juce::String previous = folderPath;
    {
        const SpinLock::ScopedLock sl (jobFolderLock);
        std::swap (jobFolderPath, previous);
    }
}
} // namespace rev
