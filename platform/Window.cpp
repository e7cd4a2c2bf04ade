// Window classes and windows: creation and destruction, geometry and show state,
// focus and activation, scroll bars, update regions, and the presenter-backed bits
// (work area, bell, tray icon, clipboard).
#include "platform/Window.h"

#include <algorithm>
#include <new>

#include "platform/Surface.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {

namespace {

// Frame metrics of the model's windows (what AdjustWindowRect and the client area use).
constexpr int kCaptionHeight = 23;
constexpr int kBorder = 1;
constexpr int kFixedFrame = 3;
constexpr int kSizingFrame = 4;
// Added to the right inset for a vertical bar and to the bottom inset for a horizontal one;
// GetSystemMetrics reports the same width.
constexpr int kScrollBar = 16;
// Where minimised windows are parked, and their size, as the program's system does.
constexpr int kMinimizedPos = -32000;
// CurrentRect gives every minimised window this same rect, and ClientArea gives such a window an
// empty client.
constexpr int kMinimizedWidth = 160;
constexpr int kMinimizedHeight = 28;

// Widths of the non-client edges on each side, in pixels.
struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Only one frame counts: a sizing frame takes precedence over a dialog frame, which takes
// precedence over a plain border. The caption is added only when both WS_CAPTION bits are set.
// Example: WS_THICKFRAME with WS_CAPTION gives 4, 27, 4, 4.
Insets FrameInsets(std::uint32_t style) {
    int frame = 0;
    if (style & WS_THICKFRAME) {
        frame = kSizingFrame;
    } else if (style & WS_DLGFRAME) {
        frame = kFixedFrame;
    } else if (style & WS_BORDER) {
        frame = kBorder;
    }
    Insets in{frame, frame, frame, frame};
    if ((style & WS_CAPTION) == WS_CAPTION) {
        in.top += kCaptionHeight;
    }
    return in;
}

// The frame plus the scroll bars the style asks for; ClientArea uses this, while AdjustWindowRect
// uses the frame alone.
Insets NonClientInsets(std::uint32_t style) {
    Insets in = FrameInsets(style);
    if (style & WS_VSCROLL) {
        in.right += kScrollBar;
    }
    if (style & WS_HSCROLL) {
        in.bottom += kScrollBar;
    }
    return in;
}

Rect Offset(const Rect& r, int dx, int dy) {
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool IsTopLevel(const WindowRecord& rec) {
    return rec.parent == kNoWindow;
}

// A window counts as shown only when it and every ancestor carry WS_VISIBLE; the walk ends where
// FindRecord finds no parent.
bool IsVisibleLocked(const Model& model, const WindowRecord& rec) {
    const WindowRecord* r = &rec;
    while (r != nullptr) {
        if (!(r->style & WS_VISIBLE)) {
            return false;
        }
        r = FindRecord(const_cast<Model&>(model), r->parent);
    }
    return true;
}

// The client area's origin in screen coordinates.
void ClientOriginScreen(const Model& model, const WindowRecord& rec, int& x, int& y) {
    // A child's rect is relative to its parent's client area, so the parent's client origin is
    // added recursively up to the top level. Example: a top-level window at (100,50) with a sizing
    // frame and caption has its client at (104,77); a frameless child at (10,10) inside it has its
    // client origin at (114,87).
    Rect r = CurrentRect(rec);
    Rect c = ClientArea(rec);
    x = r.left + c.left;
    y = r.top + c.top;
    if (const WindowRecord* parent = FindRecord(const_cast<Model&>(model), rec.parent)) {
        int px = 0, py = 0;
        ClientOriginScreen(model, *parent, px, py);
        x += px;
        y += py;
    }
}

// Climbs the parent links to the window with no parent, stopping at the last record found if a
// parent is missing; kNoWindow for an unknown window.
Window TopLevelOf(const Model& model, Window window) {
    const WindowRecord* rec = FindRecord(const_cast<Model&>(model), window);
    while (rec != nullptr && rec->parent != kNoWindow) {
        const WindowRecord* parent = FindRecord(const_cast<Model&>(model), rec->parent);
        if (parent == nullptr) {
            break;
        }
        rec = parent;
    }
    return rec != nullptr ? rec->handle : kNoWindow;
}

// True when ancestor is the window itself or any window on its parent chain.
bool IsSelfOrDescendant(const Model& model, Window window, Window ancestor) {
    const WindowRecord* rec = FindRecord(const_cast<Model&>(model), window);
    while (rec != nullptr) {
        if (rec->handle == ancestor) {
            return true;
        }
        rec = FindRecord(const_cast<Model&>(model), rec->parent);
    }
    return false;
}

// Rebuilds the minimise, maximise and scroll-bar style bits from state and bars, so after each
// ChangeGeometry those bits match the record's fields and any value set by other means is
// overwritten.
void SyncStateStyle(WindowRecord& rec) {
    rec.style &= ~(WS_MINIMIZE | WS_MAXIMIZE | WS_HSCROLL | WS_VSCROLL);
    if (rec.state == ShowState::kMinimized) {
        rec.style |= WS_MINIMIZE;
    } else if (rec.state == ShowState::kMaximized) {
        rec.style |= WS_MAXIMIZE;
    }
    if (rec.bars[SB_HORZ].visible) {
        rec.style |= WS_HSCROLL;
    }
    if (rec.bars[SB_VERT].visible) {
        rec.style |= WS_VSCROLL;
    }
}

// Each window in the subtree is invalidated with erase; hidden ones collect nothing because their
// visible client is empty.
void InvalidateTree(Model& model, WindowRecord& rec) {
    InvalidateLocked(model, rec, nullptr, true);
    for (Window child : rec.children) {
        if (WindowRecord* c = FindRecord(model, child)) {
            InvalidateTree(model, *c);
        }
    }
}

// Snapshot taken before and after a mutation, so ChangeGeometry can work out which messages and
// repaints are due.
struct Geometry {
    bool shown = false;
    std::uint32_t style = 0;
    ShowState state = ShowState::kNormal;
    Rect rect;
    Rect client;
    ScrollBarState bars[2];
};

// shown covers the ancestors too, so showing a window whose parent is hidden does not count as
// becoming shown.
Geometry Capture(const Model& model, const WindowRecord& rec) {
    Geometry g;
    g.shown = IsVisibleLocked(model, rec);
    g.style = rec.style;
    g.state = rec.state;
    g.rect = CurrentRect(rec);
    g.client = ClientArea(rec);
    g.bars[0] = rec.bars[0];
    g.bars[1] = rec.bars[1];
    return g;
}

bool SameRect(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

bool SameBar(const ScrollBarState& a, const ScrollBarState& b) {
    return a.visible == b.visible && a.enabled == b.enabled && a.min == b.min && a.max == b.max &&
           a.page == b.page && a.pos == b.pos;
}

// Applies mutate to the window under the lock, tells the presenter, invalidates what
// must be painted again, and then (without the lock) sends WM_SHOWWINDOW, WM_MOVE and
// WM_SIZE for what changed. False when the window does not exist.
bool ChangeGeometry(Window window, const std::function<void(Model&, WindowRecord&)>& mutate,
                    bool repaint = true) {
    Model& model = TheModel();
    std::vector<Message> toSend;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return false;
        }
        // The snapshot, the mutation and the second snapshot all happen under one lock, so no
        // other thread's change can slip in between them.
        const Geometry before = Capture(model, *rec);
        mutate(model, *rec);
        // Style bits are resynced before the second snapshot, so a state or scroll-bar change also
        // counts as a style change for the presenter.
        SyncStateStyle(*rec);
        const Geometry after = Capture(model, *rec);

        // The client origin is part of moved, so adding or removing a caption or frame counts as a
        // move even when the window's rect stays.
        const bool moved =
            before.rect.left != after.rect.left || before.rect.top != after.rect.top ||
            before.client.left != after.client.left || before.client.top != after.client.top;
        const bool resized = before.client.Width() != after.client.Width() ||
                             before.client.Height() != after.client.Height();
        const bool changed = before.style != after.style || before.state != after.state ||
                             !SameRect(before.rect, after.rect) || resized ||
                             !SameBar(before.bars[0], after.bars[0]) ||
                             !SameBar(before.bars[1], after.bars[1]);
        if (changed) {
            NotifyChanged(model, *rec);
        }
        // A minimised window has an empty client, so restoring it repaints it and all its
        // children, just as becoming shown does.
        const bool restored =
            before.state == ShowState::kMinimized && after.state != ShowState::kMinimized;
        if (after.shown && (!before.shown || restored)) {
            InvalidateTree(model, *rec);
        } else if (after.shown && (resized || (repaint && moved))) {
            InvalidateLocked(model, *rec, nullptr, true);
        }
        // Compares the window's own WS_VISIBLE bit, not the ancestors' visibility.
        if ((before.style & WS_VISIBLE) != (after.style & WS_VISIBLE)) {
            toSend.push_back(
                Message{window, WM_SHOWWINDOW, (after.style & WS_VISIBLE) ? 1u : 0u, 0});
        }
        // The position is the client origin in the parent's client coordinates; for a minimised
        // window that is the parked position, (-32000,-32000).
        if (moved) {
            toSend.push_back(Message{window, WM_MOVE, 0,
                                     MakeLParam(after.rect.left + after.client.left,
                                                after.rect.top + after.client.top)});
        }
        // A state change sends WM_SIZE even when the client size stays the same; minimising
        // reports SIZE_MINIMIZED with 0 by 0, since the parked client is empty.
        if (resized || before.state != after.state) {
            WParam type = after.state == ShowState::kMinimized   ? SIZE_MINIMIZED
                          : after.state == ShowState::kMaximized ? SIZE_MAXIMIZED
                                                                 : SIZE_RESTORED;
            toSend.push_back(Message{window, WM_SIZE, type,
                                     MakeLParam(after.client.Width(), after.client.Height())});
        }
    }
    // Sent after the lock is released, because window procedures may call back into these
    // functions, which take the same non-recursive mutex.
    for (const Message& m : toSend) {
        SendMessage(m.window, m.message, m.wParam, m.lParam);
    }
    return true;
}

// Moves the focus (process-wide) and tells both windows.
void MoveFocus(Window newFocus) {
    // Returns early for an unknown target or an unchanged focus, so no message pair is sent twice.
    // WM_KILLFOCUS goes first and carries the new focus; WM_SETFOCUS carries the old one.
    Model& model = TheModel();
    Window old;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (newFocus != kNoWindow && FindRecord(model, newFocus) == nullptr) {
            return;
        }
        old = model.focus;
        if (old == newFocus) {
            return;
        }
        model.focus = newFocus;
    }
    if (old != kNoWindow) {
        SendMessage(old, WM_KILLFOCUS, newFocus, 0);
    }
    if (newFocus != kNoWindow) {
        SendMessage(newFocus, WM_SETFOCUS, old, 0);
    }
}

