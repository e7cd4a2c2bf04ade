// The window side of a session's end and of its update cycle, in one place for every
// window that carries them: the viewer's frame and drawing windows, and the hidden
// stand-in window that a session makes for itself when its host gives it no view (the
// session tests, tools).
//
// Threads: GUI thread (the thread that owns the session's windows), except that the
// stand-in view's SessionView members documented "any thread" only post to its window.
#pragma once

#include <functional>
#include <memory>

#include "platform/Window.h"
#include "rfb/SessionView.h"

class ClientConnection;

// A window's close request ends the session: the agent hears of it, the connection is
// shut down (which wakes the reader) and the window is destroyed; its destruction then
// calls ClientConnection::WindowDestroyed, after which the session may be gone.
// beforeDestroy, when given, runs after the shutdown and before the destruction (the
// window's own clean-up, such as its tray icon).
void CloseSessionWindow(ClientConnection& session, platform::Window window,
                        const std::function<void()>& beforeDestroy = {});

// The update-done message (ClientConnection::kUpdateDoneMessage), after whatever
// painting the window does: asks for the next update while connected. A failed request
// is logged and gives false, and the caller then closes its window.
bool RequestNextUpdate(ClientConnection& session);

// The view of a session whose host made none: a hidden window that carries the close
// request and the update-done message and ends the session the same way; everything
// else a view does is nothing here.
std::unique_ptr<SessionView> MakeStandInView(ClientConnection& session);
