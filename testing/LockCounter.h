#pragma once

#include <cstdint>

namespace rev::testing
{
/** Counts the locks taken and the waiters woken on the constructing thread while it lives, so a
    test can show that audio-thread code never locks. Linking it makes the test executable define
    pthread_mutex_lock, pthread_mutex_trylock, pthread_mutex_timedlock, the read-write lock's
    lock calls, pthread_cond_signal and pthread_cond_broadcast, sem_post and sem_wait, each
    passing on to the C library's: juce::CriticalSection, std::mutex and juce::WaitableEvent reach
    them. Under the sanitizers, which intercept the same functions, it counts nothing. */
class LockCounter
{
public:
    LockCounter();
    ~LockCounter();

    LockCounter (const LockCounter&) = delete;
    LockCounter& operator= (const LockCounter&) = delete;

    /** Mutex, read-write lock and semaphore waits, tries included. */
    std::int64_t locks() const;
    /** Condition variable and semaphore wake-ups. */
    std::int64_t wakes() const;

    /** False in a sanitizer build, where every count stays 0. */
    static bool isCounting() noexcept;
};
} // namespace rev::testing
