#pragma once

#include "native/src/audio/Stereo.h"
#include "native/src/stft/WindowProcessor.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace rvb
{
/** The three ways a stereo signal is cut into network windows and the window outputs are joined
    again with cross-fades, one output signal per mask estimator, each of the input's length.
    Each operation sets the processor's seconds per window. Used by the engine's main thread. */

/** Joined windows: `step` samples apart, cross-faded over `fade` samples; step 0 is no join. */
struct WindowJoin
{
    int32_t step = 0, fade = 0;
};

/** A stretch [start, end) of sample positions. */
struct SampleRun
{
    int64_t start = 0, end = 0;
};

/** Pieces of a signal run as one: their samples one after the other. */
struct WindowUnit
{
    std::vector<SampleRun> pieces;
    int64_t length = 0; // the sum of the pieces' lengths
};

/** Called after each delivered window with the fraction delivered; false cancels. */
using WindowProgress = std::function<bool (double)>;

/** The three weight tables of the fixed-overlap plan: linear fades of a tenth of the window;
    the first window keeps no fade-in, the last no fade-out. */
struct FixedWeights
{
    std::vector<float> base, first, last;
};
FixedWeights fixedOverlapWeights (int32_t chunk);

/** Where the fixed-overlap plan puts its windows, and which weights each one takes. */
struct FixedPlan
{
    enum class Weights
    {
        base,
        first,
        last
    };

    int64_t hop = 0, pad = 0, paddedLength = 0;
    std::vector<int64_t> starts;
    std::vector<Weights> weights;
};
FixedPlan fixedOverlapPlan (int64_t length, int32_t chunk, int32_t overlap, int32_t group);

/** A window of the planned operation. */
struct PlannedWindow
{
    int32_t unit = 0;
    int64_t start = 0; // within the unit
    int32_t length = 0;
    bool first = false, last = false;
};
std::vector<PlannedWindow> plannedWindows (const std::vector<WindowUnit>& units, int32_t chunk, int32_t step);

/** Throws "bad window overlap ..." unless 1 <= overlap <= chunk, and "bad window group ..." when
    group is below 1: other values would give no hop or no window group. */
void checkFixedOverlap (int64_t chunk, int32_t overlap, int32_t group);

/** Windows of the fixed-overlap plan for a signal of `length` samples (0 below 1 sample). */
int64_t fixedWindowCount (int64_t length, int32_t chunk, int32_t overlap);
/** Windows of the joined plan: 0 below 1 sample or without a step, 1 up to a window length. */
int64_t joinedWindowCount (int64_t length, int32_t chunk, int32_t step);

/** Fixed overlap: `overlap` windows per window length on a signal padded by reflection; the
    weights of a window follow the last window of its group of `group`. Throws as
    checkFixedOverlap does, "cancelled" when the progress answers false. */
std::vector<Stereo> demixFixed (WindowProcessor& processor, const Stereo& signal, int32_t group, int32_t overlap, const WindowProgress& progress);

/** Joined windows: the last one moved back to end with the signal. */
std::vector<Stereo> demixJoined (WindowProcessor& processor, const Stereo& signal, WindowJoin join, const WindowProgress& progress);

/** Joined windows over each unit only; outside the units output 0 is the signal and the other
    outputs are silent. Throws std::invalid_argument for a piece outside the signal. */
std::vector<Stereo> demixPlanned (WindowProcessor& processor, const Stereo& signal, const std::vector<WindowUnit>& units, WindowJoin join,
                                  const WindowProgress& progress);
} // namespace rvb
