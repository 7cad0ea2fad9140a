#include "testing/AllocationGuard.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace
{
thread_local int guardDepth = 0;
thread_local int64_t allocationCount = 0;
thread_local int64_t freeCount = 0;

void* allocate (std::size_t size, std::size_t alignment)
{
    if (guardDepth > 0)
        ++allocationCount;

    if (size == 0)
        size = 1;

    void* p = alignment > alignof (std::max_align_t)
                  ? std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment)
                  : std::malloc (size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    if (guardDepth > 0)
        ++freeCount;
    std::free (p);
}
} // namespace

namespace rev::testing
{
AllocationGuard::AllocationGuard()
{
    if (guardDepth++ == 0)
        allocationCount = freeCount = 0;
}

AllocationGuard::~AllocationGuard()
{
    --guardDepth;
}

int64_t AllocationGuard::allocations() const
{
    return allocationCount;
}
int64_t AllocationGuard::frees() const
{
    return freeCount;
}
} // namespace rev::testing

// Exported, so that shared libraries loaded by the test allocate through the same functions.
#define CORVANE_REPLACED __attribute__ ((visibility ("default")))

CORVANE_REPLACED void* operator new (std::size_t size)
{
    return allocate (size, 0);
}
CORVANE_REPLACED void* operator new[] (std::size_t size)
{
    return allocate (size, 0);
}
CORVANE_REPLACED void* operator new (std::size_t size, std::align_val_t a)
{
    return allocate (size, (std::size_t) a);
}
CORVANE_REPLACED void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocate (size, (std::size_t) a);
}

CORVANE_REPLACED void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size, 0);
    }
    catch (...)
    {
        return nullptr;
    }
}

CORVANE_REPLACED void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size, 0);
    }
    catch (...)
    {
        return nullptr;
    }
}

CORVANE_REPLACED void operator delete (void* p) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete[] (void* p) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
CORVANE_REPLACED void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
