#pragma once

#include "core/words/PartControls.h"

#include <array>

namespace rev::ui
{
/** One control strip of the room panel's Reverb section: its parameter row, its column (0 Time,
    1 Character, 2 Space) and its tooltip. Constants, any thread. */
struct RoomControl
{
    int param;
    int column;
    const char* tooltip;
};

/** The eleven reverb controls in the order of the strips: five of Time, four of Character, two of
    Space. The same rows as a room preset keeps, in the order the panel shows them. */
inline constexpr std::array<RoomControl, 11> roomStripControls{ {
    { StemRow::predelay, 0, "The delay between the dry sound and the start of the room." },
    { StemRow::size, 0, "Stretches the room larger or smaller. Bigger rooms have longer, darker reflections." },
    { StemRow::decay, 0, "The decay time, relative to the room's original decay." },
    { StemRow::length, 0, "How much of the tail to keep; the rest fades out." },
    { StemRow::attack, 0, "Fades the room in instead of starting it immediately." },
    { StemRow::damping, 1, "Makes high frequencies decay faster, like a room with soft furnishings." },
    { StemRow::lowdecay, 1, "Makes low frequencies decay longer or shorter than the rest." },
    { StemRow::earlylate, 1, "The balance between early reflections and the late tail." },
    { StemRow::reverse, 1, "Reverses the room so it swells into each note." },
    { StemRow::width, 2, "The room's stereo width, from mono to extra wide." },
    { StemRow::duck, 2, "Lowers the room while the part plays and brings it back up in the gaps." },
} };

/** The headers of the three columns. */
inline constexpr std::array<const char*, 3> roomColumnNames{ "Time", "Character", "Space" };
} // namespace rev::ui
