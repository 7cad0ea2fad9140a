/*
 * Snapshots the model's rooms and compares them by pointer, so a room's contents are never read.
 */
#include "ui/views/envelopes/ShapedRooms.h"

#include "ui/shell/model/Model.h"

namespace rev::ui
{
ShapedRooms ShapedRooms::of (Model& model)
{
    ShapedRooms taken;
    for (int p = 0; p < kPartCount; ++p)
        taken.rooms[static_cast<size_t> (p)] = model.roomIr (p);
    return taken;
}

bool ShapedRooms::changed (const ShapedRooms& other) const noexcept
{
    return rooms != other.rooms;
}

bool ShapedRooms::update (Model& model)
{
    auto now = of (model);
    // Compared before the move below, which overwrites the held rooms.
    const bool moved = changed (now);
    rooms = std::move (now.rooms);
    return moved;
}
} // namespace rev::ui