// A top-level window that is hidden, minimised or destroyed stops being the foreground
// window; the window with the focus inside it loses the focus.
void Deactivate(Window top) {
    // The presenter hears of the deactivation under the lock; WM_ACTIVATE and the focus messages
    // go out after the lock is released.
    Model& model = TheModel();
    bool wasForeground = false;
    bool focusInside = false;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (model.foreground == top && top != kNoWindow) {
            model.foreground = kNoWindow;
            CurrentPresenterShared()->WindowActivated(kNoWindow);
            wasForeground = true;
        }
        // Checked whether or not the window was the foreground window, so a focused descendant
        // loses the focus in either case.
        focusInside = model.focus != kNoWindow && IsSelfOrDescendant(model, model.focus, top);
    }
    if (wasForeground) {
        SendMessage(top, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    if (focusInside) {
        MoveFocus(kNoWindow);
    }
}

}  // namespace

// Overlap of two rects, or a default Rect when they do not overlap, so callers only need to test
// Empty().
Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.Empty() ? Rect{} : r;
}

// Bounding box, not an exact union: (0,0,10,10) and (20,20,30,30) give (0,0,30,30), so an update
// area grows to cover everything between. An empty rect adds nothing.
Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) {
        return b.Empty() ? Rect{} : b;
    }
    if (b.Empty()) {
        return a;
    }
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// kNoWindow never matches, which is what ends every walk up a parent chain.
WindowRecord* FindRecord(Model& model, Window window) {
    if (window == kNoWindow) {
        return nullptr;
    }
    auto it = model.windows.find(window);
    return it == model.windows.end() ? nullptr : it->second.get();
}

