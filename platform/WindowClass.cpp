// Window classes and windows: registering classes, creating and destroying windows (and
// taking a window's record out of the model), the default procedure and running a
// window's procedure, and the simple properties.
#include "platform/WindowClass.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Time.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {

namespace {

// A new window's record as its class and the caller give it; not yet placed.
std::unique_ptr<WindowRecord> NewRecord(const WindowClass& cls, const std::string& text,
                                        std::uint32_t style, Window parent,
                                        const std::shared_ptr<Queue>& owner) {
    // Each window keeps its own copy of the class's procedure, background, cursor and icon, so
    // SetWindowProc on one window leaves the class and its other windows unchanged.
    auto rec = std::make_unique<WindowRecord>();
    rec->parent = parent;
    rec->owner = owner;
    rec->className = cls.name;
    rec->proc = cls.proc;
    rec->background = cls.background;
    rec->cursor = cls.cursor;
    rec->icon = cls.icon;
    rec->text = text;
    // Shown (and minimised/maximised) only after WM_CREATE, as the program expects.
    rec->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    // Only the visible, minimised and maximised bits are stripped above; WS_HSCROLL and WS_VSCROLL
    // stay in the style and also decide here whether each bar starts visible.
    rec->bars[SB_HORZ].visible = (style & WS_HSCROLL) != 0;
    rec->bars[SB_VERT].visible = (style & WS_VSCROLL) != 0;
    rec->control.kind = ControlKindOfClass(cls.name);
    rec->control.font = DefaultGuiFont();
    return rec;
}

// The new window's normal rectangle; CW_USEDEFAULT picks position or size.
Rect InitialRect(bool topLevel, const Rect& work, int x, int y, int width, int height) {
    // CW_USEDEFAULT in x also replaces y, and in width also replaces height, whatever those
    // arguments hold; child windows get 0. For a work area of {0,0,1600,900}, a top-level window
    // gets x = y = 26 and a 1200 by 675 size, so {26,26,1226,701}.
    if (x == CW_USEDEFAULT) {
        // A little inside the work area, where a new window usually opens.
        constexpr int kDefaultOffset = 26;
        x = topLevel ? work.left + kDefaultOffset : 0;
        y = topLevel ? work.top + kDefaultOffset : 0;
    }
    if (width == CW_USEDEFAULT) {
        width = topLevel ? work.Width() * 3 / 4 : 0;
        height = topLevel ? work.Height() * 3 / 4 : 0;
    }
    // Negative sizes clamp to zero, so the rectangle is never inverted: width -5 at x 10 gives
    // left and right both 10.
    width = std::max(width, 0);
    height = std::max(height, 0);
    return Rect{x, y, x + width, y + height};
}

// Destroys a window already marked as going, its children first (see DestroyWindow).
void DestroyTree(Window window);

// Marks each child as going and destroys it with its own children.
void DestroyChildren(Window window) {
    Model& model = TheModel();
    // The list is copied under the lock and the lock is released before any child is destroyed,
    // because destroying sends messages and each child erases itself from this list in
    // RemoveWindowLocked.
    std::vector<Window> children;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (WindowRecord* rec = FindRecord(model, window)) {
            children = rec->children;
        }
    }
    for (Window child : children) {
        // The destroying flag is checked and set under the lock, so a child already being
        // destroyed is skipped rather than torn down twice.
        bool go = false;
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            WindowRecord* rec = FindRecord(model, child);
            if (rec != nullptr && !rec->destroying) {
                rec->destroying = true;
                go = true;
            }
        }
        if (go) {
            DestroyTree(child);
        }
    }
}

// A viewer that did not leave the clipboard chain leaves it now, so the chain stays whole.
void LeaveViewerChain(Window window) {
    Model& model = TheModel();
    // LeaveClipboardChainLocked answers the chain's head and fills next with the leaving window's
    // successor; the head is told only after the lock is released, since SendMessage runs a
    // procedure.
    Window head;
    Window next = kNoWindow;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        head = LeaveClipboardChainLocked(model, window, next);
    }
    if (head != kNoWindow) {
        SendMessage(head, WM_CHANGECBCHAIN, static_cast<WParam>(window), static_cast<LParam>(next));
    }
}

