// Driving the Qt presenter from tests and benchmarks without including Qt: running its
// event loop for a while, reading what the widgets show, and acting as the user (or as
// another program) would.
//
// Threads: Qt's thread only (the thread that made the presenter), while no Run() is
// under way; RunOnQtThread, ExitEventLoop and the Queue* functions from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Presenter.h"

namespace platform::qt::testing {

// Runs fn on Qt's thread and waits for it (for a test whose own thread is not Qt's).
void RunOnQtThread(const std::function<void()>& fn);

// Handles what is queued for Qt's thread, then goes on for milliseconds more.
void ProcessEvents(int milliseconds = 0);
// Runs Qt's event loop, sleeping while there is nothing to do, until ExitEventLoop (for a
// benchmark whose program runs on a second thread while Qt's thread waits for events,
// as in the program itself). ExitEventLoop may be called from any thread, before or
// during the run; an early call ends the next run at once.
void RunEventLoop();
void ExitEventLoop();
// Repeats ProcessEvents until done() or until timeoutMs have passed; done()'s last answer.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000);

// What the window's widget shows of its client area, grabbed as it is drawn on screen
// (0x00RRGGBB, rows packed); false when the window has no widget.
struct Grab {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};
bool GrabClient(Window window, Grab& grab);
// The same area read back from the display itself (under X: from the X server).
bool GrabClientFromScreen(Window window, Grab& grab);
bool HasWidget(Window window);
// The window's top level is the desktop's active window.
bool IsActive(Window window);
bool WidgetVisible(Window window);
// The title the desktop is given for a top-level window (UTF-8).
std::string ShownTitle(Window window);

// The window manager acting on a top-level window: placing its client area (screen
// coordinates), minimising, restoring, closing (the close box).
void WindowManagerPlaces(Window window, int x, int y, int width, int height);
void WindowManagerMinimises(Window window);
void WindowManagerRestores(Window window);
void WindowManagerCloses(Window window);
// The window's standard scroll bar as shown: whether visible, its range and position.
struct ShownScrollBar {
    bool visible = false;
    int minimum = 0;
    int maximum = 0;
    int page = 0;
    int value = 0;
};
ShownScrollBar ScrollBarOf(Window window, bool vertical);
// The user pages down on the bar, or drags its thumb to position and lets go.
void PageScrollBar(Window window, bool vertical);
void DragScrollBar(Window window, bool vertical, int position);

// Clicks the button of the open message box that answers button (IDOK, IDYES, ...);
// false when no box is open or it has no such button.
bool ClickMessageBoxButton(int button);
// The open message box's default button (IDOK, ...), 0 when none is open.
int MessageBoxDefaultButton();
// The open message box's caption and text (UTF-8), empty when none is open.
std::string MessageBoxText();

// The desktop delivering input to window's widget: a real mouse move to (x, y) in the
// client area, or a key press or release (X key code, keysym and the text it typed).
// Callable from any thread: the event is queued to Qt's thread and sent to the widget
// when Qt's thread gets to it, as a desktop event is. The Qt key code follows from a
// printable Latin-1 keysym; others go as unknown keys (the keysym still travels).
void QueuePointerMove(Window window, int x, int y);
void QueueKey(Window window, bool down, std::uint32_t keycode, std::uint32_t keysym,
              const std::string& text);

// F8 pressed (and released) in window's widget, as the user's keyboard would.
void PressF8(Window window);
bool SystemMenuOpen();
// The texts of the open system menu's items, "-" for a separator, with "[x]" after a
// checked one and "(gray)" after a disabled one.
std::vector<std::string> SystemMenuItems();
// Chooses the open system menu's item with this command; false when there is none.
bool ChooseSystemMenuItem(std::uint32_t command);
// The popup menu now open (not the system menu): choose an item, or close it.
bool ChoosePopupMenuItem(std::uint32_t command);
bool ClosePopupMenu();

// ----- Standard controls and dialogs -----
// What a control's widget shows (exists: false when the window has no control widget).
struct ShownControl {
    bool exists = false;
    std::string widget;     // "label", "button", "checkbox", "edit", "multiline", "progress"
    std::string text;       // UTF-8
    bool password = false;  // an edit's text is masked
    bool readOnly = false;
    bool enabled = false;
    bool visible = false;
    bool isDefault = false;  // a push button shown as the default one
    bool checked = false;
    int minimum = 0;  // a progress bar's range and value
    int maximum = 0;
    int value = 0;
    bool atEnd = false;    // a multi-line edit shows its last line
    bool scrolls = false;  // ... and has more lines than it shows
    bool focused = false;  // has its top level's keyboard focus
    std::string fontFamily;
    int fontPixelSize = 0;
    int fontWeight = 0;
};
ShownControl ControlOf(Window control);
// Types text (UTF-8) into the control's widget key by key, as the keyboard would: the
// edit's own rules (digits only, length limit) apply; '\b' is the Backspace key. False
// without a control widget.
bool TypeInto(Window control, const std::string& utf8);
// Clicks the middle of the control's widget with the left button.
bool ClickControl(Window control);
// Presses and releases a key in the widget that has the keyboard in window's top level
// (window's own widget when none has).
enum class Key { kReturn, kEscape, kTab, kBacktab, kBackspace, kSpace };
bool PressKey(Window window, Key key);
// The model window whose widget has the keyboard in window's top level (kNoWindow: none).
Window FocusedIn(Window window);
// A dialog's top level as the desktop shows it.
struct ShownDialog {
    bool visible = false;
    bool modal = false;      // blocks its owner's window
    bool fixedSize = false;  // the frame does not size
    bool maximiseBox = false;
    Window owner = kNoWindow;  // the window it is shown above
};
ShownDialog DialogOf(Window dialog);
// The desktop's font for a description: family, pixel size, weight.
struct MappedFont {
    std::string family;
    int pixelSize = 0;
    int weight = 0;
    int lineHeight = 0;  // the font's cell height
};
MappedFont MapFont(const FontSpec& spec);
// Whether the desktop has a font family.
bool FontInstalled(const std::string& family);

// The desktop's clipboard as another program sets and reads it (UTF-8).
void SetDesktopClipboard(const std::string& utf8);
std::string DesktopClipboard();

// The tray icons shown; activates one as the user's click would.
enum class TrayClick { kLeft, kRight, kDouble };
int TrayIconCount();
bool ClickTrayIcon(int index, TrayClick click);
std::string TrayToolTip(int index);

}  // namespace platform::qt::testing
