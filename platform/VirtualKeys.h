// Virtual-key codes: what WM_KEYDOWN and its kin carry in wParam, with the desktop's
// own numbering. Only the keys the program looks at by name are here; the keyboard
// translation brings its table with it.
//
// Threads: constants only.
#pragma once

namespace platform {

enum VirtualKey : int {
    VK_RETURN = 0x0D,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,  // Alt
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
};

}  // namespace platform
