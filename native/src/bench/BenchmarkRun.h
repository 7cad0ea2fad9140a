#pragma once

#include "native/src/audio/Stereo.h"
#include "native/src/cli/AnalysisNetwork.h"
#include "native/src/cli/Args.h"
#include "native/src/events/Clock.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rvb
{
/** The benchmark run: times both networks (and, unless quick, resampling, writing and room
    measurement) and writes one benchmark event. Returns 0; throws on failure. Runs on the
    engine's main thread. The networks come from the installed models unless an opener is given. */
int runBenchmark (const Args& args, bool quick);
int runBenchmark (const Args& args, bool quick, const NetworkOpener& openNetwork);

/** The probe run: finds the device an analysis would use, times one test product on it and
    writes one probe event. Returns 0; throws on failure. */
int runProbe (const Args& args);

/** The device an analysis would use and its test-product time. */
struct ProbeResult
{
    std::string name, adapter;
    std::string kind; // "cpu", "cuda", "vulkan" or "metal"
    double productSeconds = 0.0;
};

/** Finds the device of a device code as a network runner would (each candidate proven by its
    start-up test, then the CPU) and times the test product on it. Throws "the requested compute
    device can't start", "no compute backend available" or "the compute device can't run the
    test product". */
ProbeResult probeDevice (int code);

/** What the benchmark measured of one network. */
struct NetworkFigures
{
    int32_t chunk = 0, overlap = 0, hop = 0;
    double loadSeconds = 0.0, warmupSeconds = 0.0, secondsPerWindow = 0.0;
    std::string device, adapter;
};

/** Sets one network up as an analysis would (joined windows, or the fixed overlap when above
    0; the strength position when the model is conditioned) and times its windows: 3 (quick) or
    6 after one window of warm-up; the seconds per window are steadySecondsPerWindow of their
    deliveries. Times are read from the clock given (the monotonic clock unless a test's). */
NetworkFigures benchmarkModel (NetworkKind kind, int32_t overlap, float position, bool quick, const std::string& device,
                               const NetworkOpener& openNetwork, const std::function<double()>& clock = monotonicSeconds);

/** The seconds per window of a pipeline's steady state from the times its windows were
    delivered: the upper median of the intervals after the first delivery. The first delivery
    carries the pipeline's start (on the CPU it comes only once the second window is computed,
    and the last then follows at once), so it doesn't count; 0 for fewer than three windows. */
double steadySecondsPerWindow (const std::vector<double>& deliveries);

/** Seeded pink noise of `count` frames: the same on every call, the right channel continuing the
    left channel's generator. */
Stereo pinkNoise (size_t count);
} // namespace rvb
