#pragma once

#include <string>

namespace rev::testing
{
/** Drags files onto an X11 window from an X connection of its own, as a file manager does: it owns
    the XdndSelection, sends XdndEnter and XdndPosition at a point of the root window, answers the
    target's request for "text/uri-list" with the files' URIs, then sends XdndDrop and waits for
    XdndFinished. Blocks until the target has finished or `timeoutMs` passed, so call it from a
    thread of its own while the target's message loop runs. Returns an empty text on success, else
    what went wrong. */
std::string dragFilesOverX11 (unsigned long targetWindow, int rootX, int rootY, const std::string& uriList, int timeoutMs);
} // namespace rev::testing
