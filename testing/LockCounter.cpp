/*
 * Puts its own versions of the pthread and semaphore calls in front of the C library's: each adds
 * to a per-thread count, then passes the call on. The counts move only while that thread's nesting
 * depth is above zero, which the counter objects raise and lower. The objects hold no numbers
 * themselves; they read the calling thread's words. In a sanitizer build the replacements are left
 * out and the counts stay 0.
 */
#include "testing/LockCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature below.
#define CORVANE_LOCK_COUNTER_IS_INERT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CORVANE_LOCK_COUNTER_IS_INERT 1
#endif
#endif

namespace
{
// Plain thread-local words: no constructor runs on first use, so they are safe inside the calls.
thread_local int depth = 0;
thread_local std::int64_t lockCount = 0;
thread_local std::int64_t wakeCount = 0;
} // namespace

namespace rev::testing
{
LockCounter::LockCounter()
{
    // Only the outermost counter resets the counts. One made inside another after three locks
    // starts out reading 3.
    if (depth++ == 0)
        lockCount = wakeCount = 0;
}

LockCounter::~LockCounter()
{
    // Lowers the depth of the thread it runs on, so a counter must be destroyed on the thread that
    // made it.
    --depth;
}

std::int64_t LockCounter::locks() const
{
    return lockCount;
}

std::int64_t LockCounter::wakes() const
{
    return wakeCount;
}

bool LockCounter::isCounting() noexcept
{
#if defined(CORVANE_LOCK_COUNTER_IS_INERT)
    return false;
#else
    return true;
#endif
}
} // namespace rev::testing

#if !defined(CORVANE_LOCK_COUNTER_IS_INERT)
namespace
{
/** The C library's own function of that name, looked up once (the look-up takes no lock of ours). */
template <typename Function>
Function next (Function& cached, const char* name) noexcept
{
    // RTLD_NEXT searches past this executable. An ordinary look-up could find the replacement
    // itself, which would then call itself without end.
    if (cached == nullptr)
        cached = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    return cached;
}

inline void countLock() noexcept
{
    // The count rises before the real call, so an attempt that fails or times out is included.
    if (depth > 0)
        ++lockCount;
}

inline void countWake() noexcept
{
    if (depth > 0)
        ++wakeCount;
}

using MutexCall = int (*) (pthread_mutex_t*);
using TimedMutexCall = int (*) (pthread_mutex_t*, const timespec*);
using RwCall = int (*) (pthread_rwlock_t*);
using CondCall = int (*) (pthread_cond_t*);
using SemCall = int (*) (sem_t*);
// Null without any constructor running, so a lock taken during static initialisation already finds
// them usable.
MutexCall realLock = nullptr, realTryLock = nullptr;
TimedMutexCall realTimedLock = nullptr;
RwCall realReadLock = nullptr, realWriteLock = nullptr, realTryReadLock = nullptr, realTryWriteLock = nullptr;
CondCall realSignal = nullptr, realBroadcast = nullptr;
SemCall realPost = nullptr, realWait = nullptr;
} // namespace

// Exported, so that shared libraries (the C++ runtime's condition variable) come here too.
#define CORVANE_EXPORTED __attribute__ ((visibility ("default")))

// C linkage keeps the names unmangled; otherwise these would not stand in for the library's
// symbols.
extern "C"
{
    CORVANE_EXPORTED int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        countLock();
        return next (realLock, "pthread_mutex_lock") (m);
    }

    CORVANE_EXPORTED int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        // A try that finds the mutex busy counts as well.
        countLock();
        return next (realTryLock, "pthread_mutex_trylock") (m);
    }

    CORVANE_EXPORTED int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* until) noexcept
    {
        countLock();
        return next (realTimedLock, "pthread_mutex_timedlock") (m, until);
    }

    CORVANE_EXPORTED int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
    {
        countLock();
        return next (realReadLock, "pthread_rwlock_rdlock") (l);
    }

    CORVANE_EXPORTED int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
    {
        countLock();
        return next (realWriteLock, "pthread_rwlock_wrlock") (l);
    }

    CORVANE_EXPORTED int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept
    {
        countLock();
        return next (realTryReadLock, "pthread_rwlock_tryrdlock") (l);
    }

    CORVANE_EXPORTED int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept
    {
        countLock();
        return next (realTryWriteLock, "pthread_rwlock_trywrlock") (l);
    }

    CORVANE_EXPORTED int pthread_cond_signal (pthread_cond_t* c) noexcept
    {
        // Counts the call even when no thread is waiting.
        countWake();
        return next (realSignal, "pthread_cond_signal") (c);
    }

    CORVANE_EXPORTED int pthread_cond_broadcast (pthread_cond_t* c) noexcept
    {
        countWake();
        return next (realBroadcast, "pthread_cond_broadcast") (c);
    }

    CORVANE_EXPORTED int sem_post (sem_t* s) noexcept
    {
        countWake();
        return next (realPost, "sem_post") (s);
    }

    // Not noexcept, unlike the others: sem_wait is a cancellation point, and glibc cancels a
    // thread by unwinding its stack.
    CORVANE_EXPORTED int sem_wait (sem_t* s)
    {
        countLock();
        return next (realWait, "sem_wait") (s);
    }
}
#endif
