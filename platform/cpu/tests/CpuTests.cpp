/*
 * Checks the CPU helpers against the running machine and, for the core count, against a made-up
 * topology folder. The real machine's values differ, so those tests compare two sources or check
 * bounds, while the made-up folder allows exact lists.
 */
#include "platform/cpu/CpuFeatures.h"
#include "platform/cpu/CpuTopology.h"
#include "platform/cpu/ThreadAffinity.h"
#include "testing/TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace rev::platform
{
namespace
{
bool cpuinfoLists (const std::string& flag)
{
    std::ifstream in ("/proc/cpuinfo");
    std::string line;
    // The first "flags" line decides. The spaces around the flag make it match whole words, so
    // "avx" isn't found in "avx2"; the one added to the line lets its last flag match too.
    while (std::getline (in, line))
        if (line.rfind ("flags", 0) == 0)
            return (line + " ").find (" " + flag + " ") != std::string::npos;
    return false;
}

void writeTopology (const std::string& root, int cpu, int package, int core)
{
    const auto folder = root + "/cpu" + std::to_string (cpu) + "/topology";
    std::filesystem::create_directories (folder);
    std::ofstream (folder + "/physical_package_id") << package << "\n";
    std::ofstream (folder + "/core_id") << core << "\n";
}
} // namespace

TEST (CpuFeatures, AgreeWithTheKernelsFlagsAndNameTheProcessor)
{
    EXPECT_EQ (cpuHasAvx2AndFma(), cpuinfoLists ("avx2") && cpuinfoLists ("fma"));
    const auto brand = cpuBrandString();
    EXPECT_TRUE (brand.empty() || (brand.front() != ' ' && brand.back() != ' '));
}

TEST (CpuTopology, CountsEachPhysicalCoreOnceByItsFirstAllowedCpu)
{
    testing::TempDir dir;
    // Two packages of two cores, each with a second hardware thread (cpus 4 to 7); cpu 9 has no
    // topology and counts as a core of its own.
    for (int cpu = 0; cpu < 8; ++cpu)
        writeTopology (dir.path(), cpu, (cpu % 4) / 2, cpu % 2);
    // CPU 6 gets package 1 and core 0, the same as CPU 2, so 4 to 7 drop out behind 0 to 3.
    EXPECT_EQ (physicalCorePrimaries ({ 0, 1, 2, 3, 4, 5, 6, 7, 9 }, dir.path()), (std::vector<int>{ 0, 1, 2, 3, 9 }));
    EXPECT_EQ (physicalCorePrimaries ({ 5, 6, 7 }, dir.path()), (std::vector<int>{ 5, 6, 7 }));
    // List order decides, not the lower number: 4 comes first and shares package 0, core 0 with 0.
    EXPECT_EQ (physicalCorePrimaries ({ 4, 0 }, dir.path()), (std::vector<int>{ 4 }));

    const auto allowed = allowedCpus();
    ASSERT_FALSE (allowed.empty());
    const auto cores = physicalCorePrimaries();
    EXPECT_GE (cores.size(), 1u);
    EXPECT_LE (cores.size(), allowed.size());
}

TEST (ThreadAffinity, PinsAThreadAndGivesItBack)
{
    const auto before = threadAffinity (pthread_self());
    ASSERT_FALSE (before.empty());
    ASSERT_TRUE (setThreadAffinity (pthread_self(), { before.front() }));
    EXPECT_EQ (threadAffinity (pthread_self()), (std::vector<int>{ before.front() }));
    EXPECT_FALSE (setThreadAffinity (pthread_self(), {}));
    // Later tests in this process would otherwise stay pinned to one CPU.
    ASSERT_TRUE (setThreadAffinity (pthread_self(), before));
    EXPECT_EQ (threadAffinity (pthread_self()), before);
}
} // namespace rev::platform
