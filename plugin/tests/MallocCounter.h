#pragma once

#include <cstdint>

namespace rev::testing
{
/** Counts every malloc, calloc, realloc, aligned allocation and free made on the constructing
    thread while it lives. The test executable defines the C allocation functions itself (passing
    on to glibc's), so a plug-in loaded with dlopen, and the C++ runtime's operator new, reach
    them too: a count of 0 means the code under test touched no heap at all. */
class MallocCounter
{
public:
    MallocCounter();
    ~MallocCounter();

    MallocCounter (const MallocCounter&) = delete;
    MallocCounter& operator= (const MallocCounter&) = delete;

    std::int64_t allocations() const;
    std::int64_t frees() const;
};
} // namespace rev::testing
