/*
 * Keeps recently used sample buffers in a list whose order decides eviction: find moves a hit to
 * the front, insert adds there and drops from the back. The byte total changes together with the
 * list under one lock. Buffers are shared, so one that a caller still holds outlives its eviction.
 */
#include "rooms/library/detail/ImpulseResponseCache.h"

namespace rev::detail
{
ImpulseResponseCache::ImpulseResponseCache (std::uint64_t limit)
    : byteLimit (limit)
{
}

std::optional<ImpulseResponseCache::Hit> ImpulseResponseCache::find (const juce::String& id)
{
    const std::lock_guard<std::mutex> hold (lock);
    for (auto entry = entries.begin(); entry != entries.end(); ++entry)
    {
        if (entry->id != id)
            continue;
        // Relinks the node without copying it, which makes the hit the front entry.
        entries.splice (entries.begin(), entries, entry);
        return Hit{ entries.front().buffer, entries.front().sampleRate };
    }
    return std::nullopt;
}

void ImpulseResponseCache::insert (const juce::String& id, Buffer buffer, double sampleRate)
{
    if (buffer == nullptr || buffer->getNumChannels() == 0 || buffer->getNumSamples() == 0)
        return;
    // Computed before the buffer is moved into the list; two channels of 48000 frames count as
    // 384000 bytes.
    const auto entryBytes = static_cast<std::uint64_t> (buffer->getNumChannels()) * static_cast<std::uint64_t> (buffer->getNumSamples()) * sizeof (float);

    // The buffers that leave are released after the lock, so no free runs under it.
    std::list<Entry> evicted;
    {
        const std::lock_guard<std::mutex> hold (lock);
        entries.push_front ({ id, std::move (buffer), sampleRate, entryBytes });
        totalBytes += entryBytes;
        while (totalBytes > byteLimit && entries.size() > 1)
        {
            // Subtracted before the splice, while back() is still the entry that leaves.
            totalBytes -= entries.back().bytes;
            evicted.splice (evicted.end(), entries, std::prev (entries.end()));
        }
    }
}

std::uint64_t ImpulseResponseCache::bytes() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return totalBytes;
}

int ImpulseResponseCache::size() const
{
    const std::lock_guard<std::mutex> hold (lock);
    return static_cast<int> (entries.size());
}
} // namespace rev::detail