// Normal and maximised rects are kept apart, so maximising and restoring return to the old normal
// rect without storing it again.
Rect CurrentRect(const WindowRecord& rec) {
    switch (rec.state) {
        case ShowState::kMinimized:
            return Rect{kMinimizedPos, kMinimizedPos, kMinimizedPos + kMinimizedWidth,
                        kMinimizedPos + kMinimizedHeight};
        case ShowState::kMaximized:
            return rec.maximized;
        default:
            return rec.normal;
    }
}

// The client rect is relative to the window's own rect. Right and bottom are never less than the
// insets, so a window too small for its frame gets an empty client rather than a negative one.
// Example: a 5-pixel-wide window with 4-pixel frames gives left 4 and right max(4, 1) = 4.
Rect ClientArea(const WindowRecord& rec) {
    if (rec.state == ShowState::kMinimized) {
        return Rect{};
    }
    Rect r = CurrentRect(rec);
    Insets in = NonClientInsets(rec.style);
    int right = std::max(in.left, r.Width() - in.right);
    int bottom = std::max(in.top, r.Height() - in.bottom);
    return Rect{in.left, in.top, right, bottom};
}

// Clips the client area, in screen coordinates, by the client area of each ancestor, then shifts
// the result back to the window's client coordinates. It is empty when the window or an ancestor
// is hidden, or when nothing is left after clipping.
Rect VisibleClient(const Model& model, const WindowRecord& rec) {
    if (!IsVisibleLocked(model, rec)) {
        return Rect{};
    }
    Rect c = ClientArea(rec);
    int ox = 0, oy = 0;
    ClientOriginScreen(model, rec, ox, oy);
    Rect vis{ox, oy, ox + c.Width(), oy + c.Height()};
    for (const WindowRecord* p = FindRecord(const_cast<Model&>(model), rec.parent); p != nullptr;
         p = FindRecord(const_cast<Model&>(model), p->parent)) {
        Rect pc = ClientArea(*p);
        int px = 0, py = 0;
        ClientOriginScreen(model, *p, px, py);
        vis = Intersect(vis, Rect{px, py, px + pc.Width(), py + pc.Height()});
    }
    return vis.Empty() ? Rect{} : Offset(vis, -ox, -oy);
}

// Snapshot of a record for the presenter and GetWindowInfo; threadId is 0 when the record has no
// owner queue.
WindowInfo MakeInfo(const Model&, const WindowRecord& rec) {
    WindowInfo info;
    info.window = rec.handle;
    info.parent = rec.parent;
    info.threadId = rec.owner ? rec.owner->threadId : 0;
    info.className = rec.className;
    info.text = rec.text;
    info.style = rec.style;
    info.rect = CurrentRect(rec);
    info.normalPosition = rec.normal;
    info.client = ClientArea(rec);
    info.background = rec.background;
    info.cursor = rec.cursor;
    info.icon = rec.icon;
    info.horizontal = rec.bars[SB_HORZ];
    info.vertical = rec.bars[SB_VERT];
    info.systemMenu = rec.systemMenu;
    return info;
}

// Called with the model mutex held, so the presenter's WindowChanged runs under that lock.
void NotifyChanged(const Model& model, const WindowRecord& rec) {
    CurrentPresenterShared()->WindowChanged(MakeInfo(model, rec));
}

// Needs the model mutex. The area is clipped to the visible client, so hidden or minimised windows
// collect nothing and the presenter is not told. A null rect means the whole visible client.
void InvalidateLocked(Model& model, WindowRecord& rec, const Rect* rect, bool erase) {
    Rect vis = VisibleClient(model, rec);
    Rect target = rect != nullptr ? Intersect(*rect, vis) : vis;
    if (target.Empty()) {
        return;
    }
    // Each invalidation grows the one update box, and erase stays set once any caller asks for it,
    // until the window is validated.
    rec.update = Union(rec.update, target);
    rec.updateErase = rec.updateErase || erase;
    // Counts each invalidation, so UpdateWindow can tell whether new damage arrived while WM_PAINT
    // ran.
    ++rec.paintSerial;
    rec.owner->needsPaint.insert(rec.handle);
    rec.owner->wake.notify_all();
    CurrentPresenterShared()->WindowInvalidated(rec.handle, target);
}

// Clears the update box and erase flag and takes the window off its owner's list of windows to
// paint.
void ValidateLocked(WindowRecord& rec) {
    rec.update = Rect{};
    rec.updateErase = false;
    rec.owner->needsPaint.erase(rec.handle);
}

}  // namespace detail

