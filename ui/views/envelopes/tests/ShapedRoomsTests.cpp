#include "ui/views/envelopes/ShapedRooms.h"

#include "rooms/ShapedIr.h"
#include "ui/shell/testing/FakeModel.h"

#include <gtest/gtest.h>

namespace rev::ui
{
namespace
{
std::shared_ptr<const ShapedIr> roomOf (int samples)
{
    auto room = std::make_shared<ShapedIr>();
    room->ir.setSize (2, samples);
    room->ir.clear();
    return room;
}

TEST (ShapedRooms, NoticesARoomReplacedByOneOfTheSameLength)
{
    FakeModel model;
    model.values.roomIrs[2] = roomOf (4800);
    ShapedRooms drawn;
    EXPECT_TRUE (drawn.update (model)); // from none to a room
    EXPECT_FALSE (drawn.update (model));

    // The old room goes from the model as its replacement, of the same size, is made: freed
    // first, its address would be the first one the allocator hands out again.
    model.values.roomIrs[2].reset();
    model.values.roomIrs[2] = roomOf (4800);
    EXPECT_TRUE (drawn.update (model));
    EXPECT_FALSE (drawn.update (model));
    EXPECT_EQ (drawn.room (2), model.values.roomIrs[2]);
}

TEST (ShapedRooms, TellsEveryPartsRoomApart)
{
    FakeModel model;
    const auto shared = roomOf (100);
    for (auto& room : model.values.roomIrs)
        room = shared;
    const auto before = ShapedRooms::of (model);
    EXPECT_FALSE (before.changed (ShapedRooms::of (model)));

    for (int part = 0; part < kPartCount; ++part)
    {
        FakeModel moved;
        moved.values = model.values;
        moved.values.roomIrs[static_cast<size_t> (part)].reset();
        EXPECT_TRUE (before.changed (ShapedRooms::of (moved))) << "part " << part << " lost its room";
        moved.values.roomIrs[static_cast<size_t> (part)] = roomOf (100);
        EXPECT_TRUE (before.changed (ShapedRooms::of (moved))) << "part " << part << " has another room";
    }
}
} // namespace
} // namespace rev::ui
