/*
 * Drives another program's windows through one Xlib connection: lookups walk the window tree down
 * from the root, colours are read off the root window, and input is faked through XTEST, then
 * flushed with a short pause. A background thread works on an XCB connection of its own and shares
 * just an atomic flag with the rest; the destructor clears the flag and joins the thread before it
 * closes the display. Without a display or the extension no thread starts, and the public calls do
 * nothing or return empty results. Positions are pixels of the root window.
 */
#include "testing/DesktopInput.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace rev::testing
{
namespace
{
Display* asDisplay (void* d)
{
    return static_cast<Display*> (d);
}

// JUCE names its windows in _NET_WM_NAME (UTF-8); other programs may set only WM_NAME.
std::string nameOf (Display* display, Window window)
{
    // Falls back to WM_NAME when the first property is missing or has no value. A window with
    // neither gives an empty string, so a search for an empty title matches an unnamed window.
    XTextProperty property{};
    const Atom netName = XInternAtom (display, "_NET_WM_NAME", False);
    if (!XGetTextProperty (display, window, &property, netName) || property.value == nullptr)
        if (!XGetWMName (display, window, &property) || property.value == nullptr)
            return {};
    // The text is copied by its length before XFree, since the buffer belongs to Xlib until then.
    std::string name (reinterpret_cast<const char*> (property.value), property.nitems);
    XFree (property.value);
    return name;
}

// Searches depth first, a window before its children, because a window manager may have put the
// program's window inside a frame. Siblings come in stacking order from the bottom, so of two with
// the same title the lower one is found.
std::optional<DesktopInput::Box> findIn (Display* display, Window window, const std::string& title)
{
    XWindowAttributes attributes{};
    // IsViewable also requires that every ancestor is mapped. It is tested before the name, which
    // saves hidden windows the property requests.
    if (XGetWindowAttributes (display, window, &attributes) && attributes.map_state == IsViewable && nameOf (display, window) == title)
    {
        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, so the window's own origin is
        // translated to the root: at (4, 24) in a borderless frame at (100, 50) it becomes (104,
        // 74).
        XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
        return DesktopInput::Box{ x, y, attributes.width, attributes.height };
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree (display, window, &root, &parent, &children, &count))
        return std::nullopt;
    std::optional<DesktopInput::Box> found;
    // A hit ends the loop rather than returning, so the child list is still freed below.
    for (unsigned int i = 0; i < count && !found; ++i)
        found = findIn (display, children[i], title);
    if (children != nullptr)
        XFree (children);
    return found;
}
// Counts descendants and not the window itself: a root with two children, one of which holds three
// more, gives 5. A window whose query fails adds nothing below itself.
int countBelow (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree (display, window, &root, &parent, &children, &count))
        return 0;
    int total = static_cast<int> (count);
    for (unsigned int i = 0; i < count; ++i)
        total += countBelow (display, children[i]);
    if (children != nullptr)
        XFree (children);
    return total;
}
/** Sends an empty client message of the given type to every window below this one (the root
    itself left out); each goes to the program that made the window, which ignores the type. */
void nudgeBelow (xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type, bool isRoot)
{
    if (!isRoot)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = type;
        // With an empty event mask the server delivers to the window's creator, whatever events
        // that program has selected.
        xcb_send_event (connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*> (&event));
    }
    // A window that has gone yields a null reply, which ends this branch and leaves its siblings
    // to be visited.
    auto* tree = xcb_query_tree_reply (connection, xcb_query_tree (connection, window), nullptr);
    if (tree == nullptr)
        return;
    const auto* children = xcb_query_tree_children (tree);
    for (int i = 0; i < xcb_query_tree_children_length (tree); ++i)
        nudgeBelow (connection, children[i], type, false);
    // The child array lies inside the reply, so it can be freed only after the recursion.
    std::free (tree);
}
} // namespace

DesktopInput::DesktopInput()
{
    Display* d = XOpenDisplay (nullptr);
    if (d == nullptr)
        return;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension (d, &event, &error, &major, &minor))
    {
        // The member is still null here, so isOpen() reports false and the destructor has nothing
        // to close.
        XCloseDisplay (d);
        return;
    }
    display = d;
    // Set before the thread starts; otherwise its loop could read false and end at once.
    nudging = true;
    nudger = std::thread ([this]
                          { nudge(); });
}