using namespace detail;

// ----- Classes ----------------------------------------------------------------------

bool RegisterClass(const WindowClass& windowClass) {
    // Classes are keyed by the lower-cased name, so lookups ignore case; a second registration of
    // the same name fails and leaves the first in place.
    if (windowClass.name.empty()) {
        return false;
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.classes.emplace(Lower(windowClass.name), windowClass).second;
}

// Registers a class with only a name and a procedure; every other WindowClass field keeps its
// default.
bool RegisterClass(const std::string& className, WindowProc proc) {
    WindowClass wc;
    wc.name = className;
    wc.proc = std::move(proc);
    return RegisterClass(wc);
}

bool IsClassRegistered(const std::string& className) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.classes.count(Lower(className)) > 0;
}

// ----- Creation and destruction -----------------------------------------------------------

Window CreateWindow(const std::string& className, const std::string& text, std::uint32_t style,
                    int x, int y, int width, int height, Window parent, LParam createParam) {
    // The work area is fetched before the model lock is taken and is used only for CW_USEDEFAULT
    // placement.
    const Rect work = CurrentPresenterShared()->WorkArea();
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
            // A parent that is already being destroyed takes no new children; DestroyTree has
            // copied or will copy its child list, and a later child would not be in that copy.
            if (parentRec == nullptr || parentRec->destroying) {
                return kNoWindow;
            }
        }
        auto rec = std::make_unique<WindowRecord>();
        // Handles come from a counter in the model, so a handle is not handed out twice while the
        // counter runs.
        handle = model.nextHandle++;
        rec->handle = handle;
        rec->parent = parent;
        rec->owner = self;
        rec->className = cls->second.name;
        rec->proc = cls->second.proc;
        rec->background = cls->second.background;
        rec->cursor = cls->second.cursor;
        rec->icon = cls->second.icon;
        rec->text = text;
        // Shown (and minimised/maximised) only after WM_CREATE, as the program expects.
        rec->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
        // The bars start out matching the style's scroll bits; later, SyncStateStyle derives the
        // bits from the bars.
        rec->bars[SB_HORZ].visible = (style & WS_HSCROLL) != 0;
        rec->bars[SB_VERT].visible = (style & WS_VSCROLL) != 0;
        const bool top = parent == kNoWindow;
        // Example: with a work area of (0,0,1024,768), a top-level window opens at (26,26) with
        // size 768 by 576; a child window defaults to (0,0) and zero size.
        if (x == CW_USEDEFAULT) {
            // A little inside the work area, where a new window usually opens.
            constexpr int kDefaultOffset = 26;
            x = top ? work.left + kDefaultOffset : 0;
            y = top ? work.top + kDefaultOffset : 0;
        }
        if (width == CW_USEDEFAULT) {
            width = top ? work.Width() * 3 / 4 : 0;
            height = top ? work.Height() * 3 / 4 : 0;
        }
        width = std::max(width, 0);
        height = std::max(height, 0);
        rec->normal = Rect{x, y, x + width, y + height};
        // WS_VISIBLE and the state bits were cleared above, but they do not affect the insets, so
        // this is already the client the window will have when shown.
        Rect client = ClientArea(*rec);
        sizeParam = MakeLParam(client.Width(), client.Height());
        moveParam = MakeLParam(x + client.left, y + client.top);
        if (parentRec != nullptr) {
            parentRec->children.push_back(handle);
        }
        // The reference is taken before the unique_ptr moves into the map; the record itself does
        // not move, so it stays valid.
        WindowRecord& stored = *rec;
        model.windows.emplace(handle, std::move(rec));
        CurrentPresenterShared()->WindowCreated(MakeInfo(model, stored));
    }
    // A WM_CREATE handler that returns -1 aborts creation: the window is destroyed and no handle
    // is returned.
    if (SendMessage(handle, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(handle);
        return kNoWindow;
    }
    // Sizes and positions computed under the lock before WM_CREATE; changes the handler made are
    // reported by their own messages.
    SendMessage(handle, WM_SIZE, SIZE_RESTORED, sizeParam);
    SendMessage(handle, WM_MOVE, 0, moveParam);
    // Checked again because any of the handlers above may have destroyed the window.
    if ((style & WS_VISIBLE) && IsWindow(handle)) {
        ShowWindow(handle, SW_SHOW);
    }
    return IsWindow(handle) ? handle : kNoWindow;
}

