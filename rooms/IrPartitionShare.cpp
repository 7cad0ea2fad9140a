#include "rooms/IrPartitionShare.h"

#include "core/realtime/SharedService.h"
#include "rooms/PartitionedConvolver.h"
#include "rooms/RoomState.h"
#include "rooms/ShapedIr.h"

#include <algorithm>

namespace rev
{
namespace
{
/** Whether two pointers share one owner: a room that died can never match a new one, because
    its control block lives on while a weak reference to it does. */
bool sameRoom (const std::weak_ptr<const ShapedIr>& a, const std::shared_ptr<const ShapedIr>& b) noexcept
{
    return !a.owner_before (b) && !b.owner_before (a);
}
} // namespace

void releaseIrPartitions (IrPartitions* set, const void* holder) noexcept
{
    const bool given = SharedService<IrPartitionShare>::ifExists ([set, holder] (IrPartitionShare& share)
                                                                  { share.release (set, holder); });
    if (!given)
        delete set; // no share lives, so no shared set is held: this one was made alone
}

std::unique_ptr<IrPartitionShare> IrPartitionShare::createShared()
{
    return std::unique_ptr<IrPartitionShare> (new IrPartitionShare());
}

IrPartitionShare::~IrPartitionShare()
{
    // Its holders hold the convolvers' holders, so every shared set has come back by now.
    jassert (entries.empty());
}

void IrPartitionShare::fill (const std::shared_ptr<const ShapedIr>& shaped, double rate, RoomState& state, const void* holder)
{
    const auto split = shaped->partitionSplit (rate);
    state.head = share (shaped, 0, split.headCount, 1, holder);
    state.tail = split.hasTail() ? share (shaped, split.headCount, split.total - split.headCount, tailPartitionBlocks (rate), holder) : nullptr;
}

HeldIrPartitions IrPartitionShare::share (const std::shared_ptr<const ShapedIr>& shaped, int first, int count, int blocks, const void* holder)
{
    {
        const std::lock_guard<std::mutex> hold (mutex);
        for (auto& entry : entries)
        {
            if (entry.first != first || entry.count != count || entry.blocks != blocks || !sameRoom (entry.room, shaped))
                continue;
            auto& holders = entry.holders;
            if (std::find (holders.begin(), holders.end(), holder) == holders.end())
            {
                holders.push_back (holder);
                return HeldIrPartitions (entry.set.get(), IrPartitionsRelease (holder));
            }
        }
    }
    // None this holder does not hold yet: a new set, made outside the lock (only the render
    // thread fills), which the next deliveries of the room share in turn.
    auto made = blocks == 1 ? makeIrPartitions (*shaped, first, count) : makeTailPartitions (*shaped, first, blocks);
    auto* set = made.get();
    const std::lock_guard<std::mutex> hold (mutex);
    entries.push_back ({ std::move (made), shaped, first, count, blocks, { holder } });
    return HeldIrPartitions (set, IrPartitionsRelease (holder));
}

void IrPartitionShare::release (IrPartitions* set, const void* holder) noexcept
{
    if (set == nullptr)
        return;
    std::unique_ptr<IrPartitions> freed;
    {
        const std::lock_guard<std::mutex> hold (mutex);
        const auto entry = std::find_if (entries.begin(), entries.end(), [set] (const Entry& e)
                                         { return e.set.get() == set; });
        if (entry == entries.end())
        {
            freed.reset (set);
        }
        else
        {
            auto& holders = entry->holders;
            const auto mine = std::find (holders.begin(), holders.end(), holder);
            jassert (mine != holders.end());
            if (mine != holders.end())
                holders.erase (mine);
            if (holders.empty())
            {
                freed = std::move (entry->set);
                entries.erase (entry);
            }
        }
    }
    // freed goes here, outside the lock.
}

std::size_t IrPartitionShare::sharedBytes() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    std::size_t bytes = 0;
    for (const auto& e : entries)
        bytes += e.set->values.size() * sizeof (float);
    return bytes;
}

int IrPartitionShare::sharedSetCount() const
{
    const std::lock_guard<std::mutex> hold (mutex);
    return static_cast<int> (entries.size());
}
} // namespace rev
