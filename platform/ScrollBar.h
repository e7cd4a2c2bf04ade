// A window's own two scroll bars (its standard bars, not scroll-bar controls): showing
// them, and their range, page and position. The requests a user makes of them arrive
// as WM_HSCROLL / WM_VSCROLL with the SB_ codes of Messages.h.
//
// Threads: every function may be called from any thread. The bars' state lives in the
// window model under its one lock; a change that alters the client area sends WM_SIZE
// (see WindowGeometry.h) after the lock is released.
#pragma once

#include <cstdint>

#include "platform/Messages.h"

namespace platform {

enum : int { SB_HORZ = 0, SB_VERT = 1, SB_BOTH = 3 };
enum ScrollInfoMask : std::uint32_t {
    SIF_RANGE = 0x1,
    SIF_PAGE = 0x2,
    SIF_POS = 0x4,
    SIF_DISABLENOSCROLL = 0x8,
    SIF_TRACKPOS = 0x10,
    SIF_ALL = 0x17,
};
struct ScrollInfo {
    std::uint32_t mask = SIF_ALL;
    int min = 0;
    int max = 0;
    std::uint32_t page = 0;
    int pos = 0;
    int trackPos = 0;
};
// Showing or hiding a bar changes the client area (each bar is SM_CXVSCROLL thick).
bool ShowScrollBar(Window window, int bar, bool show);
// The page is clamped to the range and the position to [min, max - page + 1]. A bar the
// new range makes necessary is enabled and, when the range was set, shown; one made
// unnecessary is disabled with SIF_DISABLENOSCROLL and otherwise hidden. Returns the
// new position.
int SetScrollInfo(Window window, int bar, const ScrollInfo& info, bool redraw = true);
bool GetScrollInfo(Window window, int bar, ScrollInfo& info);

// One bar as it stands (presenters and tests read it through GetWindowInfo).
struct ScrollBarState {
    bool visible = false;
    bool enabled = true;
    int min = 0;
    int max = 0;
    std::uint32_t page = 0;
    int pos = 0;
};

}  // namespace platform
