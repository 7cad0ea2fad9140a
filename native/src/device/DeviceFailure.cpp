/*
 * Keeps one device record for the whole process behind a mutex and copies it in and out whole, so
 * no caller holds a reference into it.
 */
#include "native/src/device/DeviceFailure.h"

#include <mutex>

namespace rvb
{
namespace
{
std::mutex deviceLock;
DeviceInfo current;
} // namespace

DeviceInfo copyCurrentDevice()
{
    const std::lock_guard lock (deviceLock);
    return current;
}

void setCurrentDevice (const DeviceInfo& device)
{
    const std::lock_guard lock (deviceLock);
    current = device;
}
} // namespace rvb
