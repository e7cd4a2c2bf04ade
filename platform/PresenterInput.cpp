// The input thread: what presenters report is queued here and applied in order through
// the ordinary window functions, so that no desktop thread ever runs a window procedure
// or waits for the GUI thread.
//
// Locking: the queue has its own mutex, never held while a report is applied; it may be
// taken inside the model lock (never the other way round). The reports themselves take
// the model lock only through the functions they call.
#include "platform/PresenterInput.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Debug.h"
#include "platform/Keyboard.h"
#include "platform/Paint.h"
#include "platform/Window.h"
#include "platform/WindowModel.h"

namespace platform {

namespace {

struct InputQueue {
    std::mutex mutex;
    std::condition_variable work;  // the input thread waits for reports
    std::deque<std::function<void()>> reports;
    std::uint64_t posted = 0;
    std::uint64_t done = 0;
    bool started = false;
    bool stopping = false;
    std::thread thread;
    std::thread::id threadId;
    // The queues of threads inside FlushPresenterInput, woken as reports are applied.
    std::vector<std::shared_ptr<detail::Queue>> flushers;
};

// Never destroyed: a presenter's thread may post while the process ends.
InputQueue& Input() {
    static InputQueue* queue = new InputQueue;
    return *queue;
}

void Apply(const std::function<void()>& report) {
    try {
        report();
    } catch (const std::exception& e) {
        OutputDebugString(std::string("presenter input failed: ") + e.what());
    } catch (...) {
        OutputDebugString("presenter input failed: an exception of unknown type");
    }
}

// Flushing threads wait in the model's way (ModalWait), so they are woken under the
// model lock, as their queue's condition variable wants.
void WakeFlushers(const std::vector<std::shared_ptr<detail::Queue>>& flushers) {
    if (flushers.empty()) {
        return;
    }
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    for (const auto& queue : flushers) {
        queue->wake.notify_all();
    }
}

void RunInputThread(InputQueue& q) {
    for (;;) {
        std::function<void()> report;
        {
            std::unique_lock<std::mutex> lock(q.mutex);
            q.work.wait(lock, [&q] { return !q.reports.empty() || q.stopping; });
            if (q.reports.empty()) {
                return;
            }
            report = std::move(q.reports.front());
            q.reports.pop_front();
        }
        Apply(report);
        std::vector<std::shared_ptr<detail::Queue>> flushers;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            ++q.done;
            flushers = q.flushers;
        }
        WakeFlushers(flushers);
    }
}

void Post(std::function<void()> report) {
    InputQueue& q = Input();
    std::lock_guard<std::mutex> lock(q.mutex);
    if (q.stopping) {
        return;
    }
    if (!q.started) {
        try {
            q.thread = std::thread(RunInputThread, std::ref(q));
        } catch (const std::exception&) {
            return;  // no thread to apply it: the report is lost, the desktop goes on
        }
        q.threadId = q.thread.get_id();
        q.started = true;
    }
    q.reports.push_back(std::move(report));
    ++q.posted;
    q.work.notify_one();
}

// ----- Applying the reports (on the input thread) -----

Window TopLevel(Window window) {
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return detail::TopLevelOf(model, window);
}

// The window with the focus when it lies inside window's top level, else window.
Window FocusIn(Window window) {
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    const Window top = detail::TopLevelOf(model, window);
    if (model.focus != kNoWindow && top != kNoWindow &&
        detail::IsSelfOrDescendant(model, model.focus, top)) {
        return model.focus;
    }
    return window;
}

// The largest size the screens can hold: the bounding box of every work area.
Rect ScreensBounds(const DesktopMetrics& m) {
    Rect all = m.workArea;
    for (const DesktopMetrics::Screen& s : m.others) {
        all = Union(all, s.workArea);
    }
    return all;
}

int ClampExtent(int value, int most) {
    return std::max(0, std::min(value, std::max(most, 0)));
}

// A top-level window in its normal state, whose rectangle follows the desktop's. The
// rectangle of a minimised or maximised one is the desktop's business: its normal
// rectangle stays for the restore.
bool NormalTopLevel(Window window, Window& top, Rect& rect) {
    top = TopLevel(window);
    return top != kNoWindow && !IsIconic(top) && !IsZoomed(top) && GetWindowRect(top, rect);
}

void ApplyMoved(Window window, int x, int y) {
    Window top;
    Rect r;
    if (NormalTopLevel(window, top, r)) {
        MoveWindow(top, x, y, r.Width(), r.Height());
    }
}

void ApplyResized(Window window, int width, int height) {
    Window top;
    Rect r;
    if (!NormalTopLevel(window, top, r)) {
        return;
    }
    const Rect bounds = ScreensBounds(CurrentPresenterShared()->Metrics());
    MoveWindow(top, r.left, r.top, ClampExtent(width, bounds.Width()),
               ClampExtent(height, bounds.Height()));
}

// The window manager's minimise, maximise and restore reach the frame's procedure as the
// system command its box would send, so that a program acting on them (a viewer that
// stops asking for updates while minimised) sees them; the default handling then changes
// the show state. Sent, not posted: the next report must see the state this one left.
void ApplySystemCommand(Window window, WParam command) {
    const Window top = TopLevel(window);
    if (top == kNoWindow) {
        return;
    }
    const bool iconic = IsIconic(top);
    const bool zoomed = IsZoomed(top);
    if ((command == SC_MINIMIZE && iconic) || (command == SC_MAXIMIZE && zoomed) ||
        (command == SC_RESTORE && !iconic && !zoomed)) {
        return;  // already so; SW_RESTORE would also show a hidden window
    }
    SendMessage(top, WM_SYSCOMMAND, command, 0);
}

void ApplyDeactivated(Window window) {
    const Window top = TopLevel(window);
    if (top != kNoWindow && GetForegroundWindow() == top) {
        detail::Deactivate(top);
    }
}

// The parent hears of what the user did as the desktop's other input arrives: posted,
// in order with it.
void TellParent(Window control, Window parent, int id, int code) {
    PostMessage(parent, WM_COMMAND, MakeWParam(id, code), static_cast<LParam>(control));
}

// Top-level windows that the new screens cannot hold shrink to them; maximised ones
// take the new work area.
void ApplyScreenChanged() {
    detail::RefreshMetrics();
    const DesktopMetrics metrics = CurrentPresenterShared()->Metrics();
    const Rect bounds = ScreensBounds(metrics);
    std::vector<Window> tops;
    {
        detail::Model& model = detail::TheModel();
        std::lock_guard<std::mutex> lock(model.mutex);
        for (const auto& entry : model.windows) {
            if (entry.second->parent == kNoWindow) {
                tops.push_back(entry.first);
            }
        }
    }
    for (Window top : tops) {
        Rect r;
        if (!IsWindowVisible(top) || !GetWindowRect(top, r)) {
            continue;
        }
        if (IsZoomed(top)) {
            ShowWindow(top, SW_SHOWMAXIMIZED);
        } else if (!IsIconic(top) && (r.Width() > bounds.Width() || r.Height() > bounds.Height())) {
            MoveWindow(top, r.left, r.top, ClampExtent(r.Width(), bounds.Width()),
                       ClampExtent(r.Height(), bounds.Height()));
        }
    }
}

}  // namespace

