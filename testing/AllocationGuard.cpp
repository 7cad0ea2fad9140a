#include "testing/AllocationGuard.h"

#include <cstddef>
#include <cstdlib>

#include <malloc.h>

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

namespace
{
// Plain thread-local words: no constructor runs on first use, so they are safe inside malloc.
thread_local int depth = 0;
thread_local std::int64_t allocationCount = 0;
thread_local std::int64_t freeCount = 0;

inline void countAllocation() noexcept
{
    if (depth > 0)
        ++allocationCount;
}
} // namespace

namespace rev::testing
{
AllocationGuard::AllocationGuard()
{
    if (depth++ == 0)
        allocationCount = freeCount = 0;
}

AllocationGuard::~AllocationGuard()
{
    --depth;
}

std::int64_t AllocationGuard::allocations() const
{
    return allocationCount;
}
std::int64_t AllocationGuard::frees() const
{
    return freeCount;
}
} // namespace rev::testing

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ALLOCATION_GUARD_COUNTS_NEW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ALLOCATION_GUARD_COUNTS_NEW 1
#endif
#endif

#if defined(CORVANE_ALLOCATION_GUARD_COUNTS_NEW)
// AddressSanitizer owns the C allocation functions, so under it the guard counts what C++ code
// allocates: every replaceable operator new and delete, passing on to the sanitizer's malloc.
#include <new>

namespace
{
void* countedNew (std::size_t size, std::size_t alignment)
{
    countAllocation();
    void* p = alignment <= alignof (std::max_align_t) ? std::malloc (size > 0 ? size : 1)
                                                      : std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void countedDelete (void* p) noexcept
{
    if (p != nullptr && depth > 0)
        ++freeCount;
    std::free (p);
}
} // namespace

void* operator new (std::size_t size)
{
    return countedNew (size, 0);
}
void* operator new[] (std::size_t size)
{
    return countedNew (size, 0);
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return countedNew (size, static_cast<std::size_t> (a));
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return countedNew (size, static_cast<std::size_t> (a));
}
void operator delete (void* p) noexcept
{
    countedDelete (p);
}
void operator delete[] (void* p) noexcept
{
    countedDelete (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    countedDelete (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    countedDelete (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    countedDelete (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    countedDelete (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    countedDelete (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    countedDelete (p);
}
#else
// Exported, so that shared libraries loaded by the test allocate through the same functions.
#define CORVANE_EXPORTED __attribute__ ((visibility ("default")))

extern "C"
{
    CORVANE_EXPORTED void* malloc (std::size_t size) noexcept
    {
        countAllocation();
        return __libc_malloc (size);
    }

    CORVANE_EXPORTED void* calloc (std::size_t count, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_calloc (count, size);
    }

    CORVANE_EXPORTED void* realloc (void* p, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_realloc (p, size);
    }

    CORVANE_EXPORTED void free (void* p) noexcept
    {
        if (p != nullptr && depth > 0)
            ++freeCount;
        __libc_free (p);
    }

    CORVANE_EXPORTED void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    CORVANE_EXPORTED void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        return __libc_memalign (alignment, size);
    }

    CORVANE_EXPORTED int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        countAllocation();
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return 12; // ENOMEM
        *result = p;
        return 0;
    }
}
#endif
