#include "viewer/WindowLayout.h"

#include <algorithm>

#include "viewer/Rounding.h"

namespace viewer {

namespace {

using platform::Rect;

// Window pixels beyond this would make scroll arithmetic overflow an int; no display
// comes near it, so a larger scaled image is cut there.
constexpr long long kMaxImageExtent = 1 << 28;

// A client area after the bars take their room; never negative.
int Beside(int extent, bool bar, int barSize) {
    return std::max(0, extent - (bar ? barSize : 0));
}

struct FitScale {
    long long d, w, h;
};

// The largest scale 100/d (d whole) at which the whole framebuffer fits cw x ch. A
// framebuffer far smaller than the window would give d = 0; 1 is the limit.
FitScale FitToClient(int fbW, int fbH, int cw, int ch) {
    long long d =
        std::max(static_cast<long long>(fbH) * 100 / ch, static_cast<long long>(fbW) * 100 / cw);
    d = std::max<long long>(d, 1);
    for (;;) {
        const long long w = CeilDiv(static_cast<long long>(fbW) * 100, d);
        const long long h = CeilDiv(static_cast<long long>(fbH) * 100, d);
        if (w <= cw && h <= ch) {
            return FitScale{d, w, h};
        }
        ++d;
    }
}

}  // namespace

int ScaledExtent(int fbExtent, int num, int den) {
    if (den < 1) {
        return fbExtent;
    }
    const long long v = static_cast<long long>(num) * fbExtent / den;
    return static_cast<int>(std::clamp<long long>(v, 0, kMaxImageExtent));
}

FramePlacement PlaceFrame(const FrameInput& in) {
    FramePlacement out;
    if (in.scaling) {
        out.imageW = ScaledExtent(in.fbW, in.scaleNum, in.scaleDen);
        out.imageH = ScaledExtent(in.fbH, in.scaleNum, in.scaleDen);
    } else {
        out.imageW = in.fbW;
        out.imageH = in.fbH;
    }
    const int waW = in.workArea.Width();
    const int waH = in.workArea.Height();
    const int rectW = out.imageW + in.decorationW;
    const int rectH = out.imageH + in.decorationH;
    out.frameW = std::min(rectW, waW);
    out.frameH = std::min(rectH, waH);
    // Room for the scroll bar that the cut dimension brings, when the other has it.
    if (waW < rectW && waH - out.frameH > 15) {
        out.frameH += 16;
    }
    if (waH < rectH && waW - out.frameW > 15) {
        out.frameW += 16;
    }

    int left, top;
    if (in.centre) {
        left = (waW - out.frameW) / 2;
        top = (waH - out.frameH) / 2;
    } else {
        left = std::min(in.current.left - in.workArea.left, waW - out.frameW);
        top = std::min(in.current.top - in.workArea.top, waH - out.frameH);
    }
    out.normal = Rect{in.workArea.left + left, in.workArea.top + top,
                      in.workArea.left + left + out.frameW, in.workArea.top + top + out.frameH};
    return out;
}

LayoutResult ComputeLayout(const LayoutInput& in) {
    LayoutResult out;
    out.scrollWindow = Rect{-1, -1, in.clientW + 1, in.clientH + 1};
    // The scroll window's client area with no bars.
    const int plainW = std::max(0, in.clientW + 2 - in.scrollBorderW);
    const int plainH = std::max(0, in.clientH + 2 - in.scrollBorderH);
    out.imageW = in.imageW;
    out.imageH = in.imageH;
    bool hBar = in.hBarShown;
    bool vBar = in.vBarShown;

    if (in.fitToWindow) {
        if (!in.minimised) {
            out.setBars = true;
            hBar = vBar = false;
            if (plainW < 1 || plainH < 1) {
                return out;
            }
            const FitScale fit = FitToClient(in.fbW, in.fbH, plainW, plainH);
            out.newScale = true;
            out.scaleNum = 100;
            out.scaleDen = static_cast<int>(fit.d);
            out.imageW = static_cast<int>(fit.w);
            out.imageH = static_cast<int>(fit.h);
        }
    } else {
        out.setBars = true;
        out.firstVBar = in.clientH < out.imageH;
        out.firstHBar = in.clientW < out.imageW;
        vBar = Beside(plainH, out.firstHBar, in.barH) < out.imageH;
        hBar = Beside(plainW, out.firstVBar, in.barW) < out.imageW;
    }
    out.hBar = hBar;
    out.vBar = vBar;
    const int cw = Beside(plainW, vBar, in.barW);
    const int ch = Beside(plainH, hBar, in.barH);

    out.placed = true;
    const int x = out.imageW < cw ? (cw - out.imageW) / 2 : 0;
    const int y = out.imageH < ch ? (ch - out.imageH) / 2 : 0;
    out.viewW = std::min(cw, out.imageW);
    out.viewH = std::min(ch, out.imageH);
    out.drawing = Rect{x, y, x + out.viewW, y + out.viewH};
    if (!in.fitToWindow) {
        out.scrollX = std::max(0, std::min(in.scrollX, out.imageW - out.viewW));
        out.scrollY = std::max(0, std::min(in.scrollY, out.imageH - out.viewH));
    }
    return out;
}

}  // namespace viewer
