/*
 * Maps a byte range of an open file and hands ownership of the mapping from object to object. The
 * system maps from page boundaries, so a region keeps two views: the whole pages for unmapping,
 * and the requested bytes for readers.
 */
#include "platform/files/MappedRegion.h"

#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace rev::platform
{
MappedRegion::~MappedRegion()
{
    unmap();
}

// The source is left empty, so its destructor has nothing to unmap.
MappedRegion::MappedRegion (MappedRegion&& other) noexcept
    : pages (std::exchange (other.pages, nullptr))
    , pageBytes (std::exchange (other.pageBytes, 0))
    , bytes (std::exchange (other.bytes, nullptr))
    , length (std::exchange (other.length, 0))
{
}

MappedRegion& MappedRegion::operator= (MappedRegion&& other) noexcept
{
    if (this != &other)
    {
        unmap();
        pages = std::exchange (other.pages, nullptr);
        pageBytes = std::exchange (other.pageBytes, 0);
        bytes = std::exchange (other.bytes, nullptr);
        length = std::exchange (other.length, 0);
    }
    return *this;
}

void MappedRegion::unmap() noexcept
{
    if (pages != nullptr)
        ::munmap (pages, pageBytes);
    pages = nullptr;
    bytes = nullptr;
}

MappedRegion mapFileRegion (int descriptor, std::uint64_t offset, std::uint64_t length)
{
    MappedRegion region;
    const auto pageSize = static_cast<std::uint64_t> (::sysconf (_SC_PAGESIZE));
    const auto lead = offset % pageSize;
    const auto maxOffset = static_cast<std::uint64_t> (std::numeric_limits<off_t>::max());
    // The last test keeps length + lead from wrapping around std::size_t.
    if (descriptor < 0 || length == 0 || offset > maxOffset || length > std::numeric_limits<std::size_t>::max() - lead)
        return region;

    const auto total = static_cast<std::size_t> (length + lead);
    // The mapping starts at the page boundary below the offset. With 4096-byte pages, offset 5000
    // and length 100 give lead 904: 1004 bytes are mapped from 4096, and data() points 904 bytes
    // in.
    void* pages = ::mmap (nullptr, total, PROT_READ, MAP_SHARED, descriptor, static_cast<off_t> (offset - lead));
    if (pages == MAP_FAILED)
        return region;
    ::madvise (pages, total, MADV_SEQUENTIAL);
    region.pages = pages;
    region.pageBytes = total;
    region.bytes = static_cast<const char*> (pages) + lead;
    region.length = length;
    return region;
}
} // namespace rev::platform
