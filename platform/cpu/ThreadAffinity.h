#pragma once

#include <pthread.h>
#include <vector>

namespace rev::platform
{
/** Restricts a thread to the given logical CPUs (pthread_setaffinity_np). An empty list or a
    failed call changes nothing; the result says whether the call succeeded. Any thread. */
bool setThreadAffinity (pthread_t thread, const std::vector<int>& cpus);

/** The CPUs a thread may run on (pthread_getaffinity_np), empty when the call fails. */
std::vector<int> threadAffinity (pthread_t thread);

/** Asks the scheduler to favour the calling thread a little (a lower nice value for this thread
    alone). Without the right to do so nothing changes; failures are ignored. */
void raiseCurrentThreadPriority();
} // namespace rev::platform
