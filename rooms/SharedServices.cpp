#include "rooms/SharedServices.h"

#include "jobs/DecayTracker.h"
#include "jobs/StemPrefetcher.h"

#include <mutex>

namespace rev
{
namespace
{
std::mutex& usersMutex()
{
    static std::mutex m;
    return m;
}

int count = 0;
} // namespace

void SharedServices::acquire()
{
    const std::lock_guard<std::mutex> lock (usersMutex());
    ++count;
}

void SharedServices::release()
{
    bool last = false;
    {
        const std::lock_guard<std::mutex> lock (usersMutex());
        if (count > 0)
            last = --count == 0;
    }
    if (last)
        destroyAll();
}

void SharedServices::destroyAll()
{
    DecayTracker::shutdown();
    StemPrefetcher::shutdown();
}

int SharedServices::users()
{
    const std::lock_guard<std::mutex> lock (usersMutex());
    return count;
}
} // namespace rev
