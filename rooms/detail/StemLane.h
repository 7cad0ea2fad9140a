#pragma once

#include "core/words/EqBand.h"
#include "rooms/EqProcessor.h"
#include "rooms/OfflineConvolver.h"
#include "rooms/PartitionedConvolver.h"
#include "rooms/PredelayLine.h"
#include "rooms/RoomState.h"
#include "rooms/TransientShaper.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace rev::detail
{
/** An offline lane's new room for one call of process: its room send and the per-sample width
    and gain it is mixed with, gathered over the call's sub-blocks and convolved at its end. */
struct OfflineRoom
{
    OfflineConvolver convolver;
    std::vector<float> sendLeft, sendRight, width, gain;
    bool isGathered = false; // the call gathered this lane's new room

    explicit OfflineRoom (int maxBlock)
        : sendLeft (static_cast<size_t> (maxBlock))
        , sendRight (static_cast<size_t> (maxBlock))
        , width (static_cast<size_t> (maxBlock))
        , gain (static_cast<size_t> (maxBlock))
    {
    }
};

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
    /** An offline mixer's large-partition path for the new room (null in a real-time mixer). */
    std::unique_ptr<OfflineRoom> offline;
};
} // namespace rev::detail
