#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace rev
{
/** An allocator of storage on a 64-byte boundary (one cache line, one AVX-512 vector), for the
    buffers that vector kernels stream through. Allocates only when its container sizes itself:
    whoever sizes one does it off the audio thread. */
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::align_val_t alignment{ 64 };

    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator (const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t count) { return static_cast<T*> (::operator new (count * sizeof (T), alignment)); }
    void deallocate (T* pointer, std::size_t) noexcept { ::operator delete (pointer, alignment); }

    template <typename U>
    bool operator== (const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const AlignedAllocator<U>&) const noexcept
    {
        return false;
    }
};

/** Floats on a 64-byte boundary, zeroed when sized. */
using AlignedFloats = std::vector<float, AlignedAllocator<float>>;
} // namespace rev
