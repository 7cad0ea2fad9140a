#pragma once

namespace rev::testing
{
/** Makes a bare X server (Xvfb with no window manager) able to take JUCE's windows. JUCE looks up
    the window-manager atoms (WM_PROTOCOLS, _NET_WM_STATE, ...) without creating them and then sets
    properties with them, which a server on which no client ever named them refuses with an X error
    that ends the process. This names them once, before JUCE opens its display, and has the
    process carry on past a query of a window that is already gone, as hosts do. Does nothing
    without a display or without libX11. */
void prepareBareDisplay();
} // namespace rev::testing
