// What the desktop reports about the model's windows, posted by a presenter from its own
// thread (Qt's main thread, or a test driving the headless presenter's injectors).
//
// Every function here returns at once: it queues the report and never runs a window
// procedure, never waits for the GUI thread and never takes the window model's lock
// for longer than a queue push. The platform's input thread applies the reports in the
// order they were posted, through the ordinary functions of Window.h (MoveWindow,
// ShowWindow, SetForegroundWindow, PostMessage, ...), so the desktop's thread is never
// frozen by a window procedure that is slow or waiting on it.
//
// Threads: any thread. The input thread is started on the first post and stopped by
// StopPresenterInput() (main() calls it before the presenter goes away).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Messages.h"
#include "platform/Rect.h"

namespace platform {

// One key event as the desktop saw it. message is WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN
// or WM_SYSKEYUP; keyData is the lParam of the key message (repeat count in bits 0-15,
// scan code in 16-23, extended key 24, context 29, previous state 30, transition 31).
// The native fields travel with the event so that character translation can follow
// the user's own layout (0 when unknown).
struct KeyInput {
    MessageId message = WM_KEYDOWN;
    WParam virtualKey = 0;
    LParam keyData = 0;
    std::uint32_t keysym = 0;           // the desktop's keysym for the event
    std::uint32_t nativeKeycode = 0;    // X key code
    std::uint32_t nativeModifiers = 0;  // X modifier state
    std::string text;                   // the text the desktop produced, UTF-8
};

// The pointer in the window's client coordinates. message is WM_MOUSEMOVE or a button
// message (double clicks included); keyFlags is the wParam of mouse messages (MK_*
// button and key flags). While a window holds the pointer capture (Capture.h) the
// report goes to that window, in its client coordinates.
struct PointerInput {
    MessageId message = WM_MOUSEMOVE;
    int x = 0;
    int y = 0;
    WParam keyFlags = 0;
};

namespace input {

// ----- Frame and geometry (top-level windows; screen coordinates) -----
// The window's outer rectangle (frame included) as the window manager placed it.
void WindowMoved(Window window, int x, int y);
void WindowResized(Window window, int width, int height);
void WindowMinimised(Window window);
void WindowMaximised(Window window);
void WindowRestored(Window window);
// The desktop made the window the active one, or took activation away from it.
void WindowActivated(Window window);
void WindowDeactivated(Window window);
// The user asked to close the window (close box, window manager): WM_SYSCOMMAND SC_CLOSE.
void CloseRequested(Window window);
// A command of the window's system menu chosen by the user: WM_SYSCOMMAND command.
void SystemCommand(Window window, std::uint32_t command);

// ----- Keyboard and pointer -----
// A key event for the window that has the keyboard focus inside window's top level.
void Key(Window window, const KeyInput& key);
void Pointer(Window window, const PointerInput& pointer);
// delta in wheel units (120 per notch, positive away from the user), position in
// screen coordinates, as WM_MOUSEWHEEL carries them.
void Wheel(Window window, int delta, int screenX, int screenY, WParam keyFlags);
// The cursor moved over window: the model asks the window which cursor to show
// (WM_SETCURSOR), so its handler runs.
void CursorOver(Window window);

// ----- Scroll bars and controls -----
// A scroll bar of window was moved: WM_HSCROLL or WM_VSCROLL with code (SB_*) and, for
// the thumb codes, position.
void Scrolled(Window window, bool vertical, int code, int position);
// A control's text was edited by the user (the model's text follows; the parent is told).
void ControlEdited(Window control, const std::string& text);
// A control (a push button) was clicked.
void ControlClicked(Window control);
// The user gave window the keyboard focus on the desktop (clicked into an edit): the
// model's focus follows (SetFocus).
void FocusTaken(Window window);

// ----- Desktop -----
// The pointer's screen position, where the desktop tells it.
struct ScreenPoint {
    int x = 0;
    int y = 0;
};
// The tray icon (window, id) saw mouseMessage (WM_LBUTTONUP, WM_RBUTTONUP,
// WM_LBUTTONDBLCLK): the icon's callback message is posted to window. A position given
// becomes the pointer's (GetCursorPos); without one the last known position stays.
void TrayClicked(Window window, std::uint32_t id, MessageId mouseMessage,
                 std::optional<ScreenPoint> at = std::nullopt);
// Another program changed the desktop's clipboard; the presenter has already refreshed
// the text it answers GetClipboardText with.
void ClipboardChanged();
// The screens, work areas or frame metrics changed; the presenter already answers with
// the new values.
void ScreenChanged();
// The presenter now shows window's pixels (kNoWindow: every window's), which it did not
// show before, and already answers Presenter::ShowsPixels so: the owner paints the whole
// client area (RepaintForPresenter).
void WindowExposed(Window window);

}  // namespace input

// Waits until everything posted so far has been applied (tests, and shutdown), handling
// the calling thread's messages meanwhile as a message box does, so reports that reach
// its windows are not held up by the wait.
void FlushPresenterInput();
// Applies what is queued, then ends the input thread; later posts are dropped.
void StopPresenterInput();

}  // namespace platform