DesktopInput::~DesktopInput()
{
    // The loop looks at the flag once a round, so the join can take about one 50 ms sleep. A
    // thread that was never started is not joinable.
    nudging = false;
    if (nudger.joinable())
        nudger.join();
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void DesktopInput::nudge()
{
    // XCB, not Xlib: a window that goes between the tree and the message is an error reply on this
    // connection, not a call to the process's one Xlib error handler (JUCE's, in JUCE tests).
    auto* connection = xcb_connect (nullptr, nullptr);
    // xcb_connect hands back an object even when it fails, and that too must be released, so the
    // disconnect stands outside this condition.
    if (xcb_connection_has_error (connection) == 0)
    {
        const xcb_window_t root = xcb_setup_roots_iterator (xcb_get_setup (connection)).data->root;
        constexpr char name[] = "CORVANE_TEST_NUDGE";
        // The length leaves out the terminating zero, and the 0 before it asks the server to
        // create the atom if it does not exist.
        auto* atom = xcb_intern_atom_reply (connection, xcb_intern_atom (connection, 0, sizeof (name) - 1, name), nullptr);
        const xcb_atom_t type = atom != nullptr ? atom->atom : xcb_atom_t{ XCB_ATOM_NONE };
        std::free (atom);
        while (nudging.load() && xcb_connection_has_error (connection) == 0)
        {
            nudgeBelow (connection, root, type, true);
            xcb_flush (connection);
            // Errors from messages to vanished windows arrive here as events; left unread, they
            // would pile up in memory.
            while (auto* event = xcb_poll_for_event (connection))
                std::free (event);
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
    }
    xcb_disconnect (connection);
}

std::optional<DesktopInput::Box> DesktopInput::findWindow (const std::string& title)
{
    if (display == nullptr)
        return std::nullopt;
    return findIn (asDisplay (display), DefaultRootWindow (asDisplay (display)), title);
}

int DesktopInput::windowCount()
{
    if (display == nullptr)
        return 0;
    XSync (asDisplay (display), False);
    return countBelow (asDisplay (display), DefaultRootWindow (asDisplay (display)));
}

std::optional<std::uint32_t> DesktopInput::pixelAt (int x, int y)
{
    // A box of one pixel gets its screen check from capture(), so a point outside comes back as
    // none.
    const auto pixels = capture ({ x, y, 1, 1 });
    if (pixels.empty())
        return std::nullopt;
    return pixels.front();
}

std::vector<std::uint32_t> DesktopInput::capture (Box box)
{
    if (display == nullptr || box.width <= 0 || box.height <= 0)
        return {};
    auto* d = asDisplay (display);
    const Window root = DefaultRootWindow (d);
    XWindowAttributes attributes{};
    // Checked first because XGetImage raises an X error for a box outside the screen. On a screen
    // 1280 wide, x = 1279 with width 1 passes and x = 1280 does not.
    if (!XGetWindowAttributes (d, root, &attributes) || box.x < 0 || box.y < 0 || box.x + box.width > attributes.width
        || box.y + box.height > attributes.height)
        return {};
    XImage* image = XGetImage (d, root, box.x, box.y, static_cast<unsigned int> (box.width), static_cast<unsigned int> (box.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    std::vector<std::uint32_t> pixels;
    pixels.reserve (static_cast<size_t> (box.width) * static_cast<size_t> (box.height));
    // The pixel at (x, y) of the box lands at index y * width + x. The mask drops whatever lies
    // above the low 24 bits.
    for (int y = 0; y < box.height; ++y)
        for (int x = 0; x < box.width; ++x)
            pixels.push_back (static_cast<std::uint32_t> (XGetPixel (image, x, y)) & 0xffffffu);
    XDestroyImage (image);
    return pixels;
}

// XSync waits until the server has handled the faked input, not until the program has. Callers
// check the display first.
void DesktopInput::flush()
{
    XSync (asDisplay (display), False);
    // The program reads its events in its own time; a pause keeps presses and moves apart.
    std::this_thread::sleep_for (std::chrono::milliseconds (30));
}

void DesktopInput::moveTo (int x, int y)
{
    if (display == nullptr)
        return;
    // Screen -1 means the one the pointer is on. The last argument of the XTEST calls is a delay,
    // and CurrentTime is 0, so they act at once.
    XTestFakeMotionEvent (asDisplay (display), -1, x, y, CurrentTime);
    flush();
}

void DesktopInput::click (int x, int y, int button)
{
    if (display == nullptr)
        return;
    // A faked button press carries no position; it happens where the pointer is, so the move must
    // come first.
    moveTo (x, y);
    XTestFakeButtonEvent (asDisplay (display), static_cast<unsigned int> (button), True, CurrentTime);
    flush();
    XTestFakeButtonEvent (asDisplay (display), static_cast<unsigned int> (button), False, CurrentTime);
    flush();
}

void DesktopInput::drag (int fromX, int fromY, int toX, int toY, int steps)
{
    if (display == nullptr)
        return;
    moveTo (fromX, fromY);
    XTestFakeButtonEvent (asDisplay (display), 1, True, CurrentTime);
    flush();
    // Multiplying before dividing keeps the rounding from adding up and ends exactly on the
    // target: from 10 to 30 in 8 steps gives 12, 15, 17, 20, 22, 25, 27, 30.
    for (int i = 1; i <= steps; ++i)
        moveTo (fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    XTestFakeButtonEvent (asDisplay (display), 1, False, CurrentTime);
    flush();
}

void DesktopInput::key (const std::string& keySymbol, bool control, bool shift, bool alt)
{
    if (display == nullptr)
        return;
    auto* d = asDisplay (display);
    const KeySym symbol = XStringToKeysym (keySymbol.c_str());
    // An unknown name returns before any modifier goes down, so nothing is left held.
    if (symbol == NoSymbol)
        return;
    std::vector<KeyCode> held;
    if (control)
        held.push_back (XKeysymToKeycode (d, XK_Control_L));
    if (shift)
        held.push_back (XKeysymToKeycode (d, XK_Shift_L));
    if (alt)
        held.push_back (XKeysymToKeycode (d, XK_Alt_L));
    for (const auto code : held)
        XTestFakeKeyEvent (d, code, True, CurrentTime);
    // A key code names a physical key, so "a" and "A" usually press the same one; the caller asks
    // for Shift to get the capital.
    const KeyCode code = XKeysymToKeycode (d, symbol);
    XTestFakeKeyEvent (d, code, True, CurrentTime);
    flush();
    XTestFakeKeyEvent (d, code, False, CurrentTime);
    // The modifiers go up after the key and in reverse order. One left down would stay held on the
    // server and alter later input to every program.
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent (d, *it, False, CurrentTime);
    flush();
}
} // namespace rev::testing