namespace input {

void WindowMoved(Window window, int x, int y) {
    Post([=] { ApplyMoved(window, x, y); });
}

void WindowResized(Window window, int width, int height) {
    Post([=] { ApplyResized(window, width, height); });
}

void WindowMinimised(Window window) {
    Post([=] { ApplySystemCommand(window, SC_MINIMIZE); });
}

void WindowMaximised(Window window) {
    Post([=] { ApplySystemCommand(window, SC_MAXIMIZE); });
}

void WindowRestored(Window window) {
    Post([=] { ApplySystemCommand(window, SC_RESTORE); });
}

void WindowActivated(Window window) {
    Post([=] {
        // A report that the desktop activated a window its dialog has since disabled
        // comes too late: the dialog keeps the activation.
        if (IsWindowEnabled(window)) {
            SetForegroundWindow(window);
        }
    });
}

void WindowDeactivated(Window window) {
    Post([=] { ApplyDeactivated(window); });
}

void CloseRequested(Window window) {
    Post([=] { PostMessage(TopLevel(window), WM_SYSCOMMAND, SC_CLOSE, 0); });
}

void SystemCommand(Window window, std::uint32_t command) {
    Post([=] { PostMessage(window, WM_SYSCOMMAND, command, 0); });
}

void Key(Window window, const KeyInput& key) {
    Post([=] { PostKeyMessage(FocusIn(window), key); });
}

void Pointer(Window window, const PointerInput& pointer) {
    Post([=] {
        Message routed;
        if (detail::RoutePointer(window, pointer, routed)) {
            PostMessage(routed.window, routed.message, routed.wParam, routed.lParam);
        }
    });
}

void Wheel(Window window, int delta, int screenX, int screenY, WParam keyFlags) {
    // Both travel as signed 16-bit values: pinned, never wrapped round.
    auto pin = [](int v) { return std::clamp(v, INT16_MIN, INT16_MAX); };
    Post([=] {
        PostMessage(FocusIn(window), WM_MOUSEWHEEL,
                    MakeWParam(static_cast<int>(keyFlags & 0xFFFF), pin(delta)),
                    MakeLParam(pin(screenX), pin(screenY)));
    });
}

void CursorOver(Window window) {
    Post([=] {
        SendMessage(window, WM_SETCURSOR, static_cast<WParam>(window),
                    MakeLParam(HTCLIENT, WM_MOUSEMOVE));
    });
}

void Scrolled(Window window, bool vertical, int code, int position) {
    Post([=] {
        PostMessage(window, vertical ? WM_VSCROLL : WM_HSCROLL, MakeWParam(code, position), 0);
    });
}

void ControlEdited(Window control, const std::string& text) {
    Post([=] {
        int id = 0;
        Window parent = kNoWindow;
        if (detail::ApplyUserEdit(control, text, id, parent)) {
            TellParent(control, parent, id, EN_CHANGE);
        }
    });
}

void ControlClicked(Window control) {
    Post([=] {
        int id = 0;
        Window parent = kNoWindow;
        if (detail::ApplyUserClick(control, id, parent)) {
            TellParent(control, parent, id, BN_CLICKED);
        }
    });
}

void FocusTaken(Window window) {
    Post([=] { SetFocus(window); });
}

void TrayClicked(Window window, std::uint32_t id, MessageId mouseMessage,
                 std::optional<ScreenPoint> at) {
    Post([=] {
        // Noted before the callback is posted, so its handler already sees it.
        if (at) {
            detail::NoteCursorPos(at->x, at->y);
        }
        const MessageId callback = detail::TrayCallbackMessage(window, id);
        if (callback != 0) {
            PostMessage(window, callback, id, static_cast<LParam>(mouseMessage));
        }
    });
}

void ClipboardChanged() {
    Post([] { NotifyClipboardChanged(); });
}

void ScreenChanged() {
    Post([] { ApplyScreenChanged(); });
}

void WindowExposed(Window window) {
    Post([=] { RepaintForPresenter(window); });
}

}  // namespace input

void FlushPresenterInput() {
    InputQueue& q = Input();
    std::uint64_t target;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        if (!q.started || std::this_thread::get_id() == q.threadId) {
            return;  // nothing posted yet, or a report waiting for itself
        }
        target = q.posted;
    }
    // The reports may send to this thread's windows: its messages are handled meanwhile,
    // as while a message box is up.
    std::shared_ptr<detail::Queue> self = detail::CurrentQueue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.flushers.push_back(self);
    }
    detail::ModalWait(self, [&q, target] {
        std::lock_guard<std::mutex> lock(q.mutex);
        return q.done >= target;
    });
    std::lock_guard<std::mutex> lock(q.mutex);
    q.flushers.erase(std::find(q.flushers.begin(), q.flushers.end(), self));
}

void StopPresenterInput() {
    InputQueue& q = Input();
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.stopping = true;
        if (std::this_thread::get_id() != q.threadId) {
            thread = std::move(q.thread);
        }
    }
    q.work.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

}  // namespace platform
