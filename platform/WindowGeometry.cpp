// Geometry and show state: the frame metrics, the window and client rectangles, what is
// visible, and every change of position, size or show state with the messages it sends.
#include "platform/WindowGeometry.h"

#include <algorithm>
#include <vector>

#include "platform/WindowModel.h"

namespace platform {
namespace detail {

namespace {

// Where minimised windows are parked, and their size, as the program's system does.
constexpr int kMinimizedPos = -32000;
// Every minimised window gets this one rectangle from CurrentRect, whatever its normal or
// maximised rectangle, and ClientArea gives it an empty client.
constexpr int kMinimizedWidth = 160;
constexpr int kMinimizedHeight = 28;

// Pixels the non-client area takes from each side of the window rectangle: ClientArea subtracts
// them, AdjustWindowRect adds them.
struct Insets {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// The frame a style gives, in the desktop's metrics (the model's copy of them).
Insets FrameInsets(const DesktopMetrics& m, std::uint32_t style) {
    // Only one frame kind applies, tried in the order thick, dialog, border: a style with both
    // WS_THICKFRAME and WS_BORDER gets m.sizingFrame on each side, not the sum of the two.
    int frame = 0;
    if (style & WS_THICKFRAME) {
        frame = m.sizingFrame;
    } else if (style & WS_DLGFRAME) {
        frame = m.fixedFrame;
    } else if (style & WS_BORDER) {
        frame = m.border;
    }
    Insets in{frame, frame, frame, frame};
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME together, so the caption is added only
    // when both are set. With sizingFrame 4 and captionHeight 20, WS_OVERLAPPEDWINDOW gives left
    // 4, top 24, right 4, bottom 4.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        in.top += m.captionHeight;
    }
    return in;
}

// Under the model lock.
Insets NonClientInsets(std::uint32_t style) {
    // Reads the model's metrics without locking, so the caller must already hold model.mutex.
    // Scroll bars add to the frame's right and bottom insets, so they lie outside the client area.
    const DesktopMetrics& m = TheModel().metrics;
    Insets in = FrameInsets(m, style);
    if (style & WS_VSCROLL) {
        in.right += m.scrollBar;
    }
    if (style & WS_HSCROLL) {
        in.bottom += m.scrollBar;
    }
    return in;
}

// A top-level window's rectangles are in screen coordinates; a child's are in its parent's client
// coordinates.
bool IsTopLevel(const WindowRecord& rec) {
    return rec.parent == kNoWindow;
}

// The state and scroll-bar bits of the style are derived, never set directly: they are cleared and
// rebuilt from rec.state and the bars. ChangeGeometry calls this after every mutation; because
// ClientArea reads WS_HSCROLL and WS_VSCROLL from the style, a newly shown bar only shrinks the
// client once this has run.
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

// Recurses through every descendant the model still holds; child handles with no record are
// skipped. The caller holds the lock.
void InvalidateTree(Model& model, WindowRecord& rec) {
    InvalidateLocked(model, rec, nullptr, true);
    for (Window child : rec.children) {
        if (WindowRecord* c = FindRecord(model, child)) {
            InvalidateTree(model, *c);
        }
    }
}

// A snapshot of everything a geometry change can affect. ChangeGeometry and RefreshMetrics compare
// one taken before with one taken after to choose the presenter notice, the invalidation and the
// messages.
struct Geometry {
    bool shown = false;
    std::uint32_t style = 0;
    ShowState state = ShowState::kNormal;
    Rect rect;
    Rect client;
    ScrollBarState bars[2];
};

Geometry Capture(const Model& model, const WindowRecord& rec) {
    Geometry g;
    // Effective visibility: the window and every ancestor must have WS_VISIBLE.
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

// Also true when only the client origin within the window shifts, as when a frame or caption
// changes while the rectangle stays put, because the client's origin in the parent then moves.
bool Moved(const Geometry& before, const Geometry& after) {
    return before.rect.left != after.rect.left || before.rect.top != after.rect.top ||
           before.client.left != after.client.left || before.client.top != after.client.top;
}

// Only the client size counts. If the outer rectangle grows exactly as much as the frame, the
// window has not resized.
bool Resized(const Geometry& before, const Geometry& after) {
    return before.client.Width() != after.client.Width() ||
           before.client.Height() != after.client.Height();
}

// Anything a presenter shows changed.
bool Changed(const Geometry& before, const Geometry& after) {
    // A client-origin shift with the same rectangle and client size is not counted here, so
    // RefreshMetrics also checks Moved.
    return before.style != after.style || before.state != after.state ||
           !SameRect(before.rect, after.rect) || Resized(before, after) ||
           !SameBar(before.bars[0], after.bars[0]) || !SameBar(before.bars[1], after.bars[1]);
}

// What must be painted again: all of a window that appears or is restored (children too),
// the client area of one that changed size, or moved with repaint asked for.
void InvalidateAfterChange(Model& model, WindowRecord& rec, const Geometry& before,
                           const Geometry& after, bool repaint) {
    // Leaving the minimised state counts as appearing: the minimised client was empty, so the
    // window and all its children must be redrawn.
    const bool restored =
        before.state == ShowState::kMinimized && after.state != ShowState::kMinimized;
    // A window that is not effectively shown is never invalidated, whatever changed.
    if (after.shown && (!before.shown || restored)) {
        InvalidateTree(model, rec);
    } else if (after.shown && (Resized(before, after) || (repaint && Moved(before, after)))) {
        InvalidateLocked(model, rec, nullptr, true);
    }
}

// WM_SHOWWINDOW, WM_MOVE and WM_SIZE for what changed, in that order.
std::vector<Message> GeometryMessages(Window window, const Geometry& before,
                                      const Geometry& after) {
    std::vector<Message> messages;
    // Follows the window's own WS_VISIBLE bit, not effective visibility. Showing a child under a
    // hidden parent still sends wParam 1.
    if ((before.style & WS_VISIBLE) != (after.style & WS_VISIBLE)) {
        messages.push_back(Message{window, WM_SHOWWINDOW, (after.style & WS_VISIBLE) ? 1u : 0u, 0});
    }
    if (Moved(before, after)) {
        // lParam is the client origin in parent-client (or screen) coordinates: with rect.left 100
        // and client.left 4, x is 104.
        messages.push_back(Message{
            window, WM_MOVE, 0,
            MakeLParam(after.rect.left + after.client.left, after.rect.top + after.client.top)});
    }
    // A state change alone also sends WM_SIZE. Minimising sends SIZE_MINIMIZED with 0, 0, because
    // the minimised client is empty.
    if (Resized(before, after) || before.state != after.state) {
        WParam type = after.state == ShowState::kMinimized   ? SIZE_MINIMIZED
                      : after.state == ShowState::kMaximized ? SIZE_MAXIMIZED
                                                             : SIZE_RESTORED;
        messages.push_back(Message{window, WM_SIZE, type,
                                   MakeLParam(after.client.Width(), after.client.Height())});
    }
    return messages;
}

// The show state a command leaves (SW_HIDE is handled by the caller).
ShowState StateAfterShow(const WindowRecord& rec, int showCommand) {
    switch (showCommand) {
        case SW_SHOWNORMAL:
        case SW_SHOWNOACTIVATE:
        case SW_SHOWDEFAULT:
            return ShowState::kNormal;
        case SW_RESTORE:
            // SW_RESTORE from minimised returns to maximised only if the window was maximised when
            // it was minimised (ShowWindow records this). From maximised it gives normal.
            return rec.state == ShowState::kMinimized && rec.restoreToMaximized
                       ? ShowState::kMaximized
                       : ShowState::kNormal;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            return ShowState::kMinimized;
        case SW_MAXIMIZE:
            return ShowState::kMaximized;
        default:  // SW_SHOW, SW_SHOWNA and anything unknown: as it was
            return rec.state;
    }
}

// A top-level window that is shown comes to the foreground; one hidden or minimised
// gives it up.
void ActivateAfterShow(Window window, int showCommand) {
    // ShowWindow calls this only for top-level windows, after the lock is released.
    // SW_SHOWMAXIMIZED has the same value as SW_MAXIMIZE, so it activates too. The NOACTIVATE/NA
    // commands leave activation alone.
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

}  // namespace

// The normal and maximised rectangles are stored separately, so maximising and restoring never
// loses the normal rectangle.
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

// The result is in window coordinates, offset by the insets. The std::max calls keep the width and
// height at zero or more: a window 6 wide with 4-pixel side frames gets right = max(4, 2) = 4, so
// a client of width 0.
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

// The walk stops as visible at a parent handle with no record. The const_cast only satisfies
// FindRecord's signature; nothing is modified.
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

// Adds each ancestor's client origin in turn. The chain ends at a top-level window, whose
// rectangle is in screen coordinates, so the sum is a screen point.
void ClientOriginScreen(const Model& model, const WindowRecord& rec, int& x, int& y) {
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

// Clips the window's client area, in screen coordinates, by every ancestor's client area, then
// returns the result in the window's own client coordinates. An empty intersection gives Rect{}
// rather than an offset empty rectangle.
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

// Capture, mutate, style sync, capture, presenter notice, invalidation and message building all
// happen under one lock, so the comparison sees a consistent model. Messages go out only after the
// lock is released, because procedures may call back into the model. Returns false only for an
// unknown window, and true even when nothing changed.
bool ChangeGeometry(Window window, const std::function<void(Model&, WindowRecord&)>& mutate,
                    bool repaint) {
    Model& model = TheModel();
    std::vector<Message> toSend;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return false;
        }
        const Geometry before = Capture(model, *rec);
        mutate(model, *rec);
        SyncStateStyle(*rec);
        const Geometry after = Capture(model, *rec);
        if (Changed(before, after)) {
            NotifyChanged(model, *rec);
        }
        InvalidateAfterChange(model, *rec, before, after, repaint);
        toSend = GeometryMessages(window, before, after);
    }
    for (const Message& m : toSend) {
        SendMessage(m.window, m.message, m.wParam, m.lParam);
    }
    return true;
}

}  // namespace detail

using namespace detail;

// ----- Showing ------------------------------------------------------------------------------

bool ShowWindow(Window window, int showCommand) {
    // The presenter is asked for the work area before the model lock is taken.
    const Rect work = CurrentPresenterShared()->Metrics().workArea;
    bool wasVisible = false;
    bool topLevel = false;
    // wasVisible and topLevel are set inside the mutation, so they mean something only when ok is
    // true.
    bool ok = ChangeGeometry(window, [&](Model& model, WindowRecord& rec) {
        wasVisible = (rec.style & WS_VISIBLE) != 0;
        topLevel = IsTopLevel(rec);
        // Hiding clears only WS_VISIBLE and keeps the state: a window hidden while minimised comes
        // back minimised with SW_SHOW.
        if (showCommand == SW_HIDE) {
            rec.style &= ~WS_VISIBLE;
            return;
        }
        const ShowState state = StateAfterShow(rec, showCommand);
        // Recorded only when the window enters the minimised state, so a second minimise cannot
        // overwrite the earlier answer with false.
        if (state == ShowState::kMinimized && rec.state != ShowState::kMinimized) {
            rec.restoreToMaximized = rec.state == ShowState::kMaximized;
        }
        rec.state = state;
        // The maximised rectangle is recomputed on every show that leaves the window maximised. A
        // top-level window fills the work area; a child fills its parent's client from (0, 0).
        // With no parent record, the old rectangle stays.
        if (rec.state == ShowState::kMaximized) {
            if (topLevel) {
                rec.maximized = work;
            } else if (WindowRecord* parent = FindRecord(model, rec.parent)) {
                Rect pc = ClientArea(*parent);
                rec.maximized = Rect{0, 0, pc.Width(), pc.Height()};
            }
        }
        rec.style |= WS_VISIBLE;
    });
    if (!ok) {
        return false;
    }
    if (topLevel) {
        ActivateAfterShow(window, showCommand);
    }
    // Gives the window's own earlier WS_VISIBLE bit, not the ancestors'.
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

// ----- Placing and sizing -------------------------------------------------------------------

bool MoveWindow(Window window, int x, int y, int width, int height, bool repaint) {
    // Negative sizes become zero: (10, 10, -5, 20) stores {10, 10, 10, 30}. Only the normal
    // rectangle changes, so a minimised or maximised window sends no WM_MOVE or WM_SIZE until it
    // is restored.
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
    placement.showCommand = rec->state == ShowState::kMinimized   ? SW_SHOWMINIMIZED
                            : rec->state == ShowState::kMaximized ? SW_SHOWMAXIMIZED
                                                                  : SW_SHOWNORMAL;
    placement.normalPosition = rec->normal;
    return true;
}

bool SetWindowPlacement(Window window, const WindowPlacement& placement) {
    const Rect& r = placement.normalPosition;
    // An inverted rectangle is collapsed, not swapped: {50, 0, 20, 10} becomes {50, 0, 50, 10}.
    Rect normal{r.left, r.top, std::max(r.left, r.right), std::max(r.top, r.bottom)};
    if (!ChangeGeometry(window, [&](Model&, WindowRecord& rec) { rec.normal = normal; })) {
        return false;
    }
    // The normal rectangle is applied first, with its own messages; then the state comes from
    // ShowWindow, whose answer is ignored. The result is true whenever the window existed.
    ShowWindow(window, placement.showCommand);
    return true;
}

// ----- Rectangles and coordinates -----------------------------------------------------------

bool GetWindowRect(Window window, Rect& rect) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return false;
    }
    // A child's rectangle is in its parent's client coordinates, so it is moved by the parent's
    // client origin on the screen. A minimised child is parked relative to its parent.
    rect = CurrentRect(*rec);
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
    // Always at origin (0, 0); the frame offset is dropped.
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

// The menu flag is ignored, and only FrameInsets is used: the result includes no scroll bars, even
// with WS_HSCROLL or WS_VSCROLL in the style.
bool AdjustWindowRect(Rect& rect, std::uint32_t style, bool) {
    Insets in;
    {
        Model& model = TheModel();
        std::lock_guard<std::mutex> lock(model.mutex);
        in = FrameInsets(model.metrics, style);
    }
    rect.left -= in.left;
    rect.top -= in.top;
    rect.right += in.right;
    rect.bottom += in.bottom;
    return true;
}

// ----- The screen -------------------------------------------------------------------------

namespace detail {

void RefreshMetrics() {
    const DesktopMetrics metrics = CurrentPresenterShared()->Metrics();
    Model& model = TheModel();
    std::vector<Message> toSend;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        // A window keeps its outer rectangle when the frame changes (a window manager's
        // real frame learnt after the first window showed): its client area follows, and
        // the presenter and the window hear of it as of any resize.
        std::vector<std::pair<WindowRecord*, Geometry>> before;
        // All windows are captured before the metrics are replaced. The record pointers stay valid
        // because the lock is held throughout.
        before.reserve(model.windows.size());
        for (auto& entry : model.windows) {
            before.emplace_back(entry.second.get(), Capture(model, *entry.second));
        }
        model.metrics = metrics;
        for (auto& [rec, was] : before) {
            const Geometry now = Capture(model, *rec);
            // A caption-height change shifts the client origin without changing the rectangle or
            // client size, which only Moved detects.
            if (!Changed(was, now) && !Moved(was, now)) {
                continue;
            }
            NotifyChanged(model, *rec);
            // A client that only shifted is not invalidated; one that changed size is.
            InvalidateAfterChange(model, *rec, was, now, false);
            for (const Message& m : GeometryMessages(rec->handle, was, now)) {
                toSend.push_back(m);
            }
        }
    }
    for (const Message& m : toSend) {
        SendMessage(m.window, m.message, m.wParam, m.lParam);
    }
}

}  // namespace detail

int GetSystemMetrics(int metric) {
    // Screen size comes live from the presenter; the other metrics come from the model's copy,
    // matching the client areas already computed.
    if (metric == SM_CXSCREEN || metric == SM_CYSCREEN) {
        const Rect screen = CurrentPresenterShared()->Metrics().screen;
        return metric == SM_CXSCREEN ? screen.Width() : screen.Height();
    }
    // The frame metrics that the model's client areas are made with.
    DesktopMetrics m;
    {
        Model& model = TheModel();
        std::lock_guard<std::mutex> lock(model.mutex);
        m = model.metrics;
    }
    // Each X and Y pair answers the same value, because the model keeps one size per kind of
    // frame. Unknown metrics answer 0.
    switch (metric) {
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return m.scrollBar;
        case SM_CYCAPTION:
            return m.captionHeight;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return m.border;
        case SM_CXFIXEDFRAME:
        case SM_CYFIXEDFRAME:
            return m.fixedFrame;
        case SM_CXSIZEFRAME:
        case SM_CYSIZEFRAME:
            return m.sizingFrame;
        default:
            return 0;
    }
}

// Read from the presenter on each call, without the model lock.
Rect GetWorkArea() {
    return CurrentPresenterShared()->Metrics().workArea;
}

bool IsPaletteDisplay() {
    return CurrentPresenterShared()->Metrics().palette;
}

}  // namespace platform
