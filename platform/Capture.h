// Where pointer input goes: pointer capture (a window that keeps receiving the pointer
// while a button is held, wherever the pointer is), which window lies under a screen
// point, and where on the screen the pointer was last seen.
//
// While a window holds the capture, every pointer report a presenter posts for any of the
// program's windows goes to the capturing window instead, with its position converted to
// that window's client area (so it may lie outside it, or be negative). The wheel is not
// captured: it goes to the focus as before. A destroyed window gives its capture up.
//
// Threads: every function may be called from any thread. The capture is process-wide and
// kept in the window model under its one lock; no message is sent.
#pragma once

#include "platform/Messages.h"

namespace platform {

// Returns the window that held the capture before (kNoWindow: none). A window that does
// not exist takes nothing and kNoWindow is returned.
Window SetCapture(Window window);
// False when no window held the capture.
bool ReleaseCapture();
Window GetCapture();

// The deepest shown window whose visible part contains the screen point: the foreground
// window first, then the other top-level windows, newest first; a child counts only
// inside its parent's client area, and disabled children are passed over. kNoWindow
// when the point lies over none of the program's windows.
Window WindowFromPoint(int screenX, int screenY);

// The pointer's last known screen position: where the last pointer report a presenter
// posted (or a tray click that told its position) put it. False, x and y untouched,
// while none has.
bool GetCursorPos(int& x, int& y);

}  // namespace platform
