#include "ara/RenderCore.h"

#include "ara/CorvaneDocumentController.h"
#include "core/SpinLock.h"
#include "rooms/StemMixer.h"

namespace rev
{
namespace
{
std::atomic<std::int32_t> nextCoreNumber{ 1 };

SpinLock& readThreadLock()
{
    static SpinLock lock;
    return lock;
}

std::weak_ptr<AraReadThread>& readThreadInstance()
{
    static std::weak_ptr<AraReadThread> instance;
    return instance;
}
} // namespace

AraReadThread::AraReadThread()
    : juce::TimeSliceThread ("Corvane ARA reader")
{
}

AraReadThread::~AraReadThread()
{
    stopThread (2000);
}

std::shared_ptr<AraReadThread> AraReadThread::shared()
{
    const SpinLock::ScopedLock sl (readThreadLock());
    if (auto existing = readThreadInstance().lock())
        return existing;
    auto made = std::make_shared<AraReadThread>();
    made->startThread (juce::Thread::Priority::high);
    readThreadInstance() = made;
    return made;
}

RenderCore::RenderCore (CorvaneDocumentController& owner, Kind initialKind)
    : controller (owner)
    , kind (initialKind)
    , stats (std::make_shared<RenderStats> (nextCoreNumber.fetch_add (1)))
    , readThread (AraReadThread::shared())
{
    controller.watchStats (stats);
}

RenderCore::~RenderCore()
{
    release();
}

void RenderCore::prepare (const std::vector<ara::PlaybackRegion*>&, double, int, bool)
{
    dropMixers();
}

void RenderCore::release()
{
    dropMixers();
    readers.clear();
}

bool RenderCore::processBlock (const std::vector<ara::PlaybackRegion*>&, juce::AudioBuffer<float>& buffer, bool,
                               const ara::PlayHeadPosition&) noexcept
{
    if (buffer.getNumChannels() == 0 || buffer.getNumSamples() == 0)
        return true;
    stats->blocks.fetch_add (1);
    if (getKind() != Kind::preview)
        buffer.clear();
    return true;
}

void RenderCore::rebuildTrackMixers (const std::vector<ara::PlaybackRegion*>&) {}

void RenderCore::rebuildSceneMixers (const std::vector<ara::PlaybackRegion*>&, Scene*) {}

void RenderCore::dropMixers()
{
    MixerMap old;
    {
        auto& lock = controller.getRenderLock();
        lock.enterWrite();
        std::swap (old, mixers);
        lock.exitWrite();
    }
}

void RenderCore::dropReaders (ara::AudioSource* source)
{
    readers.erase (source);
}

void RenderCore::refreshHeadsAndTails() {}
} // namespace rev
