#pragma once

#include <cstdint>

namespace rev::testing
{
/** Counts every heap allocation and free made on the constructing thread while it lives, so a
    test can show that audio-thread code never touches the heap. Linking it makes the test
    executable define the C allocation functions itself (malloc, calloc, realloc, the aligned ones
    and free, each passing on to glibc's): the C++ runtime's operator new and a plug-in loaded with
    dlopen reach them too, so a count of 0 means the code under test touched no heap at all. Under
    AddressSanitizer, which owns the C allocation functions, it counts operator new and delete. */
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    std::int64_t allocations() const;
    std::int64_t frees() const;

    /** False in a sanitizer build, where every count stays 0. */
    static bool isCounting() noexcept;
};
} // namespace rev::testing
