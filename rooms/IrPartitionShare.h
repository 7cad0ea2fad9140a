#pragma once

#include "rooms/IrPartitions.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace rev
{
struct RoomState;
struct ShapedIr;

/** The process-wide register of partition sets that several convolvers hold at once: the
    deliveries made from one shaped room at one rate (one head and tail split) all hand out the
    same immutable sets, counted per holder (the convolver a delivery is for), and a set is freed
    when its last hold is given back.

    A convolver never holds one set twice: a delivery for a convolver that still holds the shared
    set (the same room delivered again before the old one came back) gets another set of the
    room, equal bit for bit, made anew when it holds them all; the other convolvers that receive
    the room again then share that one, so that the first set goes once they all let it go.

    It lives while someone holds it (SharedServiceHandle<IrPartitionShare>): the render thread,
    which every stem mixer holds, so every hold of a mixer's convolvers comes back before it goes;
    a set given back while none lives was made alone and is freed at once.

    Threads: fill on the render thread; release (through releaseIrPartitions) on the render thread
    and on a mixer's or convolver's owner thread in prepare and destruction; never on the audio
    thread, which only passes raw pointers on. One mutex guards the register; sets are made and
    freed outside it. */
class IrPartitionShare
{
public:
    /** The register: what the first holder makes (SharedService calls it). */
    static std::unique_ptr<IrPartitionShare> createShared();
    ~IrPartitionShare();

    /** Fills the state's head and tail as ShapedIr::makePartitions does, with sets shared with
        every other delivery of this room at this rate. Render thread (allocates). */
    void fill (const std::shared_ptr<const ShapedIr>& shaped, double rate, RoomState& state, const void* holder);

    /** Gives back one hold of holder on set: a shared set is freed with its last hold, any other
        set at once. */
    void release (IrPartitions* set, const void* holder) noexcept;

    /** The spectra bytes and the number of the shared sets alive now. Tests and benchmarks. */
    std::size_t sharedBytes() const;
    int sharedSetCount() const;

private:
    struct Entry
    {
        std::unique_ptr<IrPartitions> set;
        std::weak_ptr<const ShapedIr> room; // identity only: the set outlives the room if need be
        int first = 0;
        int count = 0;
        int blocks = 1;                   // blocks per partition
        std::vector<const void*> holders; // the convolvers holding the set, one hold each
    };

    IrPartitionShare() = default;
    HeldIrPartitions share (const std::shared_ptr<const ShapedIr>& shaped, int first, int count, int blocks, const void* holder);

    mutable std::mutex mutex;
    std::vector<Entry> entries; // under mutex
};
} // namespace rev
