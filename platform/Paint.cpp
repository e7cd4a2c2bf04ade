// Painting: the update region and the WM_PAINT cycle, scrolling the client contents,
// and each window's surface.
#include "platform/Paint.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "platform/Surface.h"
#include "platform/Sync.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {

void InvalidateLocked(Model& model, WindowRecord& rec, const Rect* rect, bool erase) {
    Rect vis = VisibleClient(model, rec);
    Rect target = rect != nullptr ? Intersect(*rect, vis) : vis;
    if (target.Empty()) {
        return;
    }
    AddToRegion(rec.update, target);
    rec.updateErase = rec.updateErase || erase;
    ++rec.paintSerial;
    const std::shared_ptr<Presenter> presenter = CurrentPresenterShared();
    // A window nobody sees keeps its damage without waking its owner for it.
    if (presenter->ShowsPixels(rec.handle)) {
        rec.owner->needsPaint.insert(rec.handle);
        rec.owner->wake.notify_all();
    }
    presenter->WindowInvalidated(rec.handle, target);
}

void ValidateLocked(WindowRecord& rec) {
    rec.update.clear();
    rec.updateErase = false;
    rec.owner->needsPaint.erase(rec.handle);
}

}  // namespace detail

using namespace detail;

namespace {

// The pixels of rects, each clipped to the surface (none without a surface).
std::vector<PaintedPixels::Piece> CopyPieces(const Surface* surface,
                                             const std::vector<Rect>& rects) {
    std::vector<PaintedPixels::Piece> pieces;
    if (surface == nullptr || surface->Empty()) {
        return pieces;
    }
    const Rect bounds{0, 0, surface->Width(), surface->Height()};
    for (const Rect& rect : rects) {
        const Rect r = Intersect(rect, bounds);
        if (r.Empty()) {
            continue;
        }
        PaintedPixels::Piece piece;
        piece.rect = r;
        piece.pixels.reserve(static_cast<std::size_t>(r.Width()) * r.Height());
        for (int y = r.top; y < r.bottom; ++y) {
            const std::uint32_t* row = surface->Row(y);
            piece.pixels.insert(piece.pixels.end(), row + r.left, row + r.right);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace

// ----- Painting -----------------------------------------------------------------------

bool InvalidateRect(Window window, const Rect* rect, bool erase) {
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
    if (rect != nullptr) {
        // Only pieces the rectangle covers whole go; a piece it cuts stays whole.
        Region& u = rec->update;
        u.erase(std::remove_if(u.begin(), u.end(),
                               [rect](const Rect& r) {
                                   return rect->left <= r.left && rect->top <= r.top &&
                                          rect->right >= r.right && rect->bottom >= r.bottom;
                               }),
                u.end());
    }
    if (rect == nullptr || rec->update.empty()) {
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
    Region visible = rec->update;
    ClipRegion(visible, VisibleClient(model, *rec));
    rect = Bounds(visible);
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
    if (!CurrentPresenterShared()->ShowsPixels(window)) {
        // Nothing to paint while nobody sees the window; the damage waits for the
        // presenter to ask for the pixels.
        paint = PaintStruct{};
        rec->owner->needsPaint.erase(window);
        return true;
    }
    paint.rects = rec->update;
    ClipRegion(paint.rects, VisibleClient(model, *rec));
    paint.paint = Bounds(paint.rects);
    paint.erase = rec->updateErase;
    ValidateLocked(*rec);
    return true;
}

void EndPaint(Window window, const PaintStruct& paint) {
    if (paint.paint.Empty()) {
        return;
    }
    Model& model = TheModel();
    PaintedPixels pixels;
    const Surface* surface = nullptr;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr || !CurrentPresenterShared()->ShowsPixels(window)) {
            // A presenter that stopped showing the window since BeginPaint asks for all of
            // it again when it shows it.
            return;
        }
        const Rect client = ClientArea(*rec);
        pixels.clientWidth = client.Width();
        pixels.clientHeight = client.Height();
        if (rec->owner->threadId == CurrentThreadId()) {
            surface = rec->surface.get();
        }
    }
    // Only the owner draws into the surface or destroys the window, so the copy needs no
    // lock; a surface not yet brought to a new client size is clipped, not overrun.
    pixels.pieces =
        CopyPieces(surface, paint.rects.empty() ? std::vector<Rect>{paint.paint} : paint.rects);
    std::lock_guard<std::mutex> lock(model.mutex);
    if (FindRecord(model, window) != nullptr) {
        CurrentPresenterShared()->WindowPainted(window, std::move(pixels));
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
        ClipRegion(rec->update, VisibleClient(model, *rec));
        if (rec->update.empty()) {
            ValidateLocked(*rec);
            return true;
        }
        if (!CurrentPresenterShared()->ShowsPixels(window)) {
            return true;  // the damage waits until the window is shown
        }
        serial = rec->paintSerial;
    }
    SendMessage(window, WM_PAINT, 0, 0);
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec != nullptr && rec->paintSerial == serial) {
        ValidateLocked(*rec);
    }
    return true;
}

void RepaintForPresenter(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (window != kNoWindow) {
        if (WindowRecord* rec = FindRecord(model, window)) {
            InvalidateLocked(model, *rec, nullptr, false);
        }
        return;
    }
    for (auto& entry : model.windows) {
        InvalidateLocked(model, *entry.second, nullptr, false);
    }
}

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
    const Region pending = rec->update;
    for (const Rect& r : pending) {
        const Rect moved = Offset(r, dx, dy);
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
            surface->Resize(0, 0);
        }
    }
    return surface;
}

}  // namespace platform