// The order matters: focus is released first, WM_DESTROY comes while children still exist, and
// WM_NCDESTROY comes only after the children are gone and the viewer chain is left; the record is
// removed last, so both messages still reach the procedure.
void DestroyTree(Window window) {
    Model& model = TheModel();
    bool topLevel;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return;
        }
        topLevel = rec->parent == kNoWindow;
    }
    ReleaseFocusOf(window, topLevel);
    // The window hears of its end while its children are still there to be used.
    SendMessage(window, WM_DESTROY, 0, 0);
    DestroyChildren(window);
    LeaveViewerChain(window);
    SendMessage(window, WM_NCDESTROY, 0, 0);

    // The lock is held to the end, as RemoveWindowLocked requires the model lock.
    std::lock_guard<std::mutex> lock(model.mutex);
    RemoveWindowLocked(model, window);
}

}  // namespace

// The caller holds the model lock. Pending paint and every timer of this window are dropped from
// its owning queue, the handle leaves its parent's children, and focus, capture and foreground
// that point to it are cleared before the record goes.
void RemoveWindowLocked(Model& model, Window window) {
    auto it = model.windows.find(window);
    if (it == model.windows.end()) {
        return;
    }
    WindowRecord& rec = *it->second;
    if (rec.owner) {
        rec.owner->needsPaint.erase(window);
        auto& timers = rec.owner->timers;
        for (auto t = timers.begin(); t != timers.end();) {
            // Timers are keyed by a pair whose first element is the window; erase answers the
            // following element, so the loop never steps over an entry.
            t = t->first.first == window ? timers.erase(t) : std::next(t);
        }
    }
    if (WindowRecord* parent = FindRecord(model, rec.parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    ForgetWindowMenus(model, rec);
    if (model.focus == window) {
        model.focus = kNoWindow;
    }
    if (model.capture == window) {
        model.capture = kNoWindow;
    }
    // Presenter calls here run with the model lock held; the foreground is cleared before the
    // presenter hears of the destruction.
    std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    if (model.foreground == window) {
        model.foreground = kNoWindow;
        presenter->WindowActivated(kNoWindow);
    }
    presenter->WindowDestroyed(window);
    // Erasing comes last because rec refers to the record that this entry owns.
    model.windows.erase(it);
}

// The procedure is copied under the lock and called without it, so it can call back into the
// model, and a SetWindowProc during the call affects only later messages. A window not in the
// model answers 0; one with no procedure gets DefWindowProc.
LResult CallWindowProcedure(Window window, MessageId message, WParam wParam, LParam lParam) {
    WindowProc proc;
    {
        Model& model = TheModel();
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return 0;
        }
        proc = rec->proc;
    }
    if (!proc) {
        return DefWindowProc(window, message, wParam, lParam);
    }
    return proc(window, message, wParam, lParam);
}

}  // namespace detail

using namespace detail;

// ----- Classes ----------------------------------------------------------------------

