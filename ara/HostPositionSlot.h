#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace rev
{
/** One play-head report: host time, transport state and the millisecond counter when written
    (at least 1; 0 means never written). */
struct HostPosition
{
    double seconds = 0.0;
    bool playing = false;
    std::uint32_t stampMs = 0;
};

/** A play-head report shared between the renderers' audio threads (writers) and the message
    thread (reader) without a lock: a sequence word made odd while a writer stores the fields,
    the stamp stored last with release order; a reader reads the sequence first, then the fields,
    and keeps them only when the sequence is even and unchanged. A writer that finds another
    writer in the slot drops its report rather than wait. Never allocates or blocks. */
class HostPositionSlot
{
public:
    /** Audio thread. False when another writer held the slot. */
    bool write (double seconds, bool playing, std::uint32_t stampMs) noexcept
    {
        auto even = sequence.load (std::memory_order_relaxed);
        if ((even & 1u) != 0 || !sequence.compare_exchange_strong (even, even + 1, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        std::atomic_thread_fence (std::memory_order_release);
        secondsWord.store (seconds, std::memory_order_relaxed);
        playingWord.store (playing, std::memory_order_relaxed);
        stampWord.store (stampMs == 0 ? 1u : stampMs, std::memory_order_release);
        sequence.store (even + 2, std::memory_order_release);
        return true;
    }

    /** Message thread. None while a writer is in the middle of a report (after a few tries). */
    std::optional<HostPosition> read() const noexcept
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            const auto before = sequence.load (std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;
            HostPosition position;
            position.stampMs = stampWord.load (std::memory_order_acquire);
            position.seconds = secondsWord.load (std::memory_order_relaxed);
            position.playing = playingWord.load (std::memory_order_relaxed);
            std::atomic_thread_fence (std::memory_order_acquire);
            if (sequence.load (std::memory_order_relaxed) == before)
                return position;
        }
        return std::nullopt;
    }

private:
    std::atomic<std::uint32_t> sequence{ 0 };
    std::atomic<double> secondsWord{ 0.0 };
    std::atomic<bool> playingWord{ false };
    std::atomic<std::uint32_t> stampWord{ 0 };
};
} // namespace rev
