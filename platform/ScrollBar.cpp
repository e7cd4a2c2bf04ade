// A window's standard scroll bars: showing them and keeping range, page and position
// consistent. Changes go through the geometry change, since a bar shown or hidden
// changes the client area.
#include "platform/ScrollBar.h"

#include <algorithm>

#include "platform/WindowModel.h"

namespace platform {
namespace detail {
namespace {

// Applies what info's mask names to the bar and brings page and position back into the
// range; answers the highest position the page allows.
long long ApplyScrollInfo(ScrollBarState& s, const ScrollInfo& info) {
    const std::uint32_t mask = info.mask;
    if (mask & SIF_RANGE) {
        s.min = info.min;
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
    if (static_cast<long long>(s.page) > range) {
        s.page = static_cast<std::uint32_t>(range);
    }
    const long long maxPos =
        static_cast<long long>(s.max) - std::max<long long>(static_cast<long long>(s.page) - 1, 0);
    s.pos =
        static_cast<int>(std::clamp<long long>(s.pos, s.min, std::max<long long>(s.min, maxPos)));
    return maxPos;
}

// A bar that the range makes necessary is enabled (and shown when the range was set);
// one made unnecessary is disabled or hidden, as the mask asks.
void UpdateNeed(ScrollBarState& s, std::uint32_t mask, long long maxPos) {
    if (!(mask & (SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL))) {
        return;
    }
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

}  // namespace
}  // namespace detail

using namespace detail;

bool ShowScrollBar(Window window, int bar, bool show) {
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        return false;
    }
    return ChangeGeometry(window, [&](Model&, WindowRecord& rec) {
        if (bar == SB_HORZ || bar == SB_BOTH) {
            rec.bars[SB_HORZ].visible = show;
        }
        if (bar == SB_VERT || bar == SB_BOTH) {
            rec.bars[SB_VERT].visible = show;
        }
    });
}

int SetScrollInfo(Window window, int bar, const ScrollInfo& info, bool) {
    if (bar != SB_HORZ && bar != SB_VERT) {
        return 0;
    }
    int result = 0;
    ChangeGeometry(window, [&](Model&, WindowRecord& rec) {
        ScrollBarState& s = rec.bars[bar];
        const long long maxPos = ApplyScrollInfo(s, info);
        UpdateNeed(s, info.mask, maxPos);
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
    const ScrollBarState& s = rec->bars[bar];
    info.min = s.min;
    info.max = s.max;
    info.page = s.page;
    info.pos = s.pos;
    info.trackPos = s.pos;
    return true;
}

}  // namespace platform
