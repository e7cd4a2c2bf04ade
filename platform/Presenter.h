// The presenter shows the window model to the user and carries what only the desktop
// can do: message boxes, popup menus, the bell, the tray icon, the clipboard, the screens.
// The model stays the source of truth; a presenter feeds what the desktop reports back
// through platform/PresenterInput.h, which only queues and never blocks.
//
// Threads: Run() occupies the process's main thread until Stop(). The window
// notifications (WindowCreated ... MenusChanged) are called on whichever thread changed
// the model, WITH the model lock held, so that they arrive in the order of the changes:
// an implementation records or queues them and returns; it must not block and must not
// call any function of Window.h from inside them. Every other member is called from any
// thread without the model lock and without any other lock of the platform's; the
// queries (clipboard, metrics) answer from values the presenter keeps current and never
// wait for the desktop's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Notification.h"
#include "platform/Rect.h"
#include "platform/TextFont.h"
#include "platform/WindowInfo.h"

namespace platform {

// The pixels a window's owner painted: the damaged rectangles of its client area (client
// coordinates, inside a client area of clientWidth x clientHeight) with their pixels,
// 0x00RRGGBB, rows packed (rect.Width() * rect.Height() values each). Copied out of the
// window's surface by EndPaint before the model lock is taken, so a presenter keeps them
// without touching the surface.
struct PaintedPixels {
    struct Piece {
        Rect rect;
        std::vector<std::uint32_t> pixels;
    };
    int clientWidth = 0;
    int clientHeight = 0;
    std::vector<Piece> pieces;
};

// Folds a later paint of the same client area into pixels not yet shown (disjoint pieces,
// as EndPaint hands them over), as if both were shown in turn: the pieces stay disjoint, the newer
// pixels win where they overlap, and what is pending never holds more pixels than the client area.
// A piece whose pixels do not fill its rectangle is left out.
void MergePaintedPixels(PaintedPixels& pending, PaintedPixels newer);

// What the desktop's frames and screens measure, kept current by the presenter.
struct DesktopMetrics {
    Rect screen{0, 0, 1920, 1080};    // the primary screen
    Rect workArea{0, 0, 1920, 1040};  // the primary screen without task bars
    // Further screens: each one's rectangle and work area (the primary one is above).
    struct Screen {
        Rect rect;
        Rect workArea;
    };
    std::vector<Screen> others;
    // The frame the window manager puts around a top-level window with a caption and a
    // sizing border: caption height and border widths (frame minus client geometry).
    int captionHeight = 23;
    int border = 1;
    int fixedFrame = 3;
    int sizingFrame = 4;
    int scrollBar = 16;  // width of a vertical, height of a horizontal scroll bar
    bool palette = false;
};

struct MessageBoxRequest {
    Window owner = kNoWindow;
    std::string text;
    std::string caption;
    std::uint32_t flags = MB_OK;
};

// The button a box answers with when the user just confirms it.
int DefaultMessageBoxAnswer(std::uint32_t flags);

class Presenter {
public:
    virtual ~Presenter() = default;

    // Main thread: shows the model until Stop() is called (from any thread).
    virtual void Run() = 0;
    virtual void Stop() = 0;

    // Window notifications (model lock held; see above). info is a full snapshot.
    virtual void WindowCreated(const WindowInfo& info) = 0;
    virtual void WindowChanged(const WindowInfo& info) = 0;
    virtual void WindowDestroyed(Window window) = 0;
    virtual void WindowActivated(Window window) = 0;  // kNoWindow: none is foreground
    // A part of the client area must be shown again once the owner has painted it.
    virtual void WindowInvalidated(Window window, const Rect& rect) = 0;
    // The owner finished painting (EndPaint): the damaged rectangles and their pixels,
    // handed over (the presenter keeps them; never the whole surface for a small change).
    virtual void WindowPainted(Window window, PaintedPixels pixels) = 0;
    // The window's surface content moves by (dx, dy) within the client area.
    virtual void WindowScrolled(Window window, int dx, int dy) = 0;
    // The window's menus changed (DrawMenuBar); read them with GetMenuItems.
    virtual void MenusChanged(Window window) = 0;
    // The keyboard focus moved to window (kNoWindow: no window has it), so that the
    // desktop's own focus can follow. Called as the notifications above are.
    virtual void FocusChanged(Window) {}
    // Whether the presenter shows the window's pixels now (asked as the notifications
    // are called: model lock held, answered from the presenter's own state at once). A
    // window it does not show is not painted: its damage waits in the update region, no
    // WM_PAINT comes for it, BeginPaint yields nothing to paint and EndPaint hands
    // nothing over. A presenter that starts showing a window it did not show holds none
    // of its pixels from that time: it asks for all of them with RepaintForPresenter
    // (Paint.h) or input::WindowExposed (PresenterInput.h), and the owner paints the
    // whole client area.
    virtual bool ShowsPixels(Window) { return true; }

