// Painting: each window's update region, the WM_PAINT cycle (BeginPaint / EndPaint),
// scrolling the client contents, and the window's surface that the owner draws into
// and the presenter shows.
//
// The update region is kept as a few rectangles (far-apart changes stay apart; a region
// of many pieces merges the closest ones), clipped to the part of the client area that
// the window's ancestors leave visible: hidden and minimised windows collect nothing.
// A window the presenter does not show (Presenter::ShowsPixels) keeps its update region
// without being painted until the presenter asks for its pixels.
//
// Threads: the update region is safe from any thread (a decoder thread invalidates, the
// owner paints); it lives in the window model under its one lock. A window's surface
// belongs to its owner thread alone (see GetWindowSurface).
#pragma once

#include <vector>

#include "platform/Messages.h"
#include "platform/Rect.h"

namespace platform {

class Surface;

struct PaintStruct {
    Rect paint;               // the update region's bounding rectangle, client coordinates
    std::vector<Rect> rects;  // the update region itself: disjoint pieces within paint
    bool erase = false;       // some invalidation asked for the background to be erased
};
// rect == nullptr means the whole client area.
bool InvalidateRect(Window window, const Rect* rect, bool erase);
// Validates the pieces of the update region that rect covers whole (nullptr: all of
// it); a piece it only cuts stays as it is, so no paint is ever lost.
bool ValidateRect(Window window, const Rect* rect);
// The update region's bounding rectangle.
bool GetUpdateRect(Window window, Rect& rect);
// Yields the update region and validates it.
bool BeginPaint(Window window, PaintStruct& paint);
// Hands the painted pixels of paint.rects (clipped to the window's surface) to the
// presenter. Copied on the calling thread, the owner, before the model lock is taken.
void EndPaint(Window window, const PaintStruct& paint);
// Sends WM_PAINT at once when the update region is not empty (and the presenter shows
// the window; see Presenter::ShowsPixels).
bool UpdateWindow(Window window);
// The presenter began to show window's pixels (kNoWindow: every window's) and holds none
// of them: the whole client area is invalidated, so the owner paints it when it is next
// idle. Any thread, with no lock of the presenter's held.
void RepaintForPresenter(Window window);
// Moves the client contents by (dx, dy) and invalidates what is uncovered; a pending
// update region moves along (it grows to cover both places). Called by the owner thread,
// the pixels of the window's surface move too; called by another thread, whose surface
// the window's is not, the whole client area is invalidated instead.
bool ScrollWindowEx(Window window, int dx, int dy);

// The window's client area as a drawing surface, created on first use. Owner thread
// only (nullptr for other threads and for no window); the owner is the only thread that
// draws into it or reads it; the presenter gets copies of its pixels from EndPaint. Each call
// brings the surface to the client area's current size (the pixels are then lost, black), so a
// painter asks for it once per paint: the pointer stays the same for the window's life, but its
// pixels and size are only good until the window is resized and this is called again. A client area
// too large to hold gives an empty surface, on which drawing does nothing. Freed with the window.
Surface* GetWindowSurface(Window window);

}  // namespace platform
