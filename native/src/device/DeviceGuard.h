#pragma once

#include "native/src/device/DeviceFailure.h"

#include <exception>
#include <utility>

namespace rvb
{
/** Runs one call into a compute device. On a GPU every failure leaves as a DeviceFailure (so the
    plug-in retries on the CPU); on the CPU exceptions pass unchanged. */
template <typename Call>
decltype (auto) guardedDeviceCall (bool gpu, Call&& call)
{
    if (!gpu)
        return std::forward<Call> (call)();
    try
    {
        return std::forward<Call> (call)();
    }
    catch (const DeviceFailure&)
    {
        throw;
    }
    catch (const std::exception& e)
    {
        throw DeviceFailure (e.what());
    }
    catch (...)
    {
        throw DeviceFailure ("the compute device failed");
    }
}
} // namespace rvb
