#include "native/src/bench/BenchmarkRun.h"

#include <stdexcept>

namespace rvb
{
int runBenchmark (const Args&, bool)
{
    throw std::runtime_error ("this engine build has no networks to benchmark");
}

int runProbe (const Args&)
{
    throw std::runtime_error ("this engine build has no compute devices to probe");
}
} // namespace rvb