namespace {

// Tears down a window and its subtree in this order: activation and focus, WM_DESTROY while the
// children exist, the children depth-first, the clipboard chain, WM_NCDESTROY, and finally removal
// of the record under the lock. The caller marks the window as destroying before calling.
void DestroyTree(Window window) {
    Model& model = TheModel();
    Window top;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return;
        }
        // Only a top-level window can be the foreground window; for a child, only the focus needs
        // to move off its subtree.
        top = rec->parent == kNoWindow ? window : kNoWindow;
    }
    if (top != kNoWindow) {
        Deactivate(top);
    } else {
        bool focusInside;
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            focusInside =
                model.focus != kNoWindow && IsSelfOrDescendant(model, model.focus, window);
        }
        if (focusInside) {
            MoveFocus(kNoWindow);
        }
    }

    // The window hears of its end while its children are still there to be used.
    SendMessage(window, WM_DESTROY, 0, 0);
    std::vector<Window> children;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (WindowRecord* rec = FindRecord(model, window)) {
            // A copy, because each child's own teardown erases it from this list.
            children = rec->children;
        }
    }
    for (Window child : children) {
        bool go = false;
        {
            std::lock_guard<std::mutex> lock(model.mutex);
            WindowRecord* rec = FindRecord(model, child);
            // Each child is marked before it is torn down, so a DestroyWindow call on it from a
            // handler fails instead of starting a second teardown.
            if (rec != nullptr && !rec->destroying) {
                rec->destroying = true;
                go = true;
            }
        }
        if (go) {
            DestroyTree(child);
        }
    }
    // A viewer that did not leave the chain leaves it now, so the chain stays whole.
    Window head;
    Window next = kNoWindow;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        // LeaveClipboardChainLocked returns the chain's head when this window was still in the
        // chain; the head is then told which window left and which one follows it.
        head = LeaveClipboardChainLocked(model, window, next);
    }
    if (head != kNoWindow) {
        SendMessage(head, WM_CHANGECBCHAIN, static_cast<WParam>(window), static_cast<LParam>(next));
    }
    SendMessage(window, WM_NCDESTROY, 0, 0);

    std::lock_guard<std::mutex> lock(model.mutex);
    auto it = model.windows.find(window);
    if (it == model.windows.end()) {
        return;
    }
    WindowRecord& rec = *it->second;
    ValidateLocked(rec);
    // Drops every timer this window has on its owner queue; erase returns the next position, so
    // the walk stays valid.
    for (auto t = rec.owner->timers.begin(); t != rec.owner->timers.end();) {
        t = t->first.first == window ? rec.owner->timers.erase(t) : std::next(t);
    }
    if (WindowRecord* parent = FindRecord(model, rec.parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    ForgetWindowMenus(model, rec);
    // Focus and foreground are checked again here because a handler may have set them on this
    // window during teardown.
    if (model.focus == window) {
        model.focus = kNoWindow;
    }
    if (model.foreground == window) {
        model.foreground = kNoWindow;
        CurrentPresenterShared()->WindowActivated(kNoWindow);
    }
    // The presenter hears of the destruction before the record is erased from the map.
    CurrentPresenterShared()->WindowDestroyed(window);
    model.windows.erase(it);
}

}  // namespace

// Only the thread whose queue owns the window may destroy it, and only once; a second call while
// teardown runs returns false.
bool DestroyWindow(Window window) {
    std::shared_ptr<Queue> self = CurrentQueue();
    Model& model = TheModel();
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr || rec->destroying || rec->owner != self) {
            return false;
        }
        rec->destroying = true;
    }
    DestroyTree(window);
    return true;
}

// Also true for a handle listed in endpoints, as long as the file at its path exists; that file
// check runs after the lock is released.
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

// Fallback handling for messages a window procedure passes on; anything not listed returns 0.
LResult DefWindowProc(Window window, MessageId message, WParam wParam, LParam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are masked off before matching.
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
            // Activation gives the window the focus unless it is minimised.
            if (LoWord(wParam) != WA_INACTIVE && !IsIconic(window)) {
                SetFocus(window);
            }
            return 0;
        // Painting through BeginPaint and EndPaint validates the window, so an unhandled WM_PAINT
        // does not leave the window waiting to be painted again.
        case WM_PAINT: {
            PaintStruct ps;
            BeginPaint(window, ps);
            EndPaint(window, ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            return 0;
    }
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

// Falls back to an endpoint's title for a handle with no window record; an empty string for
// anything else.
std::string GetWindowText(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (WindowRecord* rec = FindRecord(model, window)) {
        return rec->text;
    }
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
    // The presenter is told under the lock; no message goes to the window.
    rec->text = text;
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

// Swaps in the new procedure and returns the one it replaces, or an empty WindowProc for an
// unknown window.
WindowProc SetWindowProc(Window window, WindowProc proc) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return WindowProc();
    }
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
    info = MakeInfo(model, *rec);
    return true;
}

// ----- Showing, placing and sizing -----------------------------------------------------------

bool ShowWindow(Window window, int showCommand) {
    // Returns whether the window was visible before the call, not whether the call worked; an
    // unknown window also gives false.
    const Rect work = CurrentPresenterShared()->WorkArea();
    bool wasVisible = false;
    bool topLevel = false;
    bool ok = ChangeGeometry(window, [&](Model& model, WindowRecord& rec) {
        wasVisible = (rec.style & WS_VISIBLE) != 0;
        topLevel = IsTopLevel(rec);
        switch (showCommand) {
            // Hiding keeps the state, so the maximised rect below is not recomputed.
            case SW_HIDE:
                rec.style &= ~WS_VISIBLE;
                return;
            case SW_SHOWNORMAL:
            case SW_SHOWNOACTIVATE:
            case SW_SHOWDEFAULT:
                rec.state = ShowState::kNormal;
                break;
            case SW_RESTORE:
                // From minimised, restoring goes back to maximised when the window was maximised
                // at the time it was minimised; from any other state, it goes to normal.
                rec.state = rec.state == ShowState::kMinimized && rec.restoreToMaximized
                                ? ShowState::kMaximized
                                : ShowState::kNormal;
                break;
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                // Minimising an already minimised window keeps the restoreToMaximized flag from
                // the first time.
                if (rec.state != ShowState::kMinimized) {
                    rec.restoreToMaximized = rec.state == ShowState::kMaximized;
                    rec.state = ShowState::kMinimized;
                }
                break;
            case SW_MAXIMIZE:
                rec.state = ShowState::kMaximized;
                break;
            default:  // SW_SHOW, SW_SHOWNA and anything unknown: as it was
                break;
        }
        // The maximised rect is recomputed each time: the work area for a top-level window, and
        // the parent's client area at (0,0) for a child.
        if (rec.state == ShowState::kMaximized) {
            if (topLevel) {
                rec.maximized = work;
            } else if (WindowRecord* parent = FindRecord(model, rec.parent)) {
                Rect pc = ClientArea(*parent);
                rec.maximized = Rect{0, 0, pc.Width(), pc.Height()};
            }
        }
        // Every command except SW_HIDE leaves the window visible, minimising included.
        rec.style |= WS_VISIBLE;
    });
    if (!ok) {
        return false;
    }
    // Activation happens after ChangeGeometry has released the lock; commands not listed below
    // leave the foreground window as it is.
    if (topLevel) {
        switch (showCommand) {
            case SW_SHOWNORMAL:
            case SW_SHOW:
            case SW_RESTORE:
            case SW_MAXIMIZE:
            case SW_SHOWDEFAULT:
                SetForegroundWindow(window);
                break;
            case SW_HIDE:
            case SW_MINIMIZE:
            case SW_SHOWMINIMIZED:
            case SW_SHOWMINNOACTIVE:
                Deactivate(window);
                break;
            default:
                break;
        }
    }
    return wasVisible;
}

bool IsWindowVisible(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr && IsVisibleLocked(model, *rec);
}

bool IsIconic(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr && rec->state == ShowState::kMinimized;
}

bool IsZoomed(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr && rec->state == ShowState::kMaximized;
}

// Negative sizes become 0. Only the normal rect changes, so a minimised or maximised window shows
// the new rect only after it is restored.
bool MoveWindow(Window window, int x, int y, int width, int height, bool repaint) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    return ChangeGeometry(
        window,
        [&](Model&, WindowRecord& rec) {
            rec.normal = Rect{x, y, x + width, y + height};
        },
        repaint);
}

