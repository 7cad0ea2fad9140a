#include <gtest/gtest.h>
// After GoogleTest: Xlib defines Bool and None as macros.
#include <X11/Xlib.h>

// JUCE and these tests query windows that may close at any moment (a box that closes, another
// program's window on the same server): a query that comes too late fails, and the tests go on.
TEST (GoneWindow, AQueryOfAWindowThatIsGoneFailsWithoutEndingTheProcess)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        GTEST_SKIP() << "needs a display (tools/test.sh runs the tests under Xvfb)";
    const Window window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow (display, window);
    XSync (display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    EXPECT_EQ (XQueryTree (display, window, &root, &parent, &children, &count), 0);
    XCloseDisplay (display);
}
