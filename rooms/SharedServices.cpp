#include "rooms/SharedServices.h"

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
    // None of the background services is built yet; each joins this teardown when it is.
}

int SharedServices::users()
{
    const std::lock_guard<std::mutex> lock (usersMutex());
    return count;
}
} // namespace rev