bool RegisterClass(const WindowClass& windowClass) {
    // An empty name is refused.
    if (windowClass.name.empty()) {
        return false;
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    // Names are stored lowercased, so lookups ignore case; emplace never overwrites, so
    // registering a name a second time answers false and keeps the first class.
    return model.classes.emplace(Lower(windowClass.name), windowClass).second;
}

bool RegisterClass(const std::string& className, WindowProc proc) {
    WindowClass wc;
    wc.name = className;
    wc.proc = std::move(proc);
    return RegisterClass(wc);
}

bool IsClassRegistered(const std::string& className) {
    // Standard classes are ensured first, so their names count as registered even before any
    // window is created.
    EnsureStandardClasses();
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.classes.count(Lower(className)) > 0;
}

// ----- Creation and destruction -----------------------------------------------------------

Window CreateWindow(const std::string& className, const std::string& text, std::uint32_t style,
                    int x, int y, int width, int height, Window parent, LParam createParam) {
    return CreateWindowWithId(className, text, style, x, y, width, height, parent, 0, createParam);
}

Window detail::CreateWindowWithId(const std::string& className, const std::string& text,
                                  std::uint32_t style, int x, int y, int width, int height,
                                  Window parent, int id, LParam createParam) {
    // The class and parent are checked, the handle assigned and the record stored in one locked
    // step; a missing class, or a parent that is missing or being destroyed, answers kNoWindow.
    EnsureStandardClasses();
    const Rect work = CurrentPresenterShared()->Metrics().workArea;
    std::shared_ptr<Queue> self = CurrentQueue();
    Model& model = TheModel();
    Window handle;
    LParam sizeParam;
    LParam moveParam;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        auto cls = model.classes.find(Lower(className));
        if (cls == model.classes.end()) {
            return kNoWindow;
        }
        WindowRecord* parentRec = nullptr;
        if (parent != kNoWindow) {
            parentRec = FindRecord(model, parent);
            if (parentRec == nullptr || parentRec->destroying) {
                return kNoWindow;
            }
        }
        auto rec = NewRecord(cls->second, text, style, parent, self);
        handle = model.nextHandle++;
        rec->handle = handle;
        // Only child windows keep their id; top-level windows always get 0.
        rec->id = parent != kNoWindow ? id : 0;
        rec->normal = InitialRect(parent == kNoWindow, work, x, y, width, height);
        Rect client = ClientArea(*rec);
        sizeParam = MakeLParam(client.Width(), client.Height());
        // WM_MOVE carries the client area's origin: the normal rectangle's corner moved by the
        // client rectangle's left and top.
        moveParam = MakeLParam(rec->normal.left + client.left, rec->normal.top + client.top);
        if (parentRec != nullptr) {
            parentRec->children.push_back(handle);
        }
        // The reference is taken before the unique_ptr moves into the map; the record itself does
        // not move, so the reference stays valid.
        WindowRecord& stored = *rec;
        model.windows.emplace(handle, std::move(rec));
        CurrentPresenterShared()->WindowCreated(MakeInfo(model, stored));
    }
    // A WM_CREATE answer of -1 aborts creation: the window is destroyed with its usual messages
    // and the caller gets kNoWindow.
    if (SendMessage(handle, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(handle);
        return kNoWindow;
    }
    SendMessage(handle, WM_SIZE, SIZE_RESTORED, sizeParam);
    SendMessage(handle, WM_MOVE, 0, moveParam);
    // Visibility stripped in NewRecord is applied only now, after WM_SIZE and WM_MOVE; the
    // IsWindow check covers a procedure that destroyed its window while handling those.
    if ((style & WS_VISIBLE) && IsWindow(handle)) {
        ShowWindow(handle, SW_SHOW);
    }
    // The procedure may have destroyed the window during ShowWindow, so liveness is checked once
    // more.
    return IsWindow(handle) ? handle : kNoWindow;
}

bool DestroyWindow(Window window) {
    std::shared_ptr<Queue> self = CurrentQueue();
    Model& model = TheModel();
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        // Only the creating thread's queue may destroy a window, and only once: a second call
        // while destruction runs answers false.
        if (rec == nullptr || rec->destroying || rec->owner != self) {
            return false;
        }
        rec->destroying = true;
    }
    DestroyTree(window);
    return true;
}

// A handle may instead name an agent endpoint, which counts as alive while the file at its path
// exists; that file check runs after the lock is released.
bool IsWindow(Window window) {
    Model& model = TheModel();
    std::string path;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (FindRecord(model, window) != nullptr) {
            return true;
        }
        auto ep = model.endpoints.find(window);
        if (ep == model.endpoints.end()) {
            return false;
        }
        path = ep->second.path;
    }
    return FileExists(path);
}

namespace {

// WM_GETTEXT: at most size - 1 bytes and a terminating zero into the caller's buffer;
// answers the bytes copied.
LResult CopyTextOut(const std::string& text, WParam size, LParam buffer) {
    // A zero size or null buffer writes nothing and answers 0. With text "hello" and size 4, n is
    // 3, the buffer gets "hel" and a zero, and 3 is answered.
    if (size == 0 || buffer == 0) {
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    char* out = reinterpret_cast<char*>(buffer);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), out);
    out[n] = '\0';
    return static_cast<LResult>(n);
}

// WM_SETICON: the window's icon (one for both sizes); answers the previous one.
LResult SetWindowIcon(Window window, int icon) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return 0;
    }
    // The previous icon is answered; a missing window answers 0 and changes nothing.
    const int previous = rec->icon;
    rec->icon = icon;
    NotifyChanged(model, *rec);
    return previous;
}

}  // namespace

