// The presenter shows the window model to the user and carries what only the desktop
// can do: message boxes, popup menus, the bell, the tray icon, the clipboard, the work
// area. The model stays the source of truth; a presenter feeds user input back as
// messages through the ordinary functions of Window.h (PostMessage, SendMessage, ...).
//
// Threads: Run() occupies the process's main thread until Stop(). The window
// notifications (WindowCreated ... WindowScrolled) are called on whichever thread
// changed the model, WITH the model lock held, so that they arrive in the order of the
// changes: an implementation records or queues them and returns; it must not block
// and must not call any function of Window.h from inside them. Every other member is
// called from any thread without the model lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Menu.h"
#include "platform/MessageBox.h"
#include "platform/Messages.h"
#include "platform/Notification.h"
#include "platform/Rect.h"
#include "platform/WindowInfo.h"

namespace platform {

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
    // The owner finished painting that part of the client area (EndPaint). Called on the
    // owner thread, so this is where a presenter may copy the pixels out of the window's
    // surface (detail::WindowSurfaceLocked; the lock is held).
    virtual void WindowPainted(Window window, const Rect& rect) = 0;
    // The window's surface content moves by (dx, dy) within the client area.
    virtual void WindowScrolled(Window window, int dx, int dy) = 0;
    // The window's menus changed (DrawMenuBar); read them with GetMenuItems.
    virtual void MenusChanged(Window window) = 0;

    // Shows a message box; answer(button) is called exactly once, on any thread, possibly
    // before this returns. The caller of MessageBox waits for it.
    virtual void ShowMessageBox(const MessageBoxRequest& request,
                                std::function<void(int)> answer) = 0;
    // Shows a popup menu at screen position (x, y); choose(command) exactly once, 0 when
    // nothing was chosen.
    virtual void ShowPopupMenu(Menu menu, Window owner, int x, int y,
                               std::function<void(std::uint32_t)> choose) = 0;

    virtual void Beep(std::uint32_t type) = 0;
    virtual bool AddTrayIcon(const NotifyIconData& data) = 0;
    virtual bool ModifyTrayIcon(const NotifyIconData& data) = 0;
    virtual bool RemoveTrayIcon(Window window, std::uint32_t id) = 0;

    // The desktop's clipboard. The platform serialises changes (OpenClipboard) and tells
    // the viewer chain; a presenter that sees the desktop's clipboard change by another
    // program calls NotifyClipboardChanged().
    virtual bool SetClipboardText(const std::string& text) = 0;
    virtual std::string GetClipboardText() = 0;
    // Removes everything from the clipboard (no text afterwards).
    virtual bool EmptyClipboard() { return SetClipboardText(std::string()); }
    // Whether the clipboard holds text (false: empty, or only data of other kinds).
    virtual bool ClipboardHasText() { return true; }

    virtual Rect ScreenRect() = 0;
    virtual Rect WorkArea() = 0;
    virtual bool IsPaletteDisplay() = 0;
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
