#pragma once

#include "core/words/EqBand.h"
#include "rooms/EqProcessor.h"
#include "rooms/PartitionedConvolver.h"
#include "rooms/PredelayLine.h"
#include "rooms/RoomState.h"
#include "rooms/TransientShaper.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace rev::detail
{
/** One part's playback state inside a stem mixer: its convolver, filters, ramps and the room
    delivery slot. The audio thread owns everything but pendingRoom (exchanged with the render
    thread) and adoptedRoomCounter (read by any thread). */
struct StemLane
{
    using Ramp = juce::LinearSmoothedValue<float>;

    PartitionedConvolver convolver;
    PredelayLine predelay;
    Ramp dryWeight, originalRoomWeight, wetWeight, level, width;
    float duckEnvelope = 0.0f;
    Ramp duckGain;
    bool hasRoom = false;
    std::atomic<RoomState*> pendingRoom{ nullptr };
    std::atomic<std::int32_t> adoptedRoomCounter{ 0 };
    float tailSeconds = 0.0f;
    EqProcessor roomEq;
    EqBands roomEqBands{};
    std::int32_t roomEqCounter = -1;
    EqProcessor partEq;
    EqBands partEqBands{};
    std::int32_t partEqCounter = -1;
    TransientShaper shaper;
    bool wetTapClear = false;
    /** Where this lane's 512-sample convolver blocks start, modulo 512 of the mixer's clock: the
        lanes' block starts lie apart, so their tails are not all computed in one call. */
    int blockPhase = 0;
};
} // namespace rev::detail
