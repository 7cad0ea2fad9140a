/*
 * Converts between lists of CPU numbers and the kernel's affinity masks, and lowers the calling
 * thread's nice value.
 */
#include "platform/cpu/ThreadAffinity.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace rev::platform
{
bool setThreadAffinity (pthread_t thread, const std::vector<int>& cpus)
{
    if (cpus.empty())
        return false;
    cpu_set_t set;
    CPU_ZERO (&set);
    // Numbers the mask has no bit for are skipped. If none is left, the kernel refuses the empty
    // mask and the result is false.
    for (const int cpu : cpus)
        if (cpu >= 0 && cpu < CPU_SETSIZE)
            CPU_SET (cpu, &set);
    return pthread_setaffinity_np (thread, sizeof (set), &set) == 0;
}

std::vector<int> threadAffinity (pthread_t thread)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    std::vector<int> cpus;
    if (pthread_getaffinity_np (thread, sizeof (set), &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET (cpu, &set))
            cpus.push_back (cpu);
    return cpus;
}

void raiseCurrentThreadPriority()
{
    // On Linux a nice value set for a thread id applies to that thread only.
    const auto id = static_cast<id_t> (::syscall (SYS_gettid));
    // The step is relative: a second call asks for 2 less again.
    const int current = ::getpriority (PRIO_PROCESS, id);
    (void) ::setpriority (PRIO_PROCESS, id, current - 2);
}
} // namespace rev::platform
