// Internal to the platform layer: the process-wide window model behind Window.h and
// the pieces that its source files share, each declared with the file that defines it.
// Nothing outside platform/ includes this (tests aside).
//
// Locking: one mutex (Model::mutex) guards every table here and every Queue's
// contents. It is never held while a window procedure runs; it IS held while the
// presenter's window notifications run (see Presenter.h). Each queue's condition
// variable is waited on only by its own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Presenter.h"
#include "platform/Region.h"
#include "platform/Surface.h"
#include "platform/Window.h"

namespace platform {

struct PointerInput;

namespace detail {

using Clock = std::chrono::steady_clock;

struct Queue;

// A message sent from another thread, waiting for its owner to run it.
struct SentMessage {
    Message message;
    LResult result = 0;
    bool done = false;
    std::shared_ptr<Queue> sender;
};

struct Timer {
    int intervalMs = 0;
    Clock::time_point due;
};

struct Queue {
    std::uint32_t threadId = 0;
    bool alive = true;
    std::condition_variable wake;
    std::deque<Message> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    bool quit = false;
    int quitCode = 0;
    std::set<Window> needsPaint;                                // windows with an update region
    std::map<std::pair<Window, std::uintptr_t>, Timer> timers;  // (window, id)
};

enum class ShowState { kNormal, kMinimized, kMaximized };

struct WindowRecord {
    Window handle = kNoWindow;
    Window parent = kNoWindow;
    std::vector<Window> children;  // in creation order
    std::shared_ptr<Queue> owner;
    std::string className;
    WindowProc proc;
    std::string text;
    std::uint32_t style = 0;  // WS_VISIBLE/WS_DISABLED/WS_MINIMIZE/... kept current
    ShowState state = ShowState::kNormal;
    bool restoreToMaximized = false;
    Rect normal;     // parent client (or screen) coordinates
    Rect maximized;  // where it is while maximised
    LParam userData = 0;
    ScrollBarState bars[2];
    Region update;  // the update region, client coordinates
    bool updateErase = false;
    std::uint64_t paintSerial = 0;  // counts invalidations
    bool destroying = false;
    Menu systemMenu = kNoMenu;
    std::uint32_t background = kNoBackground;
    int cursor = IDC_ARROW;
    int icon = 0;
    // The client area's pixels (GetWindowSurface). The pointer is set under the lock; the
    // pixels belong to the owner thread alone.
    std::unique_ptr<Surface> surface;
    // A child's id in its parent's WM_COMMAND, and a standard control's state (Controls.h).
    int id = 0;
    Font font = kNoFont;  // WM_GETFONT's answer; control.font is its description
    ControlState control;
};

struct MenuRecord {
    std::vector<MenuItem> items;
    Window systemMenuOf = kNoWindow;
};

struct Endpoint {
    std::string title;
    std::string path;
};

struct Model {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<Queue>> queues;  // by kernel thread id
    std::map<std::string, WindowClass> classes;              // by lower-case name
    std::map<Window, std::unique_ptr<WindowRecord>> windows;
    std::map<Window, Endpoint> endpoints;
    std::map<Menu, MenuRecord> menus;
    std::map<std::string, MessageId> registered;  // by lower-case name
    std::map<MessageId, std::string> registeredNames;
    Window nextHandle = 1;
    Menu nextMenu = 1;
    MessageId nextRegistered = kFirstRegisteredMessage;
    Window focus = kNoWindow;
    Window foreground = kNoWindow;
    Window capture = kNoWindow;  // the window that receives all pointer input
    // The pointer's last known screen position (GetCursorPos), from pointer reports and
    // tray clicks.
    bool cursorKnown = false;
    int cursorX = 0;
    int cursorY = 0;
    // The clipboard-viewer chain: its head, and each member's next viewer as joining and
    // leaving told it (kept to take out a viewer destroyed without leaving).
    Window clipboardViewer = kNoWindow;
    std::map<Window, Window> clipboardNext;
    // The presenter's frame metrics as last read (RefreshMetrics): the client area of
    // every window depends on them, and the presenter may not be asked under this lock.
    DesktopMetrics metrics;
};

Model& TheModel();

// The calling thread's queue, created on first use (takes the model lock).
std::shared_ptr<Queue> CurrentQueue();

std::string Lower(const std::string& text);
Rect Offset(const Rect& r, int dx, int dy);

// ----- Under the model lock -----
// The model's records (WindowModel.cpp).
WindowRecord* FindRecord(Model& model, Window window);
WindowInfo MakeInfo(const Model& model, const WindowRecord& record);
void NotifyChanged(const Model& model, const WindowRecord& record);
// The kind of control a window of the class is (kNone for other classes) (Controls.cpp).
ControlKind ControlKindOfClass(const std::string& className);
// Takes a window's record out of the model: its pending paint and timers, its place among
// its parent's children, its system menu, the focus and the foreground, and tells the
// presenter (WindowClass.cpp). Nothing is sent; the window's children are not touched.
void RemoveWindowLocked(Model& model, Window window);

// Geometry (WindowGeometry.cpp).
Rect CurrentRect(const WindowRecord& record);
Rect ClientArea(const WindowRecord& record);  // window coordinates
// The window and all its ancestors are shown.
bool IsVisibleLocked(const Model& model, const WindowRecord& record);
// The client area's origin in screen coordinates.
void ClientOriginScreen(const Model& model, const WindowRecord& record, int& x, int& y);
// The part of the client area (client coordinates) not hidden by the window's own or an
// ancestor's visibility or by an ancestor's client edges.
Rect VisibleClient(const Model& model, const WindowRecord& record);

// The top-level window that window lies in (itself for a top-level window; kNoWindow for
// no window), and whether window is ancestor or lies inside it (Focus.cpp).
Window TopLevelOf(const Model& model, Window window);
bool IsSelfOrDescendant(const Model& model, Window window, Window ancestor);

// Painting (Paint.cpp).
void InvalidateLocked(Model& model, WindowRecord& record, const Rect* rect, bool erase);
void ValidateLocked(WindowRecord& record);

// Destroys the system menu of a window that goes away (Menu.cpp).
void ForgetWindowMenus(Model& model, WindowRecord& record);
// Takes a window out of the viewer chain's records. Answers the head that must hear
// WM_CHANGECBCHAIN (kNoWindow when none must), with next set to the window's next viewer
// (Clipboard.cpp).
Window LeaveClipboardChainLocked(Model& model, Window window, Window& next);

// ----- Without the model lock -----
// Runs the window's procedure on the calling thread (0 for a window that is gone)
// (WindowClass.cpp).
LResult CallWindowProcedure(Window window, MessageId message, WParam wParam, LParam lParam);
// Applies mutate to the window under the lock, tells the presenter, invalidates what
// must be painted again, and then (without the lock) sends WM_SHOWWINDOW, WM_MOVE and
// WM_SIZE for what changed. False when the window does not exist (WindowGeometry.cpp).
bool ChangeGeometry(Window window, const std::function<void(Model&, WindowRecord&)>& mutate,
                    bool repaint = true);
// CreateWindow with the child id its parent's WM_COMMAND carries, set before WM_CREATE
// (WindowClass.cpp).
Window CreateWindowWithId(const std::string& className, const std::string& text,
                          std::uint32_t style, int x, int y, int width, int height, Window parent,
                          int id, LParam createParam);
// Registers the standard controls' classes and the dialog class once per process
// (Controls.cpp).
void EnsureStandardClasses();
// What the user did to a control, applied on the input thread: an edit's new text
// filtered as its style says, or a button's click (an auto check box toggles). True when
// the parent must hear of it, with the control's id and parent (Controls.cpp).
bool ApplyUserEdit(Window control, const std::string& text, int& id, Window& parent);
bool ApplyUserClick(Window control, int& id, Window& parent);
// Reads the presenter's metrics into Model::metrics (WindowGeometry.cpp).
void RefreshMetrics();
// Focus and activation (Focus.cpp). MoveFocus moves the focus and tells both windows.
void MoveFocus(Window newFocus);
// A top-level window that is hidden, minimised or destroyed stops being the foreground
// window; the window with the focus inside it loses the focus.
void Deactivate(Window top);
// A window about to be destroyed gives up what it holds: as a top-level window the
// foreground (Deactivate), otherwise the focus when it lies inside it.
void ReleaseFocusOf(Window window, bool topLevel);
// Waits, handling the calling thread's messages, until done() (checked under the model
// lock) is true. Used while a message box or popup menu is up (MessageQueue.cpp).
void ModalWait(const std::shared_ptr<Queue>& queue, const std::function<bool()>& done);
// Asks the presenter for something it answers exactly once, on any thread: ask(reply)
// passes reply on, and this waits for the answer as ModalWait does.
template <typename T, typename Ask>
T WaitForAnswer(Ask ask) {
    std::shared_ptr<Queue> queue = CurrentQueue();
    struct Answer {
        bool done = false;
        T value{};
    };
    auto answer = std::make_shared<Answer>();
    ask([answer, queue](T value) {
        Model& model = TheModel();
        std::lock_guard<std::mutex> lock(model.mutex);
        answer->value = value;
        answer->done = true;
        queue->wake.notify_all();
    });
    ModalWait(queue, [&answer] { return answer->done; });
    return answer->value;
}
// Pointer routing (Capture.cpp): the message a presenter's pointer report for window
// becomes (the capturing window's when one holds the capture, the position converted to
// its client area). False when there is no window to receive it. The pointer's screen
// position is noted for GetCursorPos as well.
bool RoutePointer(Window window, const PointerInput& pointer, Message& routed);
// Notes the pointer's screen position for GetCursorPos (takes the model lock).
void NoteCursorPos(int screenX, int screenY);
// Sends one datagram for a message posted to an agent endpoint (AgentEndpoint.cpp).
bool PostToEndpoint(const std::string& path, const std::string& name, WParam wParam, LParam lParam);

}  // namespace detail
}  // namespace platform
