#pragma once

#include "core/realtime/AlignedFloats.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace rvb
{
/** An allocator for large buffers that a hop streams through whole: on Linux, storage of 2 MiB
    or more is taken on a 2 MiB boundary and advised as huge pages before anything touches it,
    which spares each hop most of its address translation misses (the kernel may still decline);
    smaller storage, and every allocation elsewhere, is AlignedAllocator's. Allocates only
    when its container sizes itself, which the network does while it binds a model. */
template <typename T>
struct HugePageAllocator
{
    using value_type = T;
    static constexpr std::size_t hugePage = std::size_t{ 2 } << 20;

    HugePageAllocator() = default;
    template <typename U>
    HugePageAllocator (const HugePageAllocator<U>&) noexcept
    {
    }

    static bool isHuge ([[maybe_unused]] std::size_t bytes)
    {
#if defined(__linux__)
        return bytes >= hugePage;
#else
        return false;
#endif
    }

    T* allocate (std::size_t count)
    {
        const std::size_t bytes = count * sizeof (T);
#if defined(__linux__)
        if (isHuge (bytes))
        {
            const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
            void* storage = std::aligned_alloc (hugePage, rounded);
            if (storage == nullptr)
                throw std::bad_alloc();
            ::madvise (storage, rounded, MADV_HUGEPAGE);
            return static_cast<T*> (storage);
        }
#endif
        return rev::AlignedAllocator<T>{}.allocate (count);
    }

    void deallocate (T* pointer, std::size_t count) noexcept
    {
        if (isHuge (count * sizeof (T)))
            std::free (pointer);
        else
            rev::AlignedAllocator<T>{}.deallocate (pointer, count);
    }

    template <typename U>
    bool operator== (const HugePageAllocator<U>&) const noexcept
    {
        return true;
    }
    template <typename U>
    bool operator!= (const HugePageAllocator<U>&) const noexcept
    {
        return false;
    }
};

/** Floats zeroed when sized, on huge pages where the system gives them. */
using HugePageFloats = std::vector<float, HugePageAllocator<float>>;
} // namespace rvb
