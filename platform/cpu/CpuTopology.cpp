/*
 * Reduces the CPUs the process may run on to one per physical core. The affinity mask gives the
 * list, and a set of package and core ids, read afresh on each call, drops a hardware thread whose
 * core was already seen.
 */
#include "platform/cpu/CpuTopology.h"

#include <fstream>
#include <sched.h>
#include <set>
#include <utility>

namespace rev::platform
{
namespace
{
bool readNumber (const std::string& path, long& value)
{
    std::ifstream in (path);
    return static_cast<bool> (in >> value);
}
} // namespace

std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    std::vector<int> cpus;
    if (sched_getaffinity (0, sizeof (set), &set) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET (cpu, &set))
            cpus.push_back (cpu);
    return cpus;
}

std::vector<int> physicalCorePrimaries (const std::vector<int>& cpus, const std::string& topologyFolder)
{
    std::set<std::pair<long, long>> seen;
    std::vector<int> primaries;
    // Counts down so that two unreadable CPUs never share a key: 9 gives (-1, 9), and 10 after it
    // gives (-2, 10).
    long unknown = -1;
    for (const int cpu : cpus)
    {
        const auto folder = topologyFolder + "/cpu" + std::to_string (cpu) + "/topology/";
        long package = 0, core = 0;
        if (!readNumber (folder + "physical_package_id", package) || !readNumber (folder + "core_id", core))
        {
            package = unknown--;
            core = cpu;
        }
        if (seen.insert ({ package, core }).second)
            primaries.push_back (cpu);
    }
    return primaries;
}

std::vector<int> physicalCorePrimaries (const std::string& topologyFolder)
{
    return physicalCorePrimaries (allowedCpus(), topologyFolder);
}
} // namespace rev::platform
