// Where a framebuffer rectangle appears in the drawing window: the viewer invalidates
// this window rectangle when the session reports a changed framebuffer rectangle.
//
// Scaled by num/den, the rectangle is first widened to whole multiples of den, so the
// halftone stretch's area averaging, which mixes neighbouring pixels, never leaves a
// stale edge. Pure arithmetic; any thread.
#pragma once

#include <cstdint>

#include "platform/Window.h"

// left/top/right/bottom in framebuffer pixels (right and bottom exclusive, all >= 0);
// scrollX/scrollY the drawing window's scroll position.
inline platform::Rect ImageRectToWindow(int left, int top, int right, int bottom, bool scaling,
                                        int scaleNum, int scaleDen, int scrollX, int scrollY) {
    platform::Rect r;
    if (!scaling || scaleNum <= 0 || scaleDen <= 0) {
        r.left = left - scrollX;
        r.top = top - scrollY;
        r.right = right - scrollX;
        r.bottom = bottom - scrollY;
        return r;
    }
    auto down = [&](int v) { return static_cast<int>(std::int64_t{v} / scaleDen * scaleNum); };
    auto up = [&](int v) {
        return static_cast<int>((std::int64_t{v} + scaleDen - 1) / scaleDen * scaleNum);
    };
    r.left = down(left) - scrollX;
    r.top = down(top) - scrollY;
    r.right = up(right) - scrollX;
    r.bottom = up(bottom) - scrollY;
    return r;
}
