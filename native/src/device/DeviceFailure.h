#pragma once

#include <stdexcept>
#include <string>

namespace rvb
{
/** The failure of a compute device: the one engine failure whose error event names the device,
    and after which the plug-in retries on the CPU. */
class DeviceFailure : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** A compute device as the events name it. */
struct DeviceInfo
{
    std::string name;    // back end name and " fp16" or " fp32"
    std::string adapter; // device description, empty when there is none
    bool gpu = false;
};

/** The device that the most recent network runner chose (empty until one has), taken under the
    record's lock; any thread. */
DeviceInfo copyCurrentDevice();
void setCurrentDevice (const DeviceInfo& device);
} // namespace rvb
