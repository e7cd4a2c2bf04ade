// Rectangles in the window model's integer coordinates: client, window and screen
// rectangles, update regions and surface areas alike. Right and bottom are exclusive.
//
// Threads: a plain value type; no locks.
#pragma once

namespace platform {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Empty() const { return right <= left || bottom <= top; }
};

}  // namespace platform
