// Where windows are and how they are shown: show state (hidden, normal, minimised,
// maximised), the normal rectangle and placement, window and client rectangles,
// coordinate conversion, the frame that a style adds, system metrics and the work area.
//
// Geometry changes send WM_SIZE (wParam SIZE_*, lParam client width/height) when the
// client size or the show state changed and WM_MOVE (lParam client origin) when the
// position changed; a window that becomes visible, is restored or changes size is
// invalidated whole.
//
// Threads: every function may be called from any thread; the messages go through
// SendMessage. The geometry lives in the window model under its one lock, which is
// released before any message is sent.
#pragma once

#include <cstdint>

#include "platform/Messages.h"
#include "platform/Rect.h"

namespace platform {

enum ShowCommand : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_MAXIMIZE = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWMINNOACTIVE = 7,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
    SW_SHOWDEFAULT = 10,
};
// Returns whether the window was visible before.
bool ShowWindow(Window window, int showCommand);
// The window and all its ancestors are shown.
bool IsWindowVisible(Window window);
bool IsIconic(Window window);
bool IsZoomed(Window window);

// Sets the normal (restored) rectangle; a minimised or maximised window takes it when
// restored.
bool MoveWindow(Window window, int x, int y, int width, int height, bool repaint = true);

struct WindowPlacement {
    int showCommand = SW_SHOWNORMAL;  // SW_SHOWNORMAL, SW_SHOWMINIMIZED or SW_SHOWMAXIMIZED
    Rect normalPosition;              // parent client (or screen) coordinates
};
// A hidden window reports SW_SHOWNORMAL, so setting its placement back shows it.
bool GetWindowPlacement(Window window, WindowPlacement& placement);
bool SetWindowPlacement(Window window, const WindowPlacement& placement);

// The window's rectangle in screen coordinates, and its client area (0, 0, w, h).
bool GetWindowRect(Window window, Rect& rect);
bool GetClientRect(Window window, Rect& rect);
bool ClientToScreen(Window window, int& x, int& y);
bool ScreenToClient(Window window, int& x, int& y);
// Grows a client rectangle by the frame, caption and border that style gives.
bool AdjustWindowRect(Rect& rect, std::uint32_t style, bool hasMenu = false);

enum SystemMetric : int {
    SM_CXSCREEN = 0,
    SM_CYSCREEN = 1,
    SM_CXVSCROLL = 2,
    SM_CYHSCROLL = 3,
    SM_CYCAPTION = 4,
    SM_CXBORDER = 5,
    SM_CYBORDER = 6,
    SM_CXFIXEDFRAME = 7,
    SM_CYFIXEDFRAME = 8,
    SM_CXSIZEFRAME = 32,
    SM_CYSIZEFRAME = 33,
};
int GetSystemMetrics(int metric);
// The desktop without task bars, from the presenter.
Rect GetWorkArea();
// Whether the display is palette-based (a presenter setting; real displays are not).
bool IsPaletteDisplay();

}  // namespace platform
