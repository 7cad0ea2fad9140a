#pragma once

#include "rooms/IrPartitions.h"
#include "rooms/SpectrumHistory.h"

#include <cstdint>
#include <memory>

namespace rev
{
/** One delivery from the render thread to one part's lane: the partitions of the part's shaped
    room and, when the lane's convolver holds tail spectra too small for it, larger ones. Handed over by
    an atomic pointer exchange and owned by the receiving lane, which passes its parts on to the
    convolver. Freed off the audio thread only: its sets are given back as it goes. */
struct RoomState
{
    HeldIrPartitions head;
    HeldIrPartitions tail;
    std::unique_ptr<SpectrumHistory> history;
    int32_t irLength = 0;
    double sampleRate = 0.0;
    bool empty = true;
    int32_t roomCounter = 0;
    uint32_t preparation = 0; // the receiving mixer's preparation it was rendered for
};
} // namespace rev
