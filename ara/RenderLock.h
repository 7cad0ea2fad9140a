#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace rev
{
/** The document controller's render lock: the audio threads' read attempts never wait, never
    allocate and never lock a mutex (JUCE's ReadWriteLock may allocate on a thread's first use);
    the message thread writes while the host edits the document or a renderer changes its regions
    or swaps its mixers.

    Reads: any thread, one attempt each (tryEnterRead); a thread may hold several reads at once,
    and the writing thread may read. Writes: the message thread (any non-audio thread), re-entrant
    on the thread that holds it; entering waits, yielding, until the readers that came first have
    left. A thread that holds a read must not enter a write. */
class RenderLock
{
public:
    bool tryEnterRead() noexcept
    {
        if (writing.load() && writer.load() == std::this_thread::get_id())
        {
            readers.fetch_add (1);
            return true;
        }
        readers.fetch_add (1);
        if (writing.load())
        {
            readers.fetch_sub (1);
            return false;
        }
        return true;
    }

    void exitRead() noexcept { readers.fetch_sub (1, std::memory_order_release); }

    void enterWrite() noexcept
    {
        const auto self = std::this_thread::get_id();
        if (writing.load() && writer.load() == self)
        {
            ++writeDepth;
            return;
        }
        for (bool expected = false; !writing.compare_exchange_weak (expected, true); expected = false)
            std::this_thread::yield();
        writer.store (self);
        writeDepth = 1;
        while (readers.load() != 0)
            std::this_thread::yield();
    }

    void exitWrite() noexcept
    {
        if (--writeDepth > 0)
            return;
        writer.store (std::thread::id());
        writing.store (false, std::memory_order_release);
    }

    /** A read attempt for a scope. */
    class ScopedTryRead
    {
    public:
        explicit ScopedTryRead (RenderLock& l) noexcept
            : lock (l)
            , held (l.tryEnterRead())
        {
        }
        ~ScopedTryRead()
        {
            if (held)
                lock.exitRead();
        }
        bool isLocked() const noexcept { return held; }
        ScopedTryRead (const ScopedTryRead&) = delete;
        ScopedTryRead& operator= (const ScopedTryRead&) = delete;

    private:
        RenderLock& lock;
        bool held;
    };

    /** A write for a scope (message thread). */
    class ScopedWrite
    {
    public:
        explicit ScopedWrite (RenderLock& l) noexcept
            : lock (l)
        {
            lock.enterWrite();
        }
        ~ScopedWrite() { lock.exitWrite(); }
        ScopedWrite (const ScopedWrite&) = delete;
        ScopedWrite& operator= (const ScopedWrite&) = delete;

    private:
        RenderLock& lock;
    };

private:
    static_assert (std::atomic<std::thread::id>::is_always_lock_free);

    std::atomic<std::int32_t> readers{ 0 };
    std::atomic<bool> writing{ false };
    std::atomic<std::thread::id> writer{};
    int writeDepth = 0; // only the writing thread touches it
};
} // namespace rev
