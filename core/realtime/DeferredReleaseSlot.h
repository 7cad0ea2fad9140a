#pragma once

#include "core/realtime/SpinLock.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rev
{
template <typename>
struct DeferredReleaseSlotTestAccess;

/** Hands a shared object from the message thread to the audio thread without the audio thread
    ever waiting, counting references or dropping the last one.

    The audio thread calls readForAudio() at the start of every block: one try of the spin lock;
    on success it adopts the current object (as a plain pointer) and stores the generation it
    adopted; when the lock is busy it keeps what it had. An object that leaves the slot is
    released only by the message thread, outside the lock, once it is more than 3000 ms old and the
    audio thread can no longer be using it: it has adopted a later generation, or it never saw the
    object. Time alone is not enough: an audio thread that ran no block for a while and then found
    the slot busy would otherwise go on with a freed object.

    publish, load and purge: message thread (they may briefly spin). readForAudio: the audio
    threads; several may share one slot (the ARA renderers of tracks that play one source), so the
    adopted view is atomic, and the release delay covers a thread that found the lock taken by
    another. */
template <typename T>
class DeferredReleaseSlot
{
public:
    using Clock = std::uint32_t (*)();
    static constexpr std::uint32_t releaseDelayMs = 3000;

    explicit DeferredReleaseSlot (Clock millisecondClock = &millisecondCounter)
        : clock (millisecondClock)
    {
    }
    ~DeferredReleaseSlot() = default;

    DeferredReleaseSlot (const DeferredReleaseSlot&) = delete;
    DeferredReleaseSlot& operator= (const DeferredReleaseSlot&) = delete;

    /** A counted copy of the published object. */
    std::shared_ptr<T> load() const
    {
        const SpinLock::ScopedLock sl (lock);
        return current;
    }

    /** Makes the object current (null empties the slot) and retires the previous one. */
    void publish (std::shared_ptr<T> object)
    {
        // Only this thread touches retired, so it can grow outside the lock.
        if (retired.size() == retired.capacity())
            retired.reserve (std::max<size_t> (4, retired.size() * 2));
        {
            const SpinLock::ScopedLock sl (lock);
            const auto next = publishCount.load (std::memory_order_relaxed) + 1;
            if (current != nullptr)
                retired.push_back ({ std::move (current), clock(), currentGeneration, next });
            current = std::move (object);
            currentGeneration = next;
            publishCount.store (next, std::memory_order_relaxed);
        }
        purge();
    }

    /** Releases the retired objects that are old enough and that the audio thread cannot hold. */
    void purge()
    {
        std::vector<Retired> released;
        released.reserve (retired.size());
        {
            const SpinLock::ScopedLock sl (lock);
            const auto now = clock();
            const auto adopted = audioGeneration.load (std::memory_order_relaxed);
            for (auto it = retired.begin(); it != retired.end();)
            {
                const bool oldEnough = static_cast<std::uint32_t> (now - it->timeMs) > releaseDelayMs;
                const bool unseen = adopted < it->publishedGeneration || adopted >= it->replacedGeneration;
                if (oldEnough && unseen)
                {
                    released.push_back (std::move (*it));
                    it = retired.erase (it);
                }
                else
                {
                    ++it;
                }
            }
        }
        // released goes out of scope here, outside the lock: the objects die on this thread.
    }

    /** Audio thread: a single try of the lock, then the object to use for this block. */
    T* readForAudio() noexcept
    {
        if (lock.tryLock())
        {
            audioView.store (current.get(), std::memory_order_relaxed);
            audioGeneration.store (publishCount.load (std::memory_order_relaxed), std::memory_order_relaxed);
            lock.unlock();
        }
        return audioView.load (std::memory_order_relaxed);
    }

    /** The object the audio thread adopted last (audio thread). */
    T* audioObject() const noexcept { return audioView.load (std::memory_order_relaxed); }

    /** Raised by one at every publication. */
    std::int32_t generation() const noexcept { return publishCount.load(); }

    int retiredCount() const
    {
        const SpinLock::ScopedLock sl (lock);
        return static_cast<int> (retired.size());
    }

private:
    template <typename>
    friend struct DeferredReleaseSlotTestAccess;

    struct Retired
    {
        std::shared_ptr<T> object;
        std::uint32_t timeMs;
        std::int32_t publishedGeneration; // it was current from this generation ...
        std::int32_t replacedGeneration;  // ... until this one
    };

    static std::uint32_t millisecondCounter() { return juce::Time::getMillisecondCounter(); }

    mutable SpinLock lock;
    std::shared_ptr<T> current;
    std::int32_t currentGeneration = 0;
    std::vector<Retired> retired;
    std::atomic<T*> audioView{ nullptr };
    std::atomic<std::int32_t> publishCount{ 0 };
    std::atomic<std::int32_t> audioGeneration{ 0 };
    Clock clock;
};
} // namespace rev
