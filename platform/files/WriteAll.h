#pragma once

#include "platform/files/FileStatus.h"

#include <cstddef>

namespace rev::platform
{
/** Writes all the bytes to a descriptor: carries on after EINTR and partial writes, and writes
    at most 1 GiB at a time (the most one Linux write takes). Fails with the write's errno, or EIO
    when a write makes no progress. Safe on any thread for its own descriptor. */
FileStatus writeAll (int descriptor, const void* data, size_t bytes);
} // namespace rev::platform
