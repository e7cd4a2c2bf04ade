// A whole window in one record, as presenters are told of it and tests inspect it.
//
// Threads: GetWindowInfo may be called from any thread; it copies the window's state
// under the window model's lock, so the record is consistent but may be out of date as
// soon as it returns.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Controls.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/Rect.h"
#include "platform/ScrollBar.h"
#include "platform/WindowClass.h"

namespace platform {

struct WindowInfo {
    Window window = kNoWindow;
    Window parent = kNoWindow;
    std::uint32_t threadId = 0;
    std::string className;
    std::string text;
    std::uint32_t style = 0;  // includes WS_VISIBLE, WS_DISABLED, WS_MINIMIZE, WS_MAXIMIZE,
                              // WS_HSCROLL, WS_VSCROLL as they stand
    Rect rect;                // current rectangle, parent client (or screen) coordinates
    Rect normalPosition;      // the restored rectangle
    Rect client;              // client area in window coordinates (offset by the frame)
    std::uint32_t background = kNoBackground;
    int cursor = IDC_ARROW;
    int icon = 0;
    ScrollBarState horizontal;
    ScrollBarState vertical;
    Menu systemMenu = kNoMenu;
    int id = 0;            // a child's id in its parent's WM_COMMAND (Controls.h)
    ControlState control;  // kind kNone unless the window is a standard control
};
bool GetWindowInfo(Window window, WindowInfo& info);

}  // namespace platform
