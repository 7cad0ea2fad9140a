#pragma once

namespace rev
{
/** The eight room values of one part, copied from the part's row of the scene: what the render
    thread shapes a room with. A plain value, copied freely between threads. */
struct RoomShape
{
    float size = 100.0f;     // percent, 50..200
    float decay = 100.0f;    // percent, 25..400
    float length = 100.0f;   // percent, 5..100
    float attack = 0.0f;     // ms, 0..300
    float earlylate = 0.0f;  // -100..100
    float damping = 0.0f;    // percent, 0..100
    float lowdecay = 100.0f; // percent, 50..200
    bool reverse = false;
};
} // namespace rev
