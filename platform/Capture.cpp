// Pointer capture, the window under a screen point, and the routing of the pointer
// reports a presenter posts (capture and its coordinate conversion).
#include "platform/Capture.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "platform/PresenterInput.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {
namespace {

// Half-open: a point on the right or bottom edge lies outside, so two rectangles that touch never
// both claim it.
bool Contains(const Rect& r, long long x, long long y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The window's rectangle and client area in screen coordinates.
Rect ScreenRect(const Model& model, const WindowRecord& rec) {
    Rect r = CurrentRect(rec);
    // A window whose parent is found is shifted by that parent's client origin on screen; one
    // without a found parent keeps its rectangle as it is.
    if (const WindowRecord* parent = FindRecord(const_cast<Model&>(model), rec.parent)) {
        int px = 0, py = 0;
        ClientOriginScreen(model, *parent, px, py);
        r = Offset(r, px, py);
    }
    return r;
}

Rect ScreenClient(const Model& model, const WindowRecord& rec) {
    int x = 0, y = 0;
    ClientOriginScreen(model, rec, x, y);
    const Rect client = ClientArea(rec);
    return Rect{x, y, x + client.Width(), y + client.Height()};
}

// The deepest child of rec (itself when none) under the point; later children lie on
// top of earlier ones.
Window DeepestAt(Model& model, const WindowRecord& rec, int x, int y) {
    // A point outside the client area (on a frame, say) ends the descent here, so a child is hit
    // only inside its parent's client area.
    if (!Contains(ScreenClient(model, rec), x, y)) {
        return rec.handle;
    }
    // Reverse order because the last child lies on top: where siblings overlap, the later one
    // wins, and the first match recurses and ends the search.
    for (auto it = rec.children.rbegin(); it != rec.children.rend(); ++it) {
        const WindowRecord* child = FindRecord(model, *it);
        // Hidden or disabled children are passed over, so the point falls to a sibling below or to
        // rec itself.
        if (child == nullptr || !(child->style & WS_VISIBLE) || (child->style & WS_DISABLED) ||
            !Contains(ScreenRect(model, *child), x, y)) {
            continue;
        }
        return DeepestAt(model, *child, x, y);
    }
    return rec.handle;
}

// The top-level windows in the order the desktop stacks them, topmost first.
std::vector<Window> StackedTopLevels(const Model& model) {
    std::vector<Window> tops;
    // The foreground window goes first wherever its key sits in the map.
    if (model.foreground != kNoWindow) {
        tops.push_back(model.foreground);
    }
    for (auto it = model.windows.rbegin(); it != model.windows.rend(); ++it) {
        // Only windows without a parent count, and the foreground is skipped here so it appears
        // once.
        if (it->second->parent == kNoWindow && it->first != model.foreground) {
            tops.push_back(it->first);
        }
    }
    return tops;
}

// A message's lParam carries 16-bit signed coordinates: farther points are pinned to
// the farthest it can carry, so they never wrap round to the other side.
int ToLParamRange(long long v) {
    // For example, 40000 becomes 32767 and -40000 becomes -32768.
    return static_cast<int>(std::clamp<long long>(v, INT16_MIN, INT16_MAX));
}

int ToIntRange(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

bool RoutePointer(Window window, const PointerInput& pointer, Message& routed) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    const WindowRecord* source = FindRecord(model, window);
    // An unknown window leaves routed untouched.
    if (source == nullptr) {
        return false;
    }
    const WindowRecord* target = source;
    int sx = 0, sy = 0;
    ClientOriginScreen(model, *source, sx, sy);
    // The cursor is set from the source window before any capture redirect, so it stays the
    // pointer's real screen position.
    model.cursorKnown = true;
    // The sum is taken in long long and pinned to int, so a far origin cannot wrap.
    model.cursorX = ToIntRange(static_cast<long long>(sx) + pointer.x);
    model.cursorY = ToIntRange(static_cast<long long>(sy) + pointer.y);
    long long x = pointer.x;
    long long y = pointer.y;
    // Worked example: source origin (100,50), capture origin (300,20), pointer (10,10) gives x =
    // 10+100-300 = -190 and y = 10+50-20 = 40, relative to the capturing window.
    if (const WindowRecord* capture = FindRecord(model, model.capture)) {
        target = capture;
        int tx = 0, ty = 0;
        ClientOriginScreen(model, *capture, tx, ty);
        x += static_cast<long long>(sx) - tx;
        y += static_cast<long long>(sy) - ty;
    }
    routed.window = target->handle;
    routed.message = pointer.message;
    routed.wParam = pointer.keyFlags;
    routed.lParam = MakeLParam(ToLParamRange(x), ToLParamRange(y));
    return true;
}

void NoteCursorPos(int screenX, int screenY) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    model.cursorKnown = true;
    model.cursorX = screenX;
    model.cursorY = screenY;
}

}  // namespace detail

using namespace detail;

Window SetCapture(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (FindRecord(model, window) == nullptr) {
        return kNoWindow;
    }
    // The previous holder is returned even when it is the same window.
    const Window previous = model.capture;
    model.capture = window;
    return previous;
}

bool ReleaseCapture() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    // True when any window held the capture, including one already destroyed.
    const bool held = model.capture != kNoWindow;
    model.capture = kNoWindow;
    return held;
}

Window GetCapture() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.capture;
}

Window WindowFromPoint(int screenX, int screenY) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    // The first top-level window that is visible, not minimized and contains the point decides;
    // windows stacked beneath it are never checked.
    for (Window top : StackedTopLevels(model)) {
        const WindowRecord* rec = FindRecord(model, top);
        if (rec == nullptr || !IsVisibleLocked(model, *rec) ||
            rec->state == ShowState::kMinimized ||
            !Contains(ScreenRect(model, *rec), screenX, screenY)) {
            continue;
        }
        return DeepestAt(model, *rec, screenX, screenY);
    }
    return kNoWindow;
}

bool GetCursorPos(int& x, int& y) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    // Until RoutePointer or NoteCursorPos has run once, x and y are left as the caller set them.
    if (!model.cursorKnown) {
        return false;
    }
    x = model.cursorX;
    y = model.cursorY;
    return true;
}

}  // namespace platform
