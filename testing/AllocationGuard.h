#pragma once

#include <cstdint>

namespace rev::testing
{
/** Counts heap allocations and frees made on the constructing thread while it lives, so a test
    can show that audio-thread code never touches the heap. Linking it replaces the global
    operator new and delete of the test executable. */
class AllocationGuard
{
public:
    AllocationGuard();
    ~AllocationGuard();

    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    int64_t allocations() const;
    int64_t frees() const;
};
} // namespace rev::testing
