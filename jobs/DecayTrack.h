#pragma once

#include <memory>
#include <vector>

namespace rvb
{
/** A part's original-room decay time over time: t60[k] (seconds, 0 where nothing could be
    measured) belongs to the time start + k × hop. Immutable once published and shared by counted
    reference, so any thread may read a copy of the pointer. */
struct DecayTrack
{
    double start = 0.0;
    double hop = 0.0;
    std::vector<float> t60;
};
} // namespace rvb
