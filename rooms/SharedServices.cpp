#include "rooms/SharedServices.h"

#include "jobs/DecayTracker.h"
#include "jobs/EngineSpeed.h"
#include "jobs/StemPrefetcher.h"
#include "rooms/IrRenderThread.h"

#include <mutex>

namespace rev
{
namespace
{
std::mutex& countMutex()
{
    static std::mutex m;
    return m;
}

int count = 0; // under countMutex
} // namespace

const void* SharedServices::acquire (const void* token)
{
    const std::lock_guard<std::mutex> lock (countMutex());
    ++count;
    return token;
}

void SharedServices::release (const void*)
{
    bool last = false;
    {
        const std::lock_guard<std::mutex> lock (countMutex());
        if (count > 0)
            last = --count == 0;
    }
    if (last)
        destroyAll();
}

void SharedServices::destroyAll()
{
    // Each service is detached under its own mutex and deleted outside it.
    EngineSpeed::destroyInstance();
    DecayTracker::shutdown();
    StemPrefetcher::shutdown();
    IrRenderThread::releaseIfIdle();
}

int SharedServices::users()
{
    const std::lock_guard<std::mutex> lock (countMutex());
    return count;
}
} // namespace rev
