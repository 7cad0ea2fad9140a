/*
 * Plays the sending side of an XDND drag in one blocking function. Each step sends a message and
 * then runs an event loop until a flag in Source shows that the target has reacted. The same loop
 * answers requests for the selection, so the target can fetch the URIs during whichever step is
 * waiting. The first step that fails leaves its text, and the later ones are skipped on the way to
 * the common cleanup.
 */
#include "processor/tests/XdndSource.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

// Xlib alone, apart from JUCE: its macros (None, Bool, Window...) would clash with JUCE's names.
namespace rev::testing
{
namespace
{
// The connection, the protocol's atoms and what the target has answered so far. It has no
// destructor: dragFilesOverX11 closes the window and display itself.
struct Source
{
    Display* display = nullptr;
    ::Window window = 0, target = 0;
    Atom selection = 0, uriList = 0, enter = 0, position = 0, status = 0, drop = 0, finished = 0, copy = 0;
    std::string uris;
    // Set while events are handled and read by the wait conditions. `accepted` follows the latest
    // status message and can go back to false; the other two stay set.
    bool accepted = false, delivered = false, isFinished = false;

    void send (Atom type, long l1, long l2, long l3, long l4)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        // XDND messages carry the sender's window first, which tells the target where to send its
        // replies.
        event.xclient.data.l[0] = static_cast<long> (window);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        // With an empty event mask X delivers the event to the client that created the target
        // window. The flush sends it now instead of leaving it in Xlib's buffer.
        XSendEvent (display, target, False, NoEventMask, &event);
        XFlush (display);
    }

    /** Answers a request for the selection with the URIs, or refuses any other target. */
    void answer (const XSelectionRequestEvent& request)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        // A property of 0 tells the requestor it was refused. It is replaced only after the data
        // has been written, so the notice never announces a property that isn't there yet.
        reply.xselection.property = 0;
        if (request.target == uriList && request.property != 0)
        {
            XChangeProperty (display, request.requestor, request.property, uriList, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (uris.data()), static_cast<int> (uris.size()));
            reply.xselection.property = request.property;
            delivered = true;
        }
        XSendEvent (display, request.requestor, False, NoEventMask, &reply);
        XFlush (display);
    }

    /** Handles events until `done` holds or the deadline passes. */
    template <typename Done>
    bool runUntil (Done&& done, std::chrono::steady_clock::time_point deadline)
    {
        while (!done())
        {
            // Checked on each pass, so a steady stream of unrelated events can't hold the loop
            // past its deadline.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // XNextEvent blocks when the queue is empty, which would defeat the deadline, so the
            // loop sleeps briefly and looks again.
            if (XPending (display) == 0)
            {
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
                continue;
            }
            XEvent event;
            XNextEvent (display, &event);
            // Requests are answered on each occasion, so the target may ask more than once. In a
            // status message, bit 0 of the second value says whether the target would take a drop
            // at this point.
            if (event.type == SelectionRequest)
                answer (event.xselectionrequest);
            else if (event.type == ClientMessage && event.xclient.message_type == status)
                accepted = (event.xclient.data.l[1] & 1) != 0;
            else if (event.type == ClientMessage && event.xclient.message_type == finished)
                isFinished = true;
        }
        return true;
    }
};
} // namespace

std::string dragFilesOverX11 (unsigned long targetWindow, int rootX, int rootY, const std::string& uriList, int timeoutMs)
{
    Source s;
    s.display = XOpenDisplay (nullptr);
    if (s.display == nullptr)
        return "no X display";
    // One deadline covers the three waits together, so a slow first step leaves less time for the
    // others.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    s.target = targetWindow;
    s.uris = uriList;
    // Never mapped, so it stays invisible; it serves as the selection's owner and as the address
    // for the target's replies.
    s.window = XCreateSimpleWindow (s.display, DefaultRootWindow (s.display), 0, 0, 1, 1, 0, 0, 0);
    const auto atom = [&s] (const char* name)
    { return XInternAtom (s.display, name, False); };
    s.selection = atom ("XdndSelection");
    s.uriList = atom ("text/uri-list");
    s.enter = atom ("XdndEnter");
    s.position = atom ("XdndPosition");
    s.status = atom ("XdndStatus");
    s.drop = atom ("XdndDrop");
    s.finished = atom ("XdndFinished");
    s.copy = atom ("XdndActionCopy");
    // Ownership comes before the first message, because the target may ask for the data as soon as
    // it hears of the drag.
    XSetSelectionOwner (s.display, s.selection, s.window, CurrentTime);

    std::string failure;
    // Packs x into the high and y into the low 16 bits: 640, 130 gives 41943170. The mask keeps a
    // negative y from overwriting x.
    const auto at = [] (int x, int y)
    { return static_cast<long> ((x << 16) | (y & 0xffff)); };
    // Version 3 with the type in the message itself (no type list).
    s.send (s.enter, 3L << 24, static_cast<long> (s.uriList), 0, 0);
    s.send (s.position, 0, at (rootX, rootY), CurrentTime, static_cast<long> (s.copy));
    if (!s.runUntil ([&s]
                     { return s.delivered; },
                     deadline))
        failure = "the target never asked for the files";
    // A second position once the target holds the files, as a moving pointer sends.
    if (failure.empty())
    {
        // Clears an acceptance received during the first wait, so that a status handled from here
        // on has to confirm it.
        s.accepted = false;
        s.send (s.position, 0, at (rootX + 8, rootY + 4), CurrentTime, static_cast<long> (s.copy));
        if (!s.runUntil ([&s]
                         { return s.accepted; },
                         deadline))
            failure = "the target did not accept the files";
    }
    if (failure.empty())
    {
        s.send (s.drop, 0, CurrentTime, 0, 0);
        if (!s.runUntil ([&s]
                         { return s.isFinished; },
                         deadline))
            failure = "the target never finished the drop";
    }
    // Reached after success and failure alike; destroying the window also gives up the selection.
    XDestroyWindow (s.display, s.window);
    XCloseDisplay (s.display);
    return failure;
}
} // namespace rev::testing
