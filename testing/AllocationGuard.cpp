/*
 * Replaces the C allocation functions with versions that count calls on the current thread while a
 * guard lives there, then pass them on to glibc. The guard and the functions share three
 * thread-local words, so threads don't disturb each other and no lock is needed. Under
 * AddressSanitizer the replacements are left out.
 */
#include "testing/AllocationGuard.h"

#include <cstddef>
#include <cstdlib>

#include <malloc.h>

// glibc's own entry points; calling malloc from the replacement would recurse without end.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ALLOCATION_GUARD_IS_INERT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro tested above.
#define CORVANE_ALLOCATION_GUARD_IS_INERT 1
#endif
#endif

namespace
{
// Plain thread-local words: no constructor runs on first use, so they are safe inside malloc.
thread_local int depth = 0;
thread_local std::int64_t allocationCount = 0;
thread_local std::int64_t freeCount = 0;

#if !defined(CORVANE_ALLOCATION_GUARD_IS_INERT)
inline void countAllocation() noexcept
{
    if (depth > 0)
        ++allocationCount;
}
#endif
} // namespace

namespace rev::testing
{
AllocationGuard::AllocationGuard()
{
    // Only the outermost guard resets the counts. A nested one goes on with them, so it also
    // reports what happened before it was made.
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

bool AllocationGuard::isCounting() noexcept
{
#if defined(CORVANE_ALLOCATION_GUARD_IS_INERT)
    return false;
#else
    return true;
#endif
}
} // namespace rev::testing

#if defined(CORVANE_ALLOCATION_GUARD_IS_INERT)
// AddressSanitizer owns the allocation functions: the guard counts nothing there (see isCounting).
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
        // Counts as one allocation and no free, even when the block moves.
        countAllocation();
        return __libc_realloc (p, size);
    }

    CORVANE_EXPORTED void free (void* p) noexcept
    {
        // Freeing null does nothing, so it isn't counted.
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
        // A power of two shares no bit with itself minus one: 16 & 15 is 0, but 24 & 23 is 16, so
        // 24 is refused.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return 22; // EINVAL
        void* p = __libc_memalign (alignment, size);
        // The error is returned and *result stays unchanged.
        if (p == nullptr)
            return 12; // ENOMEM
        *result = p;
        return 0;
    }
}
#endif
