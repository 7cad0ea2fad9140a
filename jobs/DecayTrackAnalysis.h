#pragma once

#include "jobs/DecayTrack.h"

#include <atomic>
#include <cstdint>
#include <functional>

namespace rvb
{
/** The settings of a decay-track analysis; the defaults are the ones the decay tracker passes. */
struct DecayTrackOptions
{
    double minGapSeconds = 1.5;      // shortest pause of the dry signal that is left out
    double quietRangeDb = 35.0;      // a block is quiet this far below the 95th percentile (or at -70 dB)
    double gapLeadSeconds = 0.25;    // the start of a pause that still counts as excited
    double minSegmentSeconds = 10.0; // each side of a split is at least this long
    double splitRatio = 1.8;         // a stretch splits where its two sides' decays differ by more
    double mergeRatio = 1.8;         // neighbours whose decays differ by less are merged
    bool compensateTail = true;      // estimate the tail cut off at the noise floor
};

/** Fills `count` samples of both channels from `start`, zeros outside the signal. */
using BlockReader = std::function<void (std::int64_t start, int count, float* left, float* right)>;

/** How long a part's original room takes to die away over the recording: one T60 (seconds) per
    100 ms block from 0.05 s, 0 where nothing could be told. The room's impulse response is
    estimated over stretches of several seconds as the transfer from the dry signal to the room
    signal; the estimates become a piecewise constant track that leaves out long pauses, splits
    where the decay clearly changes and merges neighbours that are alike.

    A sample that is not a finite number counts as silence. An empty track (start 0, hop 0, no
    values) for a length of 0, a dry signal without any block above -100 dB, or a set cancel flag
    (read by every stage as it goes: at least once per block read and per analysis frame). A pure
    function: any thread; the readers must be callable from it. */
DecayTrack decayTrack (const BlockReader& dry, const BlockReader& room, std::int64_t length, double sampleRate,
                       const std::atomic<bool>* cancel, const DecayTrackOptions& options);
} // namespace rvb
