#pragma once

#include "native/src/cli/AnalysisNetwork.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace rvb
{
/** What decides an analysis run's peak memory: its length at the input and at the processing
    rate, its parts and its networks. */
struct RunFootprint
{
    int64_t inputFrames = 0;
    int64_t processingFrames = 0;
    int parts = 1;
    bool isMix = false;
    uint64_t separatorBytes = 0; // the separation network at its peak: weights, window buffers, graph
    uint64_t dereverbBytes = 0;
};

/** A conservative estimate of the run's peak memory in bytes: the copies of the audio that the
    separation and the de-reverb stages hold at once, with the network each stage holds. */
uint64_t estimatePeakBytes (const RunFootprint& footprint);

/** Where a run learns its networks' bytes and the memory the machine has available. The default
    reads the installed model files and /proc/meminfo; tests give their own. */
struct MemorySource
{
    std::function<uint64_t (NetworkKind)> networkBytes;
    /** Nothing when the machine doesn't say: then no run is refused. */
    std::function<std::optional<uint64_t>()> availableBytes;
};
MemorySource systemMemory();

/** An installed network's peak bytes: its weights twice (the file's copy and the device's during
    set-up) and the window buffers and graph of a network of the engine's full band layout. */
uint64_t installedNetworkBytes (NetworkKind kind);

/** MemAvailable of a /proc/meminfo text, in bytes; nothing when the line is missing or malformed. */
std::optional<uint64_t> parseMemAvailable (std::string_view meminfo);

/** Throws "not enough memory for the audio" when the estimate exceeds the available memory. */
void checkRunMemory (const RunFootprint& footprint, const MemorySource& memory);
} // namespace rvb
