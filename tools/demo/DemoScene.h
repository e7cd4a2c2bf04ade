// The demo server's animated desktop: a background with a top bar and a frame counter, a
// generated photo, a line of text that scrolls along the bottom and a window that drifts
// across the desktop. Frame n is a pure function of n, so a server can compose any frame
// and send what differs from what its client already shows.
//
// Threads: one scene per connection, used by that connection's thread only.
#pragma once

#include <cstdint>

#include "tests/support/RfbFramebufferModel.h"

namespace demo {

struct SceneRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool Contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

class DemoScene {
public:
    // Any size from 1 x 1; parts that do not fit are left out.
    DemoScene(int width, int height);

    int Width() const { return base_.Width(); }
    int Height() const { return base_.Height(); }

    // Draws frame `frame` into out (resized to the scene).
    void Compose(long frame, qvtest::RfbFramebufferModel& out) const;

    // Where the drifting window is in frame `frame`.
    SceneRect WindowAt(long frame) const;
    // The photo's place, on the 16-pixel grid (w or h 0 when the screen has no room).
    const SceneRect& Photo() const { return photo_; }

private:
    void DrawBackground();
    void DrawPhoto();
    void DrawWindow(qvtest::RfbFramebufferModel& out, const SceneRect& at) const;
    void DrawTicker(long frame, qvtest::RfbFramebufferModel& out) const;

    qvtest::RfbFramebufferModel base_;  // everything that never moves
    SceneRect photo_;
    SceneRect ticker_;
    SceneRect roam_;  // where the window may go
    int windowW_ = 0, windowH_ = 0;
};

}  // namespace demo
