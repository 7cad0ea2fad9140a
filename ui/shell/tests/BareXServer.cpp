// The X headers come only into this file: their macros (None, True, Bool...) clash with others.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/shell/tests/BareXServer.h"

namespace rev::ui::testing
{
void makeWindowManagerAtoms()
{
    auto* windowing = juce::XWindowSystem::getInstance();
    auto* display = windowing->getDisplay();
    if (display == nullptr)
        return;
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        juce::X11Symbols::getInstance()->xInternAtom (display, name, False);
    const_cast<juce::XWindowSystemUtilities::Atoms&> (windowing->getAtoms()) = juce::XWindowSystemUtilities::Atoms (display);
}
} // namespace rev::ui::testing
