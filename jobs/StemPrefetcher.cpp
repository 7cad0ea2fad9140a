#include "jobs/StemPrefetcher.h"

#include "jobs/StemSource.h"

#include <algorithm>

namespace rev
{
namespace
{
constexpr int passIntervalMs = 120;
constexpr int stopLimitMs = 2000;
// The play position is a hint written by the playing thread: kept far enough from the ends of
// the range that the window's ends can be computed.
constexpr std::int64_t farthestPosition = std::int64_t{ 1 } << 60;
} // namespace

PrefetchWindow prefetchWindow (std::int64_t playPosition, double sampleRate)
{
    const auto position = std::clamp (playPosition, -farthestPosition, farthestPosition);
    const auto rate = std::clamp (sampleRate, 0.0, 1.0e9);
    return { position - static_cast<std::int64_t> (rate * 0.5), static_cast<std::int64_t> (rate * 4.5) };
}

StemPrefetcher::StemPrefetcher()
    : juce::Thread ("Corvane prefetch")
{
}

StemPrefetcher::~StemPrefetcher()
{
    signalThreadShouldExit();
    notify();
    // A pass only reads mapped memory, so it ends on its own; the thread is never killed, as a
    // killed thread could leave the list's mutex held.
    if (!waitForThreadToExit (stopLimitMs))
    {
        jassertfalse;
        waitForThreadToExit (-1);
    }
}

std::unique_ptr<StemPrefetcher> StemPrefetcher::createShared()
{
    auto made = std::make_unique<StemPrefetcher>();
    made->startThread (juce::Thread::Priority::low);
    return made;
}

void StemPrefetcher::addToInstance (std::weak_ptr<const StemSource> source)
{
    SharedService<StemPrefetcher>::ifExists ([&source] (StemPrefetcher& prefetcher)
                                             { prefetcher.add (std::move (source)); });
}

void StemPrefetcher::add (std::weak_ptr<const StemSource> source)
{
    const std::lock_guard<std::mutex> hold (mutex);
    sources.push_back (std::move (source));
}

size_t StemPrefetcher::registeredCount() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return sources.size();
}

std::vector<std::shared_ptr<const StemSource>> StemPrefetcher::liveSources()
{
    std::vector<std::shared_ptr<const StemSource>> live;
    const std::lock_guard<std::mutex> hold (mutex);
    sources.erase (std::remove_if (sources.begin(), sources.end(), [] (const std::weak_ptr<const StemSource>& s)
                                   { return s.expired(); }),
                   sources.end());
    live.reserve (sources.size());
    for (const auto& s : sources)
        if (auto source = s.lock())
            live.push_back (std::move (source));
    return live;
}

void StemPrefetcher::prefetchPass()
{
    auto live = liveSources();
    for (const auto& source : live)
    {
        const auto window = prefetchWindow (source->playPosition(), source->sampleRate());
        source->prefetchAround (window.start, window.count);
    }
    // The last reference to a source may be this one: it goes here, before the thread sleeps.
    live.clear();
}

void StemPrefetcher::run()
{
    while (!threadShouldExit())
    {
        prefetchPass();
        wait (passIntervalMs);
    }
}
} // namespace rev
