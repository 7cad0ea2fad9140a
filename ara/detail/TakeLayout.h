#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace rev::detail
{
/** Where one processed take lies on the host's time line. */
struct TakePlacement
{
    int take = 0;       // index into the session's takes
    double start = 0.0; // host seconds of its first sample
    double rate = 44100.0;
    std::int64_t length = 0;
};

/** How processed takes combine into one playable source: the later take wins wherever takes
    overlap, takes more than 0.5 Hz from the first one's rate are left out, and each processed
    range is pulled in by 12 ms where it meets unprocessed audio, so that the scope mask's fades
    lie inside processed audio. */
struct TakeLayout
{
    struct Piece
    {
        int take = 0;
        std::int64_t offset = 0; // of the take's sample 0 on the combined time line
        std::int64_t begin = 0;
        std::int64_t end = 0;
    };

    double rate = 44100.0;
    std::int64_t origin = 0; // host samples of the combined source's sample 0
    std::vector<Piece> pieces;
    std::vector<juce::Range<double>> ranges; // seconds from the combined source's start
};

/** Lays out the takes given in recording order; empty pieces when none is given. Pure. */
TakeLayout layOutTakes (const std::vector<TakePlacement>& processed);
} // namespace rev::detail
