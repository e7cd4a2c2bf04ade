// Per-thread message queues and the window model: the program's window classes,
// windows with procedures and user data, registered messages, timers, painting
// regions and window surfaces, geometry and show state, focus, scroll bars, menus,
// message boxes, the presenter-backed bell and tray icon, the clipboard with its viewer
// chain, and the agent-window endpoints found by title.
//
// Threads: every function may be called from any thread (DestroyWindow only from the
// owner). A window belongs to the thread that created it and its procedure always runs
// there; a thread's queue is created on first use, and when the thread ends its queue
// and its windows go with it. The model (a process-wide table guarded by one lock, never
// held while a window procedure runs) is the source of truth; a Presenter shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

class Surface;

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
    WM_SYSKEYDOWN = 0x0104,
    WM_SYSKEYUP = 0x0105,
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
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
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
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

// The data block carried by WM_COPYDATA (lParam points to it; valid during the call).
struct CopyDataStruct {
    std::uintptr_t dwData = 0;
    std::uint32_t cbData = 0;
    const void* lpData = nullptr;
};

using WindowProc = std::function<LResult(Window, MessageId, WParam, LParam)>;

// ----- Registered messages -------------------------------------------------------
// The same name gives the same number for the life of the process.
MessageId RegisterWindowMessage(const std::string& name);
// The name of a registered message, or "" when the number was never registered.
std::string RegisteredMessageName(MessageId message);

// ----- Queues ----------------------------------------------------------------------
// Appends to the owner thread's queue (kNoWindow: a thread message to the caller). A
// window that is an agent endpoint (FindWindow) receives one datagram
// "<name> <wParam> <lParam>" instead (a message never registered is named by its
// number); false when it is gone or would make the caller wait.
bool PostMessage(Window window, MessageId message, WParam wParam, LParam lParam);
bool PostThreadMessage(std::uint32_t threadId, MessageId message, WParam wParam, LParam lParam);
// Ends the calling thread's message loop: GetMessage returns false with this code.
void PostQuitMessage(int exitCode);
// Same thread: calls the procedure at once. Other thread: queues a sent message and
// waits until the owner has run it (the owner runs sent messages before posted ones,
// also while it waits in its own SendMessage). 0 for a destroyed window.
LResult SendMessage(Window window, MessageId message, WParam wParam, LParam lParam);
// Blocks until a message is there. Returns false for WM_QUIT (its wParam is the code).
// Order: sent messages are run inside (never returned); then posted messages; then the
// quit request of PostQuitMessage; then, with nothing else waiting, WM_PAINT for a
// window with an update region (until it is validated) and last a due WM_TIMER.
bool GetMessage(Message& msg);
// Non-blocking form; removes the message when remove is true.
bool PeekMessage(Message& msg, bool remove);
void TranslateMessage(const Message& msg);
LResult DispatchMessage(const Message& msg);
// Runs get/translate/dispatch until WM_QUIT; returns the quit code.
int RunMessageLoop();

// ----- Window classes and windows ----------------------------------------------------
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

// Replaces the window's procedure (the class's is the first); returns the previous one.
WindowProc SetWindowProc(Window window, WindowProc proc);

// The agent's window: the endpoint an agent created for that exact title, or none.
// Titles that could name another path ("", ".", "..", containing '/') find nothing.
// Only PostMessage reaches an endpoint; SendMessage to it answers 0 and sends nothing.
Window FindWindow(const std::string& title);

// ----- Timers ----------------------------------------------------------------------
// WM_TIMER (wParam = id) through the owner's queue every intervalMs; setting an id
// again restarts it.
bool SetTimer(Window window, std::uintptr_t id, int intervalMs);
bool KillTimer(Window window, std::uintptr_t id);

