#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace rvb
{
/** The realtime network's worker threads: a job hands out piece indices to the workers and the
    calling thread together, each taking the next one as it becomes free, and returns when every
    piece has finished. Idle workers spin for 20000 pauses, then sleep on a condition variable
    until the next job or a rouse.

    Thread contract: resize, parallelFor, shareOut, stop and pinCaller are called by one thread at
    a time (the thread that drives the network), never from inside a job; claim only from a share
    of the running job. Pieces must write disjoint data. */
class WorkerPool
{
public:
    using Task = void (*) (void* context, unsigned index);
    /** A thread's part of a job: it takes pieces with claim() until none is left. `thread` is 0
        on the calling thread and 1 + i on worker i. */
    using Share = void (*) (void* context, WorkerPool& pool, int thread);

    WorkerPool() = default;
    ~WorkerPool();

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

    /** Workers plus the calling thread. */
    int threadCount() const { return static_cast<int> (workers.size()) + 1; }

    /** Stops the workers and starts threads - 1 new ones, pinned after a fresh block of the
        process-wide pin indices. */
    void resize (int threads);

    /** Runs task (context, i) for every i below taskCount; inline in order without workers. */
    void parallelFor (int taskCount, Task task, void* context);

    /** Runs share (context, *this, thread) once on the calling thread and once on each worker
        that joins before the pieces run out; the shares claim the pieceCount pieces among them.
        A share that claims its next piece before finishing the one it has can fetch that
        piece's data meanwhile. */
    void shareOut (int pieceCount, Share share, void* context);

    /** The next unclaimed piece of the running job; pieceCount or more when none is left. */
    int claim() noexcept { return nextTask.fetch_add (1, std::memory_order_relaxed); }

    /** Wakes the sleeping workers ahead of a job, so they are spinning when it comes instead of
        waking on it (a wake takes tens of microseconds); nothing when none sleeps. */
    void rouse();

    /** Stops and joins every worker; the pool is then empty. */
    void stop();

    /** Pins the calling thread at the pool's first pin index when it has workers. */
    void pinCaller() const;

    int firstPinIndex() const { return pinBase; }

private:
    void workerLoop (int lastSeen, int thread);
    void runTasks (int thread);
    void publish (int pieceCount, Task body, Share share, void* bodyContext);
    bool waitForJob (int& lastSeen);

    std::vector<std::thread> workers;
    std::atomic<std::int32_t> generation{ 0 };
    std::atomic<std::int32_t> nextTask{ 0 };
    std::atomic<std::int32_t> active{ 0 };
    std::atomic<std::int32_t> sleepers{ 0 };
    std::atomic<bool> stopping{ false };
    // Written by the caller before a job is published (generation's release), read by workers.
    std::int32_t taskCount = 0;
    Task task = nullptr;
    Share share = nullptr;
    void* context = nullptr;
    std::int32_t pinBase = 0;
    // Counts rouse calls; guarded by the mutex.
    std::int32_t rousings = 0;
    std::mutex mutex;
    std::condition_variable wake;
};
} // namespace rvb
