#pragma once

#include "native/src/cli/Args.h"

namespace rvb
{
/** The benchmark run: times both networks (and, unless quick, resampling, writing and room
    measurement) and writes one benchmark event. Returns 0; throws on failure. */
int runBenchmark (const Args& args, bool quick);

/** The probe run: finds the device an analysis would use, times one test product on it and
    writes one probe event. Returns 0; throws on failure. */
int runProbe (const Args& args);
} // namespace rvb
