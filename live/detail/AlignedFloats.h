/*
 * Gives vectors storage that starts on a 64-byte boundary, one x86 cache line, through the aligned
 * forms of operator new and delete.
 */
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace rvb
{
/** An allocator of 64-byte aligned storage, for the vector kernels' buffers. */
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
    // Memory from the aligned new must go back through the aligned delete.
    void deallocate (T* pointer, std::size_t) noexcept { ::operator delete (pointer, alignment); }

    // No state is held, so containers may free or take over each other's storage.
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

using AlignedFloats = std::vector<float, AlignedAllocator<float>>;
} // namespace rvb
