#pragma once

#include "rooms/EqDesign.h"

namespace rev::ui
{
/** Where a tone creates a shelf band of an EQ: the part EQ (which 1) at 150 Hz, Q 0.6 and
    8000 Hz, Q 0.4; the room EQ at 300 Hz, Q 0.5 and 4000 Hz, Q 0.5. */
constexpr ShelfDefaults eqToneDefaults (int which) noexcept
{
    return which == 1 ? ShelfDefaults{ 150.0f, 0.6f, 8000.0f, 0.4f } : ShelfDefaults{ 300.0f, 0.5f, 4000.0f, 0.5f };
}
} // namespace rev::ui
