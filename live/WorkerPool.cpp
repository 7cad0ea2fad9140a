/*
 * Runs one job at a time on a fixed set of threads, the caller included. publish writes the job's
 * fields and then raises the generation; workers waiting in waitForJob see the new number, claim
 * indices from a shared counter and count themselves out of active. The caller works too, then
 * spins until active is 0, so no worker still reads a job's fields when the next one is written.
 */
#include "live/WorkerPool.h"

#include "live/RealtimeRuntime.h"
#include "platform/cpu/ThreadAffinity.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace rvb
{
namespace
{
// Shared by the pools of the process, so their threads get different indices: with the counter at
// 0, resize (4) takes 0 to 3, the caller's being 0.
std::atomic<std::int32_t> processPinCounter{ 0 };

inline void pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

constexpr int spinsBeforeSleep = 20000;
} // namespace

WorkerPool::~WorkerPool()
{
    stop();
}

void WorkerPool::stop()
{
    {
        // Setting the flag under the mutex keeps it from slipping in between a worker's check and
        // its wait, where the notification would be lost.
        std::lock_guard<std::mutex> lock (mutex);
        stopping.store (true);
    }
    wake.notify_all();
    for (auto& worker : workers)
        worker.join();
    workers.clear();
}

void WorkerPool::resize (int threads)
{
    stop();
    stopping.store (false);
    const int count = threads > 1 ? threads - 1 : 0;
    workers.reserve (static_cast<size_t> (count));
    // Read before the threads start: a worker that read it itself could start after a publish,
    // take that job for an old one and leave active above 0 for good.
    const int seen = generation.load();
    for (int i = 0; i < count; ++i)
        workers.emplace_back ([this, seen, i]
                              { workerLoop (seen, 1 + i); });
    pinBase = processPinCounter.fetch_add (threads > 0 ? threads : 1);
    for (int i = 0; i < count; ++i)
        rev::pinThread (workers[static_cast<size_t> (i)].native_handle(), pinBase + 1 + i);
}

void WorkerPool::pinCaller() const
{
    if (!workers.empty())
        rev::pinThread (pthread_self(), pinBase);
}

bool WorkerPool::waitForJob (int& lastSeen)
{
    int spins = 0;
    while (generation.load (std::memory_order_acquire) == lastSeen && !stopping.load (std::memory_order_acquire))
    {
        if (++spins < spinsBeforeSleep)
        {
            pause();
            continue;
        }
        std::unique_lock<std::mutex> lock (mutex);
        // Counted before the generation is checked again, while publish raises the generation
        // before it reads this count, so at least one side notices the other.
        sleepers.fetch_add (1);
        const std::int32_t rousing = rousings;
        wake.wait (lock, [this, lastSeen, rousing]
                   { return generation.load() != lastSeen || stopping.load() || rousings != rousing; });
        sleepers.fetch_sub (1);
        // A roused worker finds no new generation and starts a full round of spinning again.
        spins = 0;
    }
    if (stopping.load())
        return false;
    lastSeen = generation.load (std::memory_order_acquire);
    return true;
}

void WorkerPool::rouse()
{
    if (workers.empty() || sleepers.load() == 0)
        return;
    {
        std::lock_guard<std::mutex> lock (mutex);
        ++rousings;
    }
    wake.notify_all();
}

void WorkerPool::workerLoop (int lastSeen, int thread)
{
    rev::platform::raiseCurrentThreadPriority();
    while (waitForJob (lastSeen))
    {
        runTasks (thread);
        // The release half makes this worker's results visible to the caller once it reads 0 in
        // publish.
        active.fetch_sub (1, std::memory_order_acq_rel);
    }
}

void WorkerPool::runTasks (int thread)
{
    if (share != nullptr)
        return share (context, *this, thread);
    for (;;)
    {
        // Each thread stops on an index past the end, so the counter finishes above taskCount.
        const int index = claim();
        if (index >= taskCount)
            return;
        task (context, static_cast<unsigned> (index));
    }
}

void WorkerPool::parallelFor (int count, Task body, void* bodyContext)
{
    if (count <= 0)
        return;
    if (workers.empty() || count == 1)
    {
        for (int i = 0; i < count; ++i)
            body (bodyContext, static_cast<unsigned> (i));
        return;
    }
    publish (count, body, nullptr, bodyContext);
}

void WorkerPool::shareOut (int pieceCount, Share body, void* bodyContext)
{
    if (pieceCount <= 0)
        return;
    if (workers.empty() || pieceCount == 1)
    {
        // The caller claims every piece itself, from the same counter.
        nextTask.store (0, std::memory_order_relaxed);
        taskCount = pieceCount;
        return body (bodyContext, *this, 0);
    }
    publish (pieceCount, nullptr, body, bodyContext);
}

void WorkerPool::publish (int count, Task body, Share bodyShare, void* bodyContext)
{
    task = body;
    share = bodyShare;
    context = bodyContext;
    taskCount = count;
    nextTask.store (0, std::memory_order_relaxed);
    // Must be set before the generation rises, as a fast worker may subtract at once. It counts
    // every worker, even one that comes too late for a piece.
    active.store (static_cast<std::int32_t> (workers.size()), std::memory_order_relaxed);
    generation.fetch_add (1); // sequentially consistent with the sleepers count (a sleeping worker is never missed)
    if (sleepers.load() > 0)
    {
        std::lock_guard<std::mutex> lock (mutex);
        wake.notify_all();
    }
    runTasks (0);
    while (active.load (std::memory_order_acquire) != 0)
        pause();
}
} // namespace rvb