LResult DefWindowProc(Window window, MessageId message, WParam wParam, LParam lParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of wParam are ignored, so SC_CLOSE with any of them set still
            // closes; other commands are answered 0 and do nothing.
            switch (wParam & 0xFFF0) {
                case SC_CLOSE:
                    SendMessage(window, WM_CLOSE, 0, 0);
                    break;
                case SC_MINIMIZE:
                    ShowWindow(window, SW_MINIMIZE);
                    break;
                case SC_MAXIMIZE:
                    ShowWindow(window, SW_MAXIMIZE);
                    break;
                case SC_RESTORE:
                    ShowWindow(window, SW_RESTORE);
                    break;
                default:
                    break;
            }
            return 0;
        case WM_ACTIVATE:
            // Any activation other than WA_INACTIVE in the low word gives the window focus, unless
            // it is minimised.
            if (LoWord(wParam) != WA_INACTIVE && !IsIconic(window)) {
                SetFocus(window);
            }
            return 0;
        case WM_PAINT: {
            // BeginPaint and EndPaint are paired with nothing drawn between them, handling the
            // paint without drawing.
            PaintStruct ps;
            BeginPaint(window, ps);
            EndPaint(window, ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Answering 1 reports the background as erased.
            return 1;
        case WM_SETTEXT:
            // A null lParam sets empty text; the answer is 1 on success and 0 when the window is
            // missing.
            return SetWindowText(window, lParam != 0 ? reinterpret_cast<const char*>(lParam) : "")
                       ? 1
                       : 0;
        case WM_GETTEXT:
            return CopyTextOut(GetWindowText(window), wParam, lParam);
        case WM_GETTEXTLENGTH:
            return static_cast<LResult>(GetWindowText(window).size());
        case WM_SETICON:
            return SetWindowIcon(window, static_cast<int>(lParam));
        case WM_SETCURSOR:
            // Only the client-area hit test in the low word of lParam sets the class cursor and
            // answers 1; any other area answers 0.
            if (LoWord(static_cast<WParam>(lParam)) == HTCLIENT) {
                SetCursor(WindowCursor(window));
                return 1;
            }
            return 0;
        default:
            return 0;
    }
}

namespace {
// The pointer shape last asked for (SetCursor).
std::atomic<int> currentCursor{IDC_ARROW};
}  // namespace

int SetCursor(int cursor) {
    // The atomic exchange answers the previous shape without any lock.
    const int previous = currentCursor.exchange(cursor);
    CurrentPresenterShared()->ShowCursor(cursor);
    return previous;
}

int WindowCursor(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr ? rec->cursor : IDC_ARROW;
}

// ----- Simple properties -----------------------------------------------------------------

LParam GetWindowUserData(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr ? rec->userData : 0;
}

void SetWindowUserData(Window window, LParam data) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (WindowRecord* rec = FindRecord(model, window)) {
        rec->userData = data;
    }
}

std::string GetWindowText(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (WindowRecord* rec = FindRecord(model, window)) {
        return rec->text;
    }
    // A handle that names an agent endpoint answers the endpoint's title; any other unknown handle
    // answers an empty string.
    auto ep = model.endpoints.find(window);
    return ep != model.endpoints.end() ? ep->second.title : std::string();
}

bool SetWindowText(Window window, const std::string& text) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    rec->text = text;
    // For controls the serial is bumped, the selection collapses to 0,0 and the window is
    // invalidated; plain windows only notify the presenter.
    if (rec->control.kind != ControlKind::kNone) {
        // The program's own change: a presenter shows it even over what the user typed.
        ++rec->control.textSerial;
        rec->control.selStart = 0;
        rec->control.selEnd = 0;
        InvalidateLocked(model, *rec, nullptr, false);
    }
    NotifyChanged(model, *rec);
    return true;
}

std::uint32_t GetWindowStyle(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr ? rec->style : 0;
}

Window GetParent(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr ? rec->parent : kNoWindow;
}

std::uint32_t GetWindowThreadId(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr ? rec->owner->threadId : 0;
}

WindowProc SetWindowProc(Window window, WindowProc proc) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return WindowProc();
    }
    // The swap leaves the old procedure in proc to answer; the new one is read by the next
    // CallWindowProcedure.
    std::swap(rec->proc, proc);
    return proc;
}

bool GetWindowInfo(Window window, WindowInfo& info) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    // The info is built under the lock, so it is a consistent snapshot of the record.
    info = MakeInfo(model, *rec);
    return true;
}

}  // namespace platform