bool GetWindowPlacement(Window window, WindowPlacement& placement) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    // Only three commands come back, whichever command was used to show the window.
    placement.showCommand = rec->state == ShowState::kMinimized   ? SW_SHOWMINIMIZED
                            : rec->state == ShowState::kMaximized ? SW_SHOWMAXIMIZED
                                                                  : SW_SHOWNORMAL;
    placement.normalPosition = rec->normal;
    return true;
}

bool SetWindowPlacement(Window window, const WindowPlacement& placement) {
    const Rect& r = placement.normalPosition;
    // An inverted rect collapses to zero size: (10,10,5,20) becomes (10,10,10,20).
    Rect normal{r.left, r.top, std::max(r.left, r.right), std::max(r.top, r.bottom)};
    if (!ChangeGeometry(window, [&](Model&, WindowRecord& rec) { rec.normal = normal; })) {
        return false;
    }
    // Also shows the window, since ShowWindow makes it visible for every command except SW_HIDE.
    ShowWindow(window, placement.showCommand);
    return true;
}

bool GetWindowRect(Window window, Rect& rect) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    rect = CurrentRect(*rec);
    // A child's rect is stored relative to its parent's client area, so the parent's client origin
    // turns it into screen coordinates.
    if (WindowRecord* parent = FindRecord(model, rec->parent)) {
        int px = 0, py = 0;
        ClientOriginScreen(model, *parent, px, py);
        rect = Offset(rect, px, py);
    }
    return true;
}

bool GetClientRect(Window window, Rect& rect) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    Rect c = ClientArea(*rec);
    // Client rects always start at (0,0); the insets only shrink the width and height.
    rect = Rect{0, 0, c.Width(), c.Height()};
    return true;
}

namespace {
// Moves a point between client and screen coordinates: sign +1 to the screen, -1 back.
bool OffsetByClientOrigin(Window window, int& x, int& y, int sign) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    int ox = 0, oy = 0;
    ClientOriginScreen(model, *rec, ox, oy);
    // sign is +1 or -1, so the same origin moves a point either way.
    x += sign * ox;
    y += sign * oy;
    return true;
}
}  // namespace

bool ClientToScreen(Window window, int& x, int& y) {
    return OffsetByClientOrigin(window, x, y, 1);
}

bool ScreenToClient(Window window, int& x, int& y) {
    return OffsetByClientOrigin(window, x, y, -1);
}

// Grows the rect by the frame and caption of the style but not by the scroll bars. Example:
// (0,0,200,100) with WS_THICKFRAME and WS_CAPTION becomes (-4,-27,204,104). Always returns true.
bool AdjustWindowRect(Rect& rect, std::uint32_t style, bool) {
    Insets in = FrameInsets(style);
    rect.left -= in.left;
    rect.top -= in.top;
    rect.right += in.right;
    rect.bottom += in.bottom;
    return true;
}

// Screen size comes from the presenter; frame sizes come from the same constants the client area
// uses; unknown metrics give 0.
int GetSystemMetrics(int metric) {
    switch (metric) {
        case SM_CXSCREEN:
            return CurrentPresenterShared()->ScreenRect().Width();
        case SM_CYSCREEN:
            return CurrentPresenterShared()->ScreenRect().Height();
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return kScrollBar;
        case SM_CYCAPTION:
            return kCaptionHeight;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return kBorder;
        case SM_CXFIXEDFRAME:
        case SM_CYFIXEDFRAME:
            return kFixedFrame;
        case SM_CXSIZEFRAME:
        case SM_CYSIZEFRAME:
            return kSizingFrame;
        default:
            return 0;
    }
}

Rect GetWorkArea() {
    return CurrentPresenterShared()->WorkArea();
}

bool IsPaletteDisplay() {
    return CurrentPresenterShared()->IsPaletteDisplay();
}

// ----- Focus, activation, enabling -----------------------------------------------------------

Window SetFocus(Window window) {
    // Returns the previous focus, or kNoWindow when the target does not exist; SetFocus(kNoWindow)
    // only clears the focus. The target's top-level window is activated first, and MoveFocus then
    // sends nothing if the activation handler already gave the target the focus.
    Model& model = TheModel();
    Window previous;
    Window top = kNoWindow;
    bool activate = false;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        previous = model.focus;
        if (window != kNoWindow) {
            if (FindRecord(model, window) == nullptr) {
                return kNoWindow;
            }
            top = TopLevelOf(model, window);
            activate = model.foreground != top;
        }
    }
    if (activate) {
        SetForegroundWindow(top);  // its WM_ACTIVATE may move the focus itself
    }
    MoveFocus(window);
    return previous;
}

