#pragma once

#include <string>
#include <vector>

namespace rev::platform
{
/** The logical CPUs this process may run on (sched_getaffinity), in increasing order; empty when
    the call fails. Any thread; not cached. */
std::vector<int> allowedCpus();

/** One entry per physical core among the allowed CPUs, in the order of their first logical CPU:
    that CPU's number. Cores are told apart by package and core id from
    <topologyFolder>/cpuN/topology/ (physical_package_id, core_id). A CPU whose topology can't be
    read counts as a core of its own. Any thread; not cached. */
std::vector<int> physicalCorePrimaries (const std::string& topologyFolder = "/sys/devices/system/cpu");

/** The same for a given list of CPUs (tests give their own list and folder). */
std::vector<int> physicalCorePrimaries (const std::vector<int>& cpus, const std::string& topologyFolder);
} // namespace rev::platform
