// Which window gets the keyboard: the focus, the foreground (active) top-level window,
// and whether a window takes input at all (enabling). Pointer capture is Capture.h.
//
// Focus and the foreground window are process-wide. Moving the focus sends WM_KILLFOCUS
// (wParam = new focus) to the old window and then WM_SETFOCUS (wParam = old focus) to the
// new one; bringing a top-level window to the foreground sends WM_ACTIVATE, whose default
// handling gives it the focus.
//
// Threads: every function may be called from any thread. Both are kept in the window
// model under its one lock, which is released before any message is sent.
#pragma once

#include "platform/Messages.h"

namespace platform {

Window SetFocus(Window window);
Window GetFocus();
bool SetForegroundWindow(Window window);
Window GetForegroundWindow();
// Sends WM_ENABLE when the state changes; returns whether the window was disabled.
bool EnableWindow(Window window, bool enable);
bool IsWindowEnabled(Window window);

}  // namespace platform