Window GetFocus() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.focus;
}

// Any window activates its top-level ancestor. Each WM_ACTIVATE carries the other window in
// lParam, and both are sent after the lock is released, the old window's first.
bool SetForegroundWindow(Window window) {
    Model& model = TheModel();
    Window top;
    Window old;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        top = TopLevelOf(model, window);
        if (top == kNoWindow) {
            return false;
        }
        old = model.foreground;
        if (old == top) {
            return true;
        }
        model.foreground = top;
        CurrentPresenterShared()->WindowActivated(top);
    }
    if (old != kNoWindow) {
        SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LParam>(top));
    }
    SendMessage(top, WM_ACTIVATE, WA_ACTIVE, static_cast<LParam>(old));
    return true;
}

Window GetForegroundWindow() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.foreground;
}

// Returns whether the window was disabled before. When the state already matches, nothing is
// changed and neither the presenter nor the window hears of it.
bool EnableWindow(Window window, bool enable) {
    Model& model = TheModel();
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return false;
        }
        wasDisabled = (rec->style & WS_DISABLED) != 0;
        if (wasDisabled != enable) {
            return wasDisabled;
        }
        if (enable) {
            rec->style &= ~WS_DISABLED;
        } else {
            rec->style |= WS_DISABLED;
        }
        NotifyChanged(model, *rec);
    }
    SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

bool IsWindowEnabled(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr && !(rec->style & WS_DISABLED);
}

// ----- Scroll bars ----------------------------------------------------------------------

bool ShowScrollBar(Window window, int bar, bool show) {
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        return false;
    }
    // Goes through ChangeGeometry because a bar changes the client area, so WM_SIZE and a repaint
    // follow.
    return ChangeGeometry(window, [&](Model&, WindowRecord& rec) {
        if (bar == SB_HORZ || bar == SB_BOTH) {
            rec.bars[SB_HORZ].visible = show;
        }
        if (bar == SB_VERT || bar == SB_BOTH) {
            rec.bars[SB_VERT].visible = show;
        }
    });
}

// Returns the resulting position, or 0 for a bar other than SB_HORZ or SB_VERT or for an unknown
// window.
int SetScrollInfo(Window window, int bar, const ScrollInfo& info, bool) {
    if (bar != SB_HORZ && bar != SB_VERT) {
        return 0;
    }
    int result = 0;
    ChangeGeometry(window, [&](Model&, WindowRecord& rec) {
        ScrollBarState& s = rec.bars[bar];
        const std::uint32_t mask = info.mask;
        if (mask & SIF_RANGE) {
            s.min = info.min;
            // A max below min is raised to min, so the range holds at least one value.
            s.max = std::max(info.min, info.max);
        }
        if (mask & SIF_PAGE) {
            s.page = info.page;
        }
        if (mask & SIF_POS) {
            s.pos = info.pos;
        }
        // 64-bit: the range of a bar may span the whole int range.
        const long long range = static_cast<long long>(s.max) - s.min + 1;
        // The page is capped at the range, and the position is clamped to min..max-page+1.
        // Example: min 0, max 99 and page 10 give a range of 100 and a maxPos of 90, so a pos of
        // 95 becomes 90.
        if (static_cast<long long>(s.page) > range) {
            s.page = static_cast<std::uint32_t>(range);
        }
        const long long maxPos = static_cast<long long>(s.max) -
                                 std::max<long long>(static_cast<long long>(s.page) - 1, 0);
        s.pos = static_cast<int>(
            std::clamp<long long>(s.pos, s.min, std::max<long long>(s.min, maxPos)));
        // When the page covers the whole range, the bar is disabled if SIF_DISABLENOSCROLL is set
        // and hidden otherwise. When scrolling is needed, the bar is enabled and, on a range
        // change, also shown. A page-only update never enables or shows a bar.
        if (mask & (SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL)) {
            const bool needed = s.min < maxPos;
            if (!needed) {
                if (mask & SIF_DISABLENOSCROLL) {
                    s.enabled = false;
                } else if (mask & (SIF_RANGE | SIF_PAGE)) {
                    s.visible = false;
                }
            } else if (mask != SIF_PAGE) {
                s.enabled = true;
                if (mask & SIF_RANGE) {
                    s.visible = true;
                }
            }
        }
        result = s.pos;
    });
    return result;
}

bool GetScrollInfo(Window window, int bar, ScrollInfo& info) {
    if (bar != SB_HORZ && bar != SB_VERT) {
        return false;
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    // Fills every field whatever mask the caller set; trackPos is reported as the current
    // position.
    const ScrollBarState& s = rec->bars[bar];
    info.min = s.min;
    info.max = s.max;
    info.page = s.page;
    info.pos = s.pos;
    info.trackPos = s.pos;
    return true;
}

// ----- Painting -----------------------------------------------------------------------

bool InvalidateRect(Window window, const Rect* rect, bool erase) {
    // rect is in client coordinates, and null means the whole client; false only for an unknown
    // window.
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    InvalidateLocked(model, *rec, rect, erase);
    return true;
}

bool ValidateRect(Window window, const Rect* rect) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    const Rect& u = rec->update;
    // The update area is one box, so validation is all or nothing: a rect that does not cover the
    // whole box leaves it unchanged.
    if (rect == nullptr || u.Empty() ||
        (rect->left <= u.left && rect->top <= u.top && rect->right >= u.right &&
         rect->bottom >= u.bottom)) {
        ValidateLocked(*rec);
    }
    return true;
}

