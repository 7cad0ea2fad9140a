#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rev::testing
{
/** Real input to a program under test on the X display: pointer moves, clicks, drags and keys sent
    through the XTEST extension, so they reach the program's windows as a person's would, through
    the server and the program's own event handling. Finds a program's top-level window by its
    title.

    While it lives, a thread of its own sends every window on the display an empty client message
    twenty times a second. JUCE reads its X events only when its connection becomes readable, and
    its tooltips ask the server for the pointer's place every 123 ms: events that arrive while such
    a reply is awaited wait in Xlib's queue, unread, until something else comes. A person's hand
    always sends something else; a test's single click may wait for good.

    Thread contract: one thread calls it; the nudging thread has a connection of its own. */
class DesktopInput
{
public:
    struct Box
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    DesktopInput();
    ~DesktopInput();
    DesktopInput (const DesktopInput&) = delete;
    DesktopInput& operator= (const DesktopInput&) = delete;

    /** False without a display or without the XTEST extension. */
    bool isOpen() const { return display != nullptr; }

    /** The screen box of the first mapped top-level window whose title is this. */
    std::optional<Box> findWindow (const std::string& title);

    /** How many windows the display holds, top-level or not: what programs left behind. */
    int windowCount();

    /** The colour the screen shows at a point, as 0xRRGGBB; none off the screen or without a
        display. What a program drew there once it has painted. */
    std::optional<std::uint32_t> pixelAt (int x, int y);
    /** The colours the screen shows in a box, row by row, as 0xRRGGBB; empty when the box leaves
        the screen or without a display. */
    std::vector<std::uint32_t> capture (Box box);

    void moveTo (int x, int y);
    void click (int x, int y, int button = 1);
    void drag (int fromX, int fromY, int toX, int toY, int steps = 8);
    /** Presses and releases a key named as X names key symbols ("space", "Escape", "z", "1"),
        with Control, Shift or Alt held when asked. */
    void key (const std::string& keySymbol, bool control = false, bool shift = false, bool alt = false);

private:
    void flush();
    void nudge();
    void* display = nullptr;
    std::atomic<bool> nudging{ false };
    std::thread nudger;
};
} // namespace rev::testing
