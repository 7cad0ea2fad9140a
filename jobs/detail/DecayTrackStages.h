#pragma once

#include "jobs/DecayTrackAnalysis.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace rvb::detail
{
/** The stages of the decay-track analysis that work on levels, times and segments rather than on
    spectra, kept apart so that their rules can be checked one at a time. Pure functions; those
    whose work grows with the recording read the cancel flag (which may be null) as they go and
    give nothing once it is set. */

inline constexpr double decayBlockSeconds = 0.1;

/** round(0.1 × rate) samples, at least 1. */
int decayBlockSamples (double sampleRate);

bool isCancelled (const std::atomic<bool>* cancel);

/** The dry level of each block in dB: 10 log10 (S / (2 block) + 1e-20), S summed over both channels. */
std::optional<std::vector<double>> dryBlockLevels (const BlockReader& dry, std::int64_t length, int blockSamples,
                                                   const std::atomic<bool>* cancel);

/** Per block whether it lies in a pause of the dry signal; nothing when no block is above -100 dB.
    A level that is not a finite number is silence. */
std::optional<std::vector<bool>> pauseBlocks (const std::vector<double>& levels, const DecayTrackOptions& options);

/** Where the analysis frames lie: `half` dry samples (and twice as many room samples) from each
    start, one `hop` apart. */
struct FrameLayout
{
    std::int64_t half = 0;
    std::int64_t hop = 0;
    bool isShort = false;
    std::vector<std::int64_t> starts;
};

FrameLayout decayFrameLayout (std::int64_t length, double sampleRate);

/** One stretch of the track with its decay (seconds) and the frames that went into it. */
struct Segment
{
    double start = 0.0;
    double end = 0.0;
    float value = 0.0f;
    int frames = 0;
};

/** The runs of blocks outside pauses, each split recursively where the frame estimates on its two
    sides differ by more than the split ratio; every segment starts with value 0 and no frames. */
std::optional<std::vector<Segment>> splitRegions (const std::vector<bool>& pause, const std::vector<double>& frameCentres,
                                                  const std::vector<double>& estimates, const DecayTrackOptions& options,
                                                  const std::atomic<bool>* cancel);

/** A segment's decay from its own estimate (`local`), drawn towards the whole part's (`overall`)
    the fewer frames it has, and kept within a factor of 3 of it. */
float blendedSegmentValue (double local, double overall, int frames);

/** Weak segments (under 8 frames, or 0.05 s or less) take the value of the nearest strong one. */
void fillWeakSegments (std::vector<Segment>& segments);

/** Merges neighbouring segments whose decays differ by less than the ratio; each member then holds
    its group's weighted geometric mean. False, the segments as they were, when cancelled. */
bool mergeAlikeSegments (std::vector<Segment>& segments, double mergeRatio, const std::atomic<bool>* cancel = nullptr);

/** One value per block: the segment's value over the blocks it covers, 0 in pauses. */
std::vector<float> blockValues (const std::vector<Segment>& segments, const std::vector<bool>& pause);
} // namespace rvb::detail
