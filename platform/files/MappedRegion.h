#pragma once

#include <cstddef>
#include <cstdint>

namespace rev::platform
{
/** A read-only view of bytes of a file, mapped from a descriptor that was already checked (see
    openRegularFile), so that the mapping never opens the file by its name again. Unmapped when it
    goes; the descriptor may close as soon as the mapping is made. Move-only. Made on one thread;
    afterwards any number of threads may read the bytes. */
class MappedRegion
{
public:
    MappedRegion() = default;
    ~MappedRegion();
    MappedRegion (MappedRegion&& other) noexcept;
    MappedRegion& operator= (MappedRegion&& other) noexcept;
    MappedRegion (const MappedRegion&) = delete;
    MappedRegion& operator= (const MappedRegion&) = delete;

    bool isMapped() const noexcept { return bytes != nullptr; }
    /** The byte at the offset that was asked for; null when nothing is mapped. */
    const char* data() const noexcept { return bytes; }
    std::uint64_t size() const noexcept { return length; }

private:
    friend MappedRegion mapFileRegion (int descriptor, std::uint64_t offset, std::uint64_t length);
    void unmap() noexcept;

    void* pages = nullptr;
    std::size_t pageBytes = 0;
    const char* bytes = nullptr;
    std::uint64_t length = 0;
};

/** Maps bytes [offset, offset + length) of the descriptor's file read-only and shared, read in
    order ahead of use; nothing mapped when length is 0 or the system refuses. Any thread. */
MappedRegion mapFileRegion (int descriptor, std::uint64_t offset, std::uint64_t length);
} // namespace rev::platform
