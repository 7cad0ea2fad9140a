#pragma once

namespace rev::ui::testing
{
/** A bare X server (Xvfb with no window manager) lacks the window manager's atoms, which JUCE
    looks up without creating when it opens the display and then names when it makes a window (the
    server refuses the atom 0 and the process ends). Makes them, as a window manager would, and
    has JUCE look them up again. Call before the first window of a test that needs a peer. */
void makeWindowManagerAtoms();
} // namespace rev::ui::testing
