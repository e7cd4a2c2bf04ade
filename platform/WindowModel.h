// Internal to the platform layer: the process-wide window model behind Window.h and
// the pieces that its source files share. Nothing outside platform/ includes this.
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
#include "platform/Surface.h"
#include "platform/Window.h"

namespace platform {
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
    Rect update;  // bounding rectangle of the update region, client coordinates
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
    // The clipboard-viewer chain: its head, and each member's next viewer as joining and
    // leaving told it (kept to take out a viewer destroyed without leaving).
    Window clipboardViewer = kNoWindow;
    std::map<Window, Window> clipboardNext;
};

Model& TheModel();

// The calling thread's queue, created on first use (takes the model lock).
std::shared_ptr<Queue> CurrentQueue();

std::string Lower(const std::string& text);
Rect Intersect(const Rect& a, const Rect& b);  // empty rectangles become {}
Rect Union(const Rect& a, const Rect& b);      // an empty side is ignored

// ----- Under the model lock -----
WindowRecord* FindRecord(Model& model, Window window);
WindowInfo MakeInfo(const Model& model, const WindowRecord& record);
void NotifyChanged(const Model& model, const WindowRecord& record);
Rect CurrentRect(const WindowRecord& record);
Rect ClientArea(const WindowRecord& record);  // window coordinates
// The part of the client area (client coordinates) not hidden by the window's own or an
// ancestor's visibility or by an ancestor's client edges.
Rect VisibleClient(const Model& model, const WindowRecord& record);
void InvalidateLocked(Model& model, WindowRecord& record, const Rect* rect, bool erase);
void ValidateLocked(WindowRecord& record);
// Destroys the system menu of a window that goes away.
void ForgetWindowMenus(Model& model, WindowRecord& record);
// Takes a window out of the viewer chain's records. Answers the head that must hear
// WM_CHANGECBCHAIN (kNoWindow when none must), with next set to the window's next viewer.
Window LeaveClipboardChainLocked(Model& model, Window window, Window& next);
// The window's surface for a presenter inside WindowPainted (nullptr: none yet).
const Surface* WindowSurfaceLocked(Model& model, Window window);

// ----- Without the model lock -----
// Runs the window's procedure on the calling thread (0 for a window that is gone).
LResult CallWindowProcedure(Window window, MessageId message, WParam wParam, LParam lParam);
// Waits, handling the calling thread's messages, until done() (checked under the model
// lock) is true. Used while a message box or popup menu is up.
void ModalWait(const std::shared_ptr<Queue>& queue, const std::function<bool()>& done);
// Sends one datagram for a message posted to an agent endpoint.
bool PostToEndpoint(const std::string& path, const std::string& name, WParam wParam, LParam lParam);

}  // namespace detail
}  // namespace platform
