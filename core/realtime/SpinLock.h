#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace rev
{
/** A spin lock on a 32-bit word (0 free, 1 held), shared by the scene, the deferred-release slots,
    the job's progress figures and the processed source's decay tracks.

    Other threads spin: after a failed first try, 20 immediate retries and one more, then a yield
    of the time slice before every further try. The audio thread never spins; it calls tryLock once
    and keeps what it had when the lock is busy. Never held across I/O or allocation. */
class SpinLock
{
public:
    bool tryLock() noexcept
    {
        std::int32_t expected = 0;
        return word.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void lock() noexcept
    {
        for (int attempt = 0; !tryLock(); ++attempt)
            if (attempt >= 21)
                std::this_thread::yield();
    }

    void unlock() noexcept { word.exchange (0, std::memory_order_release); }

    /** Holds the lock for a scope (never on the audio thread). */
    class ScopedLock
    {
    public:
        explicit ScopedLock (SpinLock& l) noexcept
            : lockRef (l)
        {
            lockRef.lock();
        }
        ~ScopedLock() { lockRef.unlock(); }
        ScopedLock (const ScopedLock&) = delete;
        ScopedLock& operator= (const ScopedLock&) = delete;

    private:
        SpinLock& lockRef;
    };

    /** A single attempt, for the audio thread: check isLocked() before touching the guarded data. */
    class ScopedTryLock
    {
    public:
        explicit ScopedTryLock (SpinLock& l) noexcept
            : lockRef (l)
            , held (l.tryLock())
        {
        }
        ~ScopedTryLock()
        {
            if (held)
                lockRef.unlock();
        }
        bool isLocked() const noexcept { return held; }
        ScopedTryLock (const ScopedTryLock&) = delete;
        ScopedTryLock& operator= (const ScopedTryLock&) = delete;

    private:
        SpinLock& lockRef;
        bool held;
    };

private:
    std::atomic<std::int32_t> word{ 0 };
};
} // namespace rev
