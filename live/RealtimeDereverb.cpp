#include "live/RealtimeDereverb.h"

#include "core/ErrorCode.h"

#include <algorithm>

namespace rev
{
RealtimeDereverb::RealtimeDereverb() = default;

RealtimeDereverb::~RealtimeDereverb() = default;

juce::Result RealtimeDereverb::loadModel()
{
    prepared.store (false);
    loaded.store (false);
    return juce::Result::fail (withErrorCode ("The Live model could not be loaded.", ErrorCode::liveModelNotLoaded));
}

void RealtimeDereverb::prepare (double, int)
{
    shortBlocks.store (0);
    resyncRequested.store (false);
    tuning.store (false);
    tuningOutcome.store (0);
    threadCount.store (0);
    tuningMs.store (0);
    slowHops.store (0);
    slowHopMicroseconds.store (0);
    blocks.store (0);
    prepared.store (true);
}

void RealtimeDereverb::release (int)
{
    prepared.store (false);
}

void RealtimeDereverb::process (const float* inLeft, const float* inRight, int count, float* originalLeft, float* originalRight,
                                float* dryLeft, float* dryRight, bool) noexcept
{
    if (count <= 0)
        return;
    std::copy (inLeft, inLeft + count, originalLeft);
    std::copy (inRight, inRight + count, originalRight);
    std::copy (inLeft, inLeft + count, dryLeft);
    std::copy (inRight, inRight + count, dryRight);
}

RealtimeDereverb::Health RealtimeDereverb::health() const noexcept
{
    Health figures;
    figures.blocks = blocks.load();
    figures.shortBlocks = shortBlocks.load();
    figures.slowHops = slowHops.load();
    figures.slowHopMicroseconds = slowHopMicroseconds.load();
    figures.isTuning = tuning.load();
    figures.tuningOutcome = tuningOutcome.load();
    figures.threadCount = threadCount.load();
    figures.tuningMs = tuningMs.load();
    return figures;
}
} // namespace rev