    // Shows a message box; answer(button) is called exactly once, on any thread, possibly
    // before this returns. The caller of MessageBox waits for it.
    virtual void ShowMessageBox(const MessageBoxRequest& request,
                                std::function<void(int)> answer) = 0;
    // Shows a popup menu at screen position (x, y); choose(command) exactly once, 0 when
    // nothing was chosen. defaultItem is the command shown as the default (0: none).
    virtual void ShowPopupMenu(const std::vector<MenuItem>& items, Window owner, int x, int y,
                               std::function<void(std::uint32_t)> choose) = 0;

    // The pointer shape to show from now on over the program's windows: IDC_ARROW or an
    // image resource (platform/Resources.h). SetCursor calls it, normally from a
    // window's WM_SETCURSOR handling.
    virtual void ShowCursor(int cursor) = 0;

    // MessageBeep(type): the desktop's alert sound.
    virtual void Beep(std::uint32_t type) = 0;
    // A tone of frequencyHz for durationMs (played, or the display's bell when there is no
    // audio output). Returns at once; the tone plays on.
    virtual void Tone(int frequencyHz, int durationMs) = 0;
    // False when the desktop has no tray (the icon cannot be shown).
    virtual bool AddTrayIcon(const NotifyIconData& data) = 0;
    virtual bool ModifyTrayIcon(const NotifyIconData& data) = 0;
    virtual bool RemoveTrayIcon(Window window, std::uint32_t id) = 0;

    // The desktop's clipboard (text only; the program's text is Latin-1). The platform
    // serialises changes (OpenClipboard) and calls these outside its own locks; a
    // presenter that sees the desktop's clipboard change by another program refreshes
    // what it answers and then posts input::ClipboardChanged(). A change the presenter
    // made itself through SetClipboardText or EmptyClipboard is not reported back.
    virtual bool SetClipboardText(const std::string& text) = 0;
    virtual std::string GetClipboardText() = 0;
    // Removes everything from the clipboard (no text afterwards).
    virtual bool EmptyClipboard() = 0;
    // Whether the clipboard holds text (false: empty, or only data of other kinds).
    virtual bool ClipboardHasText() = 0;

    // Screens, work areas, frame metrics: the values the presenter keeps current.
    virtual DesktopMetrics Metrics() = 0;

    // The size of one line of text in the nearest font the desktop has (TextFont.h).
    virtual TextExtent MeasureText(const FontSpec& font, const std::string& text) = 0;
    // A modal dialog is up, its controls created and initialised: called on the dialog's
    // thread without locks, just before its loop starts. The Qt presenter brings it to the
    // front; the headless one starts a scripted answer.
    virtual void DialogOpened(Window dialog) = 0;
};

// The presenter in use. Until one is installed it is a HeadlessPresenter. The reference
// stays valid while that presenter is installed; the platform itself keeps a shared
// reference for the duration of each call, so replacing it is safe at any time.
Presenter& CurrentPresenter();
std::shared_ptr<Presenter> CurrentPresenterShared();
void SetPresenter(std::shared_ptr<Presenter> presenter);

// A display can be opened: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names
// a platform plugin (offscreen in tests).
bool DisplayAvailable();

}  // namespace platform
