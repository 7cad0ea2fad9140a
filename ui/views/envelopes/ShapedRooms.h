#pragma once

#include "core/words/PartTable.h"

#include <array>
#include <memory>

namespace rev
{
struct ShapedIr;
}

namespace rev::ui
{
class Model;

/** The six parts' shaped rooms as a view last drew them, for noticing a room change. The rooms
    are held, not their addresses: while a room is held no other room can take its address, so a
    room replaced by one of the same size still reads as a change. Holding them keeps the old rooms
    alive until the next take, on the message thread, which may free them. Message thread only. */
class ShapedRooms
{
public:
    /** No rooms: differs from any model that has one. */
    ShapedRooms() = default;

    /** The model's current room of every part (Model::roomIr). */
    static ShapedRooms of (Model& model);

    /** Whether any part's room is another object than in `other` (or one has it and one not). */
    bool changed (const ShapedRooms& other) const noexcept;

    /** Takes the model's current rooms in place of those held; true when that was a change. */
    bool update (Model& model);

    const std::shared_ptr<const ShapedIr>& room (int part) const noexcept { return rooms[static_cast<size_t> (part)]; }

private:
    std::array<std::shared_ptr<const ShapedIr>, kPartCount> rooms;
};
} // namespace rev::ui
