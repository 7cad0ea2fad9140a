#include "testing/BareDisplay.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace rev::testing
{
namespace
{
XErrorHandler previousErrorHandler = nullptr;

// A query of a window that was destroyed a moment before (a closing box's, another test program's
// on the same server) fails with BadWindow. Xlib's default handler ends the process on it; a
// standalone JUCE program and the hosts install handlers that carry on, and so do the tests.
int carryOnWhenAWindowIsGone (Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow)
        return 0;
    return previousErrorHandler != nullptr ? previousErrorHandler (display, error) : 0;
}
} // namespace

void prepareBareDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return;
    // libX11 is loaded as JUCE loads it, so no test executable links it.
    void* x11 = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (x11 == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using SetErrorHandler = XErrorHandler (*) (XErrorHandler);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
    const auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
    const auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));
    if (openDisplay == nullptr || internAtom == nullptr || setErrorHandler == nullptr)
        return;
    if (previousErrorHandler == nullptr)
        previousErrorHandler = setErrorHandler (carryOnWhenAWindowIsGone);
    // The connection stays open for the process's life, held here: a server whose last client
    // leaves resets and forgets the atoms named here.
    static void* display = nullptr;
    if (display == nullptr)
        display = openDisplay (nullptr);
    if (display != nullptr)
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            internAtom (display, name, 0);
}
} // namespace rev::testing