// ----- Message boxes ---------------------------------------------------------------
enum MessageBoxFlags : std::uint32_t {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_YESNO = 0x0004,
    MB_ICONERROR = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONWARNING = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_DEFBUTTON2 = 0x0100,
    MB_TOPMOST = 0x40000,
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shown by the presenter; the headless one writes "caption: text" to standard error
// and answers with the default button. While the box is up the calling thread goes on
// handling its messages (sent ones, posted ones, paints, timers), so other threads that
// send to it are not blocked; a WM_QUIT seen meanwhile is posted again afterwards.
int MessageBox(Window owner, const std::string& text, const std::string& caption,
               std::uint32_t flags);

// ----- Message parameters ------------------------------------------------------------
constexpr LParam MakeLParam(int low, int high) {
    return static_cast<LParam>(static_cast<std::uint32_t>(low & 0xFFFF) |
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

// ----- Showing, placing and sizing -------------------------------------------------------
// Geometry changes send WM_SIZE (wParam SIZE_*, lParam client width/height) when the
// client size or the show state changed and WM_MOVE (lParam client origin) when the
// position changed; a window that becomes visible, is restored or changes size is
// invalidated whole. Called from any thread; the messages go through SendMessage.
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

// ----- Focus, activation, enabling -----------------------------------------------------
// Focus and the foreground window are process-wide. Moving the focus sends WM_KILLFOCUS
// (wParam = new focus) to the old window and then WM_SETFOCUS (wParam = old focus) to the
// new one; bringing a top-level window to the foreground sends WM_ACTIVATE, whose default
// handling gives it the focus.
Window SetFocus(Window window);
Window GetFocus();
bool SetForegroundWindow(Window window);
Window GetForegroundWindow();
// Sends WM_ENABLE when the state changes; returns whether the window was disabled.
bool EnableWindow(Window window, bool enable);
bool IsWindowEnabled(Window window);

// ----- Scroll bars ----------------------------------------------------------------------
enum : int { SB_HORZ = 0, SB_VERT = 1, SB_BOTH = 3 };
enum ScrollInfoMask : std::uint32_t {
    SIF_RANGE = 0x1,
    SIF_PAGE = 0x2,
    SIF_POS = 0x4,
    SIF_DISABLENOSCROLL = 0x8,
    SIF_TRACKPOS = 0x10,
    SIF_ALL = 0x17,
};
struct ScrollInfo {
    std::uint32_t mask = SIF_ALL;
    int min = 0;
    int max = 0;
    std::uint32_t page = 0;
    int pos = 0;
    int trackPos = 0;
};
// Showing or hiding a bar changes the client area (each bar is SM_CXVSCROLL thick).
bool ShowScrollBar(Window window, int bar, bool show);
// The page is clamped to the range and the position to [min, max - page + 1]. A bar the
// new range makes necessary is enabled and, when the range was set, shown; one made
// unnecessary is disabled with SIF_DISABLENOSCROLL and otherwise hidden. Returns the
// new position.
int SetScrollInfo(Window window, int bar, const ScrollInfo& info, bool redraw = true);
bool GetScrollInfo(Window window, int bar, ScrollInfo& info);

// ----- Painting -------------------------------------------------------------------------
// The update region is kept as its bounding rectangle, clipped to the part of the client
// area that the window's ancestors leave visible: hidden and minimised windows collect
// nothing. Safe from any thread (a decoder thread invalidates, the owner paints).
struct PaintStruct {
    Rect paint;          // the update region's bounding rectangle, client coordinates
    bool erase = false;  // some invalidation asked for the background to be erased
};
// rect == nullptr means the whole client area.
bool InvalidateRect(Window window, const Rect* rect, bool erase);
// Validates when rect covers the whole update region (nullptr: always); a partial
// rectangle leaves it as is, so no paint is ever lost.
bool ValidateRect(Window window, const Rect* rect);
bool GetUpdateRect(Window window, Rect& rect);
// Yields the update region's bounding rectangle and validates it.
bool BeginPaint(Window window, PaintStruct& paint);
void EndPaint(Window window, const PaintStruct& paint);
// Sends WM_PAINT at once when the update region is not empty.
bool UpdateWindow(Window window);
// Moves the client contents by (dx, dy) and invalidates what is uncovered; a pending
// update region moves along (it grows to cover both places). Called by the owner thread,
// the pixels of the window's surface move too; called by another thread, whose surface
// the window's is not, the whole client area is invalidated instead.
bool ScrollWindowEx(Window window, int dx, int dy);

// The window's client area as a drawing surface, created on first use. Owner thread
// only (nullptr for other threads and for no window); the owner is the only thread that
// draws into it or reads it, and the presenter looks at it only inside WindowPainted,
// which EndPaint calls on the owner thread. Each call brings the surface to the client
// area's current size (the pixels are then lost, black), so a painter asks for it once
// per paint: the pointer stays the same for the window's life, but its pixels and size
// are only good until the window is resized and this is called again. A client area too
// large to hold gives an empty surface, on which drawing does nothing. Freed with the
// window.
Surface* GetWindowSurface(Window window);

// ----- Menus ------------------------------------------------------------------------------
using Menu = std::uint32_t;  // 0 means none
constexpr Menu kNoMenu = 0;
enum MenuFlags : std::uint32_t {
    MF_STRING = 0x0000,
    MF_ENABLED = 0x0000,
    MF_UNCHECKED = 0x0000,
    MF_BYCOMMAND = 0x0000,
    MF_GRAYED = 0x0001,
    MF_DISABLED = 0x0002,
    MF_CHECKED = 0x0008,
    MF_POPUP = 0x0010,
    MF_BYPOSITION = 0x0400,
    MF_SEPARATOR = 0x0800,
};
constexpr std::uint32_t kMenuItemNotFound = 0xFFFFFFFFu;

struct MenuItem {
    std::uintptr_t id = 0;  // the command, or the submenu for MF_POPUP
    std::uint32_t flags = 0;
    std::string text;
};

Menu CreatePopupMenu();
bool DestroyMenu(Menu menu);
// A top-level window with WS_SYSMENU has a system menu (restore, move, size, minimise,
// maximise, close; unusable ones grayed); revert puts the default items back and
// answers kNoMenu. Its commands arrive as WM_SYSCOMMAND.
Menu GetSystemMenu(Window window, bool revert);
bool AppendMenu(Menu menu, std::uint32_t flags, std::uintptr_t id, const std::string& text);
// The previous MF_CHECKED state, or kMenuItemNotFound.
std::uint32_t CheckMenuItem(Menu menu, std::uintptr_t item, std::uint32_t flags);
// The previous MF_GRAYED / MF_DISABLED state, or kMenuItemNotFound.
std::uint32_t EnableMenuItem(Menu menu, std::uintptr_t item, std::uint32_t flags);
// The item's MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP and MF_SEPARATOR flags, or
// kMenuItemNotFound.
std::uint32_t GetMenuState(Menu menu, std::uintptr_t item, std::uint32_t flags);
int GetMenuItemCount(Menu menu);
std::vector<MenuItem> GetMenuItems(Menu menu);
// Tells the presenter the window's menus changed.
bool DrawMenuBar(Window window);
enum : std::uint32_t { TPM_RETURNCMD = 0x0100 };
// Shows the menu at (x, y) through the presenter and waits for a choice, handling the
// calling thread's messages meanwhile. With TPM_RETURNCMD the command is returned
// (0: none); otherwise it is posted as WM_COMMAND to owner. The headless presenter
// chooses nothing.
std::uint32_t TrackPopupMenu(Menu menu, std::uint32_t flags, int x, int y, Window owner);

// ----- Whole-window snapshot (presenters, tests) ----------------------------------------
struct ScrollBarState {
    bool visible = false;
    bool enabled = true;
    int min = 0;
    int max = 0;
    std::uint32_t page = 0;
    int pos = 0;
};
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
};
bool GetWindowInfo(Window window, WindowInfo& info);

// ----- Bell, tray icon, clipboard -------------------------------------------------------
constexpr std::uint32_t MB_SIMPLEBEEP = 0xFFFFFFFFu;
// Asks the presenter for the sound (headless: recorded).
bool MessageBeep(std::uint32_t type);

enum NotifyIconMessage : int { NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2 };
struct NotifyIconData {
    Window window = kNoWindow;  // receives callbackMessage (lParam = the mouse message)
    std::uint32_t id = 0;
    MessageId callbackMessage = 0;
    int icon = 0;     // resource number
    std::string tip;  // tool tip
};
bool ShellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data);

// ----- Clipboard ----------------------------------------------------------------------
// Plain text on the desktop's clipboard (headless: process-local), kept as given: line
// ends are the program's business. Process-wide; every function may be called from any
// thread.
enum : std::uint32_t { CF_TEXT = 1 };

// Opens the clipboard for owner (kNoWindow: for no window). While another thread has it
// open this waits for it up to a second, then fails; the same thread may open it again.
bool OpenClipboard(Window owner);
// Only the thread that opened the clipboard may change it. Emptying makes the window that
// opened it the clipboard's owner and removes the text.
bool EmptyClipboard();
// Inside OpenClipboard/CloseClipboard: sets the CF_TEXT data. Called with the clipboard
// not open by this thread, it is a complete change on its own, as another program makes
// it: the text is set, the clipboard has no owner, and the viewers hear of it.
bool SetClipboardText(const std::string& text);
// Closes the clipboard; when it was emptied or given text while open, the clipboard
// viewer chain hears of the change (WM_DRAWCLIPBOARD to its head, below). False when this
// thread did not have it open.
bool CloseClipboard();
// The window that last emptied the clipboard, or kNoWindow when another program (or no
// window) changed it since.
Window GetClipboardOwner();
// The CF_TEXT data: false when the clipboard holds no text (empty, or only other kinds of
// data the presenter does not offer as text).
bool GetClipboardData(std::string& text);
// The text, or "" when there is none.
std::string GetClipboardText();

// The clipboard-viewer chain, in the manner the program expects of it: the platform knows
// the head, every viewer keeps its own next viewer and passes WM_DRAWCLIPBOARD on to it,
// and updates it (or passes the message on) on WM_CHANGECBCHAIN.
//
// Joining makes window the head and answers the previous head (the window's next viewer,
// kNoWindow when there was none); the new head gets its first WM_DRAWCLIPBOARD at once
// (during this call when the window is the caller's, so its next viewer is not known to
// it yet). Joining again changes nothing and answers the window's next viewer.
Window SetClipboardViewer(Window window);
// Takes remove out of the chain: when it is the head, next becomes the head; otherwise
// the head is sent WM_CHANGECBCHAIN (wParam = remove, lParam = next) and the viewers pass
// it along until the one before remove takes next as its next viewer. A viewer destroyed
// without leaving is taken out the same way when it goes.
bool ChangeClipboardChain(Window remove, Window next);
// The head of the chain (kNoWindow: nobody watches).
Window GetClipboardViewer();
// The presenter's report that the desktop's clipboard changed outside this process: the
// clipboard has no owner any more and the chain hears of it. (Changes made through the
// functions above notify by themselves; the presenter must not report those again.)
void NotifyClipboardChanged();

// Every WM_DRAWCLIPBOARD the platform itself sends reaches the head like SendMessage when
// the head belongs to the calling thread, and otherwise is queued ahead of its posted
// messages without the caller waiting for it: a thread that changes the clipboard (a
// session's reader, the presenter) never blocks on a viewer's thread, which may itself be
// waiting for that thread to end.
bool SendNotifyMessage(Window window, MessageId message, WParam wParam, LParam lParam);

}  // namespace platform