bool GetUpdateRect(Window window, Rect& rect) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        rect = Rect{};
        return false;
    }
    // Clipped to what is visible now, since the window may have shrunk or been covered by its
    // ancestors since it was invalidated.
    rect = Intersect(rec->update, VisibleClient(model, *rec));
    return !rect.Empty();
}

bool BeginPaint(Window window, PaintStruct& paint) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        paint = PaintStruct{};
        return false;
    }
    // The update box is clipped to the visible client and then cleared, so invalidations made
    // while painting start a new box.
    paint.paint = Intersect(rec->update, VisibleClient(model, *rec));
    paint.erase = rec->updateErase;
    ValidateLocked(*rec);
    return true;
}

void EndPaint(Window window, const PaintStruct& paint) {
    // Nothing is reported when nothing was to be painted, or when the window is gone.
    if (paint.paint.Empty()) {
        return;
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (FindRecord(model, window) != nullptr) {
        CurrentPresenterShared()->WindowPainted(window, paint.paint);
    }
}

bool UpdateWindow(Window window) {
    Model& model = TheModel();
    std::uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return false;
        }
        // Stored back clipped, so damage outside the current visible client is dropped for good.
        rec->update = Intersect(rec->update, VisibleClient(model, *rec));
        if (rec->update.Empty()) {
            ValidateLocked(*rec);
            return true;
        }
        serial = rec->paintSerial;
    }
    SendMessage(window, WM_PAINT, 0, 0);
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    // WM_PAINT is sent synchronously. If no invalidation arrived while it ran, the window is
    // validated even if the handler skipped BeginPaint; newer damage stays for a later paint.
    if (rec != nullptr && rec->paintSerial == serial) {
        ValidateLocked(*rec);
    }
    return true;
}

// The owner thread shifts its surface pixels by (dx,dy) outside the lock; the pending update box
// moves with the content, and the uncovered strips are invalidated. Example: a 100 by 50 client
// scrolled with dy = -10 invalidates (0,40,100,50).
bool ScrollWindowEx(Window window, int dx, int dy) {
    Model& model = TheModel();
    Surface* surface = nullptr;
    bool owner = false;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return false;
        }
        if (dx == 0 && dy == 0) {
            return true;
        }
        // Only the owner thread may touch the surface; any other thread gets a full repaint
        // instead of a pixel copy.
        owner = rec->owner->threadId == CurrentThreadId();
        surface = owner ? rec->surface.get() : nullptr;
    }
    // The owner alone destroys the window, so the surface stays while it moves, and the
    // move needs no lock.
    if (surface != nullptr) {
        surface->CopyBlock(dx, dy, surface->Width(), surface->Height(), 0, 0);
    }
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    CurrentPresenterShared()->WindowScrolled(window, dx, dy);
    if (!owner) {
        // Another thread may not touch the owner's pixels: everything is painted again.
        InvalidateLocked(model, *rec, nullptr, true);
        return true;
    }
    Rect c = ClientArea(*rec);
    const int w = c.Width();
    const int h = c.Height();
    // The pending damage moves with the content so it is painted where the content now is.
    if (!rec->update.Empty()) {
        Rect moved = Offset(rec->update, dx, dy);
        InvalidateLocked(model, *rec, &moved, rec->updateErase);
    }
    if (dx != 0) {
        Rect strip = dx > 0 ? Rect{0, 0, dx, h} : Rect{w + dx, 0, w, h};
        InvalidateLocked(model, *rec, &strip, true);
    }
    if (dy != 0) {
        Rect strip = dy > 0 ? Rect{0, 0, w, dy} : Rect{0, h + dy, w, h};
        InvalidateLocked(model, *rec, &strip, true);
    }
    return true;
}

// Only the owner thread gets a surface; other threads get nullptr. The surface is created on first
// use and resized to the client area on each call.
Surface* GetWindowSurface(Window window) {
    Model& model = TheModel();
    Surface* surface = nullptr;
    int width = 0;
    int height = 0;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr || rec->owner->threadId != CurrentThreadId()) {
            return nullptr;
        }
        if (!rec->surface) {
            rec->surface = std::make_unique<Surface>();
        }
        surface = rec->surface.get();
        const Rect c = ClientArea(*rec);
        width = c.Width();
        height = c.Height();
    }
    // Outside the lock: a large surface takes a while to allocate, and only this thread
    // touches its pixels.
    if (surface->Width() != width || surface->Height() != height) {
        try {
            surface->Resize(width, height);
        } catch (const std::bad_alloc&) {
            // On allocation failure the surface is left at 0 by 0 rather than the exception being
            // passed to the caller.
            surface->Resize(0, 0);
        }
    }
    return surface;
}

namespace detail {

// Needs the model mutex; nullptr for an unknown window or one whose owner has not yet called
// GetWindowSurface.
const Surface* WindowSurfaceLocked(Model& model, Window window) {
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr ? rec->surface.get() : nullptr;
}

}  // namespace detail

// ----- Bell, tray icon, clipboard -------------------------------------------------------

bool MessageBeep(std::uint32_t type) {
    // Always reports success; the beep itself is up to the presenter.
    CurrentPresenterShared()->Beep(type);
    return true;
}

// The shared_ptr keeps the presenter alive for the call; an unknown message gives false.
bool ShellNotifyIcon(NotifyIconMessage message, const NotifyIconData& data) {
    std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    switch (message) {
        case NIM_ADD:
            return presenter->AddTrayIcon(data);
        case NIM_MODIFY:
            return presenter->ModifyTrayIcon(data);
        case NIM_DELETE:
            return presenter->RemoveTrayIcon(data.window, data.id);
        default:
            return false;
    }
}

}  // namespace platform
