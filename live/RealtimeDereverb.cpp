#include "live/RealtimeDereverb.h"

#include "core/ErrorCode.h"

#include <algorithm>

namespace rev
{
RealtimeDereverb::RealtimeDereverb() = default;

RealtimeDereverb::~RealtimeDereverb() = default;

bool RealtimeDereverb::loadModel (juce::String& failureText)
{
    prepared.store (false);
    loaded = false;
    failureText = withErrorCode ("The Live model could not be loaded.", ErrorCode::liveModelNotLoaded);
    return false;
}

void RealtimeDereverb::prepare (double, int)
{
    shortBlocks.store (0);
    resyncRequest.store (false);
    tuning.store (false);
    tuningOutcome = threadCount = tuningMs = 0;
    slowHops = slowHopMicroseconds = blocks = 0;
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
} // namespace rev
