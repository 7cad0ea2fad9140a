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
        found->second->cancelled.store (true);
        tasks.erase (found);
    }
}

CorvaneAudioSource::CorvaneAudioSource (ara::Document& owner, const ara::AudioSourceProperties& initial, ara::HostAudioAccess* hostAudio)
    : ara::AudioSource (owner, initial, hostAudio)
    , serial (sourceSerials.fetch_add (1) + 1)
{
}

CorvaneAudioSource::~CorvaneAudioSource()
{
    stopWork();
}

void CorvaneAudioSource::stopWork()
{
    cancelReadTask (this);
    if (worker != nullptr)
        worker->stop();
    worker.reset();
    // A worker that outlived the stop keeps its own share of the reader.
    reader.reset();
    job.reset();
}

juce::String CorvaneAudioSource::getJobFolder() const
{
    const SpinLock::ScopedLock sl (jobFolderLock);
    return jobFolder;
}

void CorvaneAudioSource::setJobFolder (const juce::String& folderPath)
{
    juce::String previous = folderPath;
    {
        const SpinLock::ScopedLock sl (jobFolderLock);
        std::swap (jobFolder, previous);
    }
}
} // namespace rev
