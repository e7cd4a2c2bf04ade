// The vocabulary every window function speaks: window handles, message numbers, the
// message record, the window procedure's signature, and the codes and packing helpers
// of message parameters.
//
// Threads: plain types and constants; no locks.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using Window = std::uint32_t;  // 0 means none
using MessageId = std::uint32_t;
using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

constexpr Window kNoWindow = 0;

// Message numbers as the program knows them.
enum : MessageId {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETTEXT = 0x000C,
    WM_GETTEXT = 0x000D,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_SETCURSOR = 0x0020,
    WM_GETMINMAXINFO = 0x0024,
    WM_COPYDATA = 0x004A,
    WM_NCDESTROY = 0x0082,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_DEADCHAR = 0x0103,
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
    WM_SYSCHAR = 0x0106,
    WM_SYSDEADCHAR = 0x0107,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_INITMENU = 0x0116,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSEWHEEL = 0x020A,
    WM_DRAWCLIPBOARD = 0x0308,
    WM_CHANGECBCHAIN = 0x030D,
    WM_QUERYNEWPALETTE = 0x030F,
    WM_PALETTECHANGED = 0x0311,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

// Registered message numbers are handed out from here on.
constexpr MessageId kFirstRegisteredMessage = 0xC000;

struct Message {
    Window window = kNoWindow;
    MessageId message = WM_NULL;
    WParam wParam = 0;
    LParam lParam = 0;
    // Key messages from the desktop carry what it said of the key, so that characters
    // follow the user's layout (0 when unknown; see Keyboard.h).
    std::uint32_t keysym = 0;
    std::uint32_t nativeKeycode = 0;
    std::uint32_t nativeModifiers = 0;
};

// The data block carried by WM_COPYDATA (lParam points to it; valid during the call).
struct CopyDataStruct {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    const void* lpData = nullptr;
};

using WindowProc = std::function<LResult(Window, MessageId, WParam, LParam)>;

// ----- Message parameters ------------------------------------------------------------
constexpr LParam MakeLParam(int low, int high) {
    return static_cast<LParam>(static_cast<std::uint32_t>(low & 0xFFFF) |
                               (static_cast<std::uint32_t>(high & 0xFFFF) << 16));
}
constexpr WParam MakeWParam(int low, int high) {
    return static_cast<WParam>(static_cast<std::uint32_t>(low & 0xFFFF) |
                               (static_cast<std::uint32_t>(high & 0xFFFF) << 16));
}
constexpr int LoWord(std::uintptr_t value) {
    return static_cast<int>(value & 0xFFFF);
}
constexpr int HiWord(std::uintptr_t value) {
    return static_cast<int>((value >> 16) & 0xFFFF);
}
// Signed coordinates packed into an lParam (pointer positions may be negative).
constexpr int GetXLParam(LParam lParam) {
    return static_cast<std::int16_t>(lParam & 0xFFFF);
}
constexpr int GetYLParam(LParam lParam) {
    return static_cast<std::int16_t>((lParam >> 16) & 0xFFFF);
}

// Buttons and keys held during a mouse message (its wParam; low word for WM_MOUSEWHEEL).
enum : WParam {
    MK_LBUTTON = 0x0001,
    MK_RBUTTON = 0x0002,
    MK_SHIFT = 0x0004,
    MK_CONTROL = 0x0008,
    MK_MBUTTON = 0x0010,
};
// One notch of the wheel in WM_MOUSEWHEEL's delta (the signed high word of wParam).
constexpr int WHEEL_DELTA = 120;
// Where the pointer is, in WM_SETCURSOR's low word of lParam.
constexpr int HTCLIENT = 1;
// Notification codes a control sends its parent in the high word of WM_COMMAND's wParam
// (the control's id in the low word, its window in lParam).
enum : int { BN_CLICKED = 0, EN_CHANGE = 0x0300 };

enum : WParam { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : WParam { WA_INACTIVE = 0, WA_ACTIVE = 1 };
// WM_SYSCOMMAND codes (the low four bits are the system's own and ignored).
enum : WParam {
    SC_SIZE = 0xF000,
    SC_MOVE = 0xF010,
    SC_MINIMIZE = 0xF020,
    SC_MAXIMIZE = 0xF030,
    SC_CLOSE = 0xF060,
    SC_RESTORE = 0xF120,
};
// Scroll-bar request codes of WM_HSCROLL / WM_VSCROLL (low word of wParam; the high word
// carries the position for the two thumb codes).
enum : int {
    SB_LINEUP = 0,
    SB_LINELEFT = 0,
    SB_LINEDOWN = 1,
    SB_LINERIGHT = 1,
    SB_PAGEUP = 2,
    SB_PAGELEFT = 2,
    SB_PAGEDOWN = 3,
    SB_PAGERIGHT = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_ENDSCROLL = 8,
};

}  // namespace platform
