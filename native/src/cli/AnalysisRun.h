#pragma once

#include "native/src/audio/Stereo.h"
#include "native/src/cli/AnalysisNetwork.h"
#include "native/src/cli/Args.h"
#include "native/src/cli/RunMemory.h"
#include "native/src/stft/WindowPlans.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rvb
{
/** The analysis run: reads the input, separates and de-reverbs its parts, measures their rooms
    and writes the analysis folder. Returns 0 after the done event; throws on any failure, and
    "not enough memory for the audio" before the processing copy of the input is made when the
    run's estimated peak exceeds the available memory. The networks come from the installed
    models and the memory figures from the system unless they are given. */
int runAnalysis (const Args& args, double startSeconds);
int runAnalysis (const Args& args, double startSeconds, const NetworkOpener& openNetwork);
int runAnalysis (const Args& args, double startSeconds, const NetworkOpener& openNetwork, const MemorySource& memory);

/** The run's parts in part-table order: the asked parts of a mix (all six when none was asked),
    or the one part of a single-part run. */
std::vector<std::string> analysisParts (const Args& args);

/** The joined windows a network uses unless a fixed overlap is asked for. */
WindowJoin defaultJoin (NetworkKind kind, int32_t chunk);

/** Windows of the joined (overlap 0 or less) or fixed-overlap windowing of a signal. */
int64_t windowCount (int64_t length, int32_t chunk, int32_t overlap, WindowJoin join);

/** The largest absolute sample of both channels (a sample that is not a number counts as loud). */
float peakAbs (const Stereo& audio);

/** Stretches of a part with sound: samples of 1e-4 or more, split at gaps of more than 1024
    samples that follow a loud (1e-3) end. */
std::vector<SampleRun> findActivity (const Stereo& part);

/** Groups activity runs into units: short runs together up to `chunk` samples, long runs
    (`longRun` or more) alone; groups shorter than `smallest` are dropped. */
std::vector<WindowUnit> planUnits (const std::vector<SampleRun>& runs, int64_t chunk, int64_t longRun, int64_t smallest);

/** The joined windows of a plan's units. */
int64_t unitWindowCount (const std::vector<WindowUnit>& plan, int64_t chunk, int64_t step);

/** Windows of the fixed-overlap windowing of a part that hold no sample of 1e-4 or more. */
int64_t countSilentWindows (const Stereo& part, int32_t chunk, int32_t overlap);
} // namespace rvb
