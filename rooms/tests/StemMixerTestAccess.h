#pragma once

#include "rooms/IrRenderThread.h"
#include "rooms/RoomState.h"
#include "rooms/StemMixer.h"

#include <cstdint>

namespace rev
{
/** Reaches the mixer's delivery slots and retired ring, to drive hand-overs by hand, and its scope
    tap, to write and age scope samples without rendering or waiting. */
struct StemMixerTestAccess
{
    static void detach (StemMixer& m) { m.renderThread->removeMixer (&m); }
    static bool retire (StemMixer& m, RoomState* s) { return m.retire (s); }
    static void offer (StemMixer& m, int part, RoomState* s) { delete m.lanes[static_cast<size_t> (part)].pendingRoom.exchange (s); }
    static bool isPending (const StemMixer& m, int part) { return m.lanes[static_cast<size_t> (part)].pendingRoom.load() != nullptr; }
    static std::uint32_t preparation (const StemMixer& m) { return m.preparation.load(); }

    /** What the audio thread's tap writes of a part's signal at a pass (only the selected tap
        lands, as in a render); a prepared mixer. */
    static void tapScope (StemMixer& m, int part, const float* left, const float* right, int n, int pass)
    {
        m.tapScope (part, left, right, n, pass);
    }
    /** What the audio thread's render raises a part's peak meter with. */
    static void raiseMeter (StemMixer& m, int part, StemMixer::MeterTap tap, float peak) { m.raiseMeter (part, tap, peak); }
    /** The millisecond counter of the last scope write, set back to age the tap. */
    static void setLastScopeWriteMs (StemMixer& m, std::uint32_t ms) { m.lastTapMs.store (ms); }
};
} // namespace rev
