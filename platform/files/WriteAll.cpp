/*
 * Loops over write until the whole buffer has gone out or a call fails, moving the pointer and the
 * count on by what each call took.
 */
#include "platform/files/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace rev::platform
{
namespace
{
constexpr size_t largestWriteBytes = static_cast<size_t> (1) << 30;
}

FileStatus writeAll (int descriptor, const void* data, size_t bytes)
{
    const auto* next = static_cast<const unsigned char*> (data);
    while (bytes > 0)
    {
        const auto written = ::write (descriptor, next, std::min (bytes, largestWriteBytes));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return FileStatus::failure (FileStep::write, errno);
        // Without this, a write that keeps returning 0 would loop forever.
        if (written == 0)
            return FileStatus::failure (FileStep::write, EIO);
        next += written;
        bytes -= static_cast<size_t> (written);
    }
    return FileStatus::ok();
}
} // namespace rev::platform
