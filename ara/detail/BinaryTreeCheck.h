#pragma once

#include <cstddef>

namespace rev::detail
{
/** Whether bytes hold one JUCE binary value tree (ValueTree::writeToStream's form) whose every
    count and size fits in the bytes that follow it, nested at most 64 deep. JUCE's reader trusts
    the counts it reads (children, properties, array elements, binary sizes), so a few bytes from
    outside could make it allocate gigabytes or loop for minutes; this walks the same form first
    without allocating. Trailing bytes after the tree are allowed. Any thread; no state. */
bool isBoundedBinaryValueTree (const void* data, std::size_t size);
} // namespace rev::detail
