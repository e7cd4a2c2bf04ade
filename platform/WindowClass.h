// Window classes and windows: registering a class, creating and destroying windows,
// the default procedure, replacing a window's procedure, and a window's simple
// properties (user data, text, style, parent, owner thread). Finding an agent's window
// by title is here too, since the program treats it as a window like any other.
//
// Threads: every function may be called from any thread, except DestroyWindow, which
// only the owner may call. A window belongs to the thread that created it and its
// procedure always runs there. Classes and windows live in the window model, a
// process-wide table guarded by one lock that is never held while a procedure runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Messages.h"

namespace platform {

enum WindowStyle : std::uint32_t {
    WS_POPUP = 0x80000000,
    WS_CHILD = 0x40000000,
    WS_MINIMIZE = 0x20000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    WS_MAXIMIZE = 0x01000000,
    WS_BORDER = 0x00800000,
    WS_DLGFRAME = 0x00400000,
    WS_CAPTION = 0x00C00000,
    WS_SYSMENU = 0x00080000,
    WS_THICKFRAME = 0x00040000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_MAXIMIZEBOX = 0x00010000,
    WS_HSCROLL = 0x00100000,
    WS_VSCROLL = 0x00200000,
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
};

constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
constexpr std::uint32_t kNoBackground = 0xFFFFFFFFu;
constexpr int IDC_ARROW = 32512;

// What a class gives its windows. Colours are 0x00BBGGRR; cursor and icon are resource
// numbers (IDC_ARROW for the system arrow), shown by the presenter.
struct WindowClass {
    std::string name;
    WindowProc proc;
    std::uint32_t background = kNoBackground;
    int cursor = IDC_ARROW;
    int icon = 0;
};

// Class names compare without letter case. Registering a name again has no effect
// and answers false.
bool RegisterClass(const WindowClass& windowClass);
bool RegisterClass(const std::string& className, WindowProc proc);
bool IsClassRegistered(const std::string& className);

// Creates a window of a registered class on the calling thread, sends WM_CREATE
// (lParam = createParam); a -1 answer destroys it again and gives kNoWindow. Then,
// as the program expects, WM_SIZE and WM_MOVE with the initial geometry, and with
// WS_VISIBLE the window is shown. Position and size are in the parent's client
// coordinates (screen coordinates for a top-level window); CW_USEDEFAULT picks them.
Window CreateWindow(const std::string& className, const std::string& text, std::uint32_t style,
                    int x, int y, int width, int height, Window parent, LParam createParam = 0);
// Only the owner thread may destroy a window (false otherwise). The window gets
// WM_DESTROY while its children still exist; then each child is destroyed the same
// way, children before the window itself; the window gets WM_NCDESTROY last and its
// handle is invalid afterwards. Its timers and pending paint go with it; messages
// already posted to it are dropped when dispatched.
bool DestroyWindow(Window window);
bool IsWindow(Window window);
LResult DefWindowProc(Window window, MessageId message, WParam wParam, LParam lParam);

LParam GetWindowUserData(Window window);
void SetWindowUserData(Window window, LParam data);
std::string GetWindowText(Window window);
bool SetWindowText(Window window, const std::string& text);
std::uint32_t GetWindowStyle(Window window);
Window GetParent(Window window);
std::uint32_t GetWindowThreadId(Window window);

// The pointer shape shown over the program's windows from now on: IDC_ARROW or a cursor
// resource (Resources.h). Answers the shape asked for before. The default handling of
// WM_SETCURSOR over the client area sets the window's class cursor.
int SetCursor(int cursor);
// The cursor the window's class gave it (IDC_ARROW for no window).
int WindowCursor(Window window);

// Replaces the window's procedure (the class's is the first); returns the previous one.
WindowProc SetWindowProc(Window window, WindowProc proc);

// The agent's window: the endpoint an agent created for that exact title, or none.
// Titles that could name another path ("", ".", "..", containing '/') find nothing.
// Only PostMessage reaches an endpoint; SendMessage to it answers 0 and sends nothing.
Window FindWindow(const std::string& title);

}  // namespace platform
