// ViewerWindows' sizing of the frame, layout of the scroll and drawing windows inside
// it, and scrolling: the measuring and the applying. The arithmetic between is
// viewer/WindowLayout.cpp.
#include <algorithm>
#include <cstdint>

#include "log/ViewerLog.h"
#include "platform/Sync.h"
#include "rfb/ClientConnection.h"
#include "rfb/ViewerOptions.h"
#include "viewer/Appearance.h"
#include "viewer/ViewerWindows.h"
#include "viewer/WindowLayout.h"

using platform::LParam;
using platform::LResult;
using platform::MessageId;
using platform::Rect;
using platform::Window;
using platform::WParam;

// Gathers the work area, framebuffer size, scale and decoration sizes. PlaceFrame turns them into
// image and frame sizes and a normal position, which are then applied before the children are laid
// out. With centre false the frame's current rectangle goes in; a frame that is not shown normally
// gives its normal-position rectangle instead.
void ViewerWindows::SizeWindow(bool centre) {
    const Window f = frame;
    if (f == platform::kNoWindow) {
        return;
    }
    viewer::FrameInput in;
    in.workArea = platform::GetWorkArea();
    TheViewerLog().Print(2, "Screen work area is %d x %d\n", in.workArea.Width(),
                         in.workArea.Height());
    in.fbW = session.FramebufferWidth();
    in.fbH = session.FramebufferHeight();
    in.scaling = options.scaling;
    in.scaleNum = options.scaleNum;
    in.scaleDen = options.scaleDen;
    // The scroll window's non-client parts without its border and bars (nothing), then
    // the frame's caption and borders.
    Rect decoration{0, 0, 0, 0};
    platform::AdjustWindowRect(
        decoration, viewer::kScrollStyle &
                        ~(platform::WS_BORDER | platform::WS_HSCROLL | platform::WS_VSCROLL));
    platform::AdjustWindowRect(decoration, viewer::kFrameStyle);
    in.decorationW = decoration.Width();
    in.decorationH = decoration.Height();
    in.centre = centre;

    platform::WindowPlacement placement;
    platform::GetWindowPlacement(f, placement);
    if (!centre) {
        if (placement.showCommand != platform::SW_SHOWNORMAL) {
            in.current = placement.normalPosition;
        } else {
            platform::GetWindowRect(f, in.current);
        }
    }
    const viewer::FramePlacement placed = viewer::PlaceFrame(in);
    {
        // The image size changes under the image lock; the frame size is set outside it.
        omni_mutex_lock lock(session.ImageLock());
        imageW = placed.imageW;
        imageH = placed.imageH;
    }
    frameW = placed.frameW;
    frameH = placed.frameH;
    placement.normalPosition = placed.normal;
    platform::SetWindowPlacement(f, placement);
    platform::SetForegroundWindow(f);
    LayoutWindows();
}

// The scroll position is written under the image lock, so code that converts image rectangles with
// the lock held sees scale and scroll position as one pair.
void ViewerWindows::StoreScroll(int x, int y) {
    omni_mutex_lock lock(session.ImageLock());
    scrollX = x;
    scrollY = y;
}

// Does nothing until all three windows exist, so a WM_SIZE that arrives before the drawing window
// has been created is ignored.
void ViewerWindows::LayoutWindows() {
    const Window f = frame;
    const Window drawing = drawingWindow;
    if (f == platform::kNoWindow || scrollWindow == platform::kNoWindow ||
        drawing == platform::kNoWindow) {
        return;
    }
    ApplyLayout(viewer::ComputeLayout(MeasureLayout(f)), drawing);
}

// Only reads state: client size, scroll-window border, bar sizes and whether the bars show now,
// plus image size, scroll position and the fit and minimised flags.
viewer::LayoutInput ViewerWindows::MeasureLayout(Window frameWindow) const {
    viewer::LayoutInput in;
    Rect client;
    platform::GetClientRect(frameWindow, client);
    in.clientW = client.Width();
    in.clientH = client.Height();
    Rect border{0, 0, 0, 0};
    platform::AdjustWindowRect(border, viewer::kScrollStyle);
    in.scrollBorderW = border.Width();
    in.scrollBorderH = border.Height();
    in.barW = platform::GetSystemMetrics(platform::SM_CXVSCROLL);
    in.barH = platform::GetSystemMetrics(platform::SM_CYHSCROLL);
    platform::WindowInfo scroll;
    // If the query fails, hBarShown and vBarShown keep LayoutInput's defaults.
    if (platform::GetWindowInfo(scrollWindow, scroll)) {
        in.hBarShown = scroll.horizontal.visible;
        in.vBarShown = scroll.vertical.visible;
    }
    in.fbW = session.FramebufferWidth();
    in.fbH = session.FramebufferHeight();
    in.imageW = imageW;
    in.imageH = imageH;
    in.scrollX = scrollX;
    in.scrollY = scrollY;
    in.fitToWindow = options.fitToWindow;
    in.minimised = platform::IsIconic(frameWindow);
    return in;
}

void ViewerWindows::ApplyLayout(const viewer::LayoutResult& layout, Window drawing) {
    const Rect& s = layout.scrollWindow;
    platform::MoveWindow(scrollWindow, s.left, s.top, s.Width(), s.Height());
    platform::ShowWindow(scrollWindow, platform::SW_SHOW);
    // In fit-to-window mode both bars are hidden. Otherwise each bar is set twice, first to
    // firstVBar and firstHBar and then to the final vBar and hBar, as ComputeLayout decided.
    if (layout.setBars && options.fitToWindow) {
        platform::ShowScrollBar(scrollWindow, platform::SB_BOTH, false);
    } else if (layout.setBars) {
        platform::ShowScrollBar(scrollWindow, platform::SB_VERT, layout.firstVBar);
        platform::ShowScrollBar(scrollWindow, platform::SB_HORZ, layout.firstHBar);
        platform::ShowScrollBar(scrollWindow, platform::SB_VERT, layout.vBar);
        platform::ShowScrollBar(scrollWindow, platform::SB_HORZ, layout.hBar);
    }
    // When ComputeLayout places no drawing window, only the scroll window moves; scale, view size
    // and scroll position stay as they were.
    if (!layout.placed) {
        return;
    }
    if (layout.newScale) {
        omni_mutex_lock lock(session.ImageLock());
        options.scaleNum = layout.scaleNum;
        options.scaleDen = layout.scaleDen;
        options.ValidateScale();
        imageW = layout.imageW;
        imageH = layout.imageH;
    }
    viewW = layout.viewW;
    viewH = layout.viewH;
    const Rect& d = layout.drawing;
    platform::MoveWindow(drawing, d.left, d.top, d.Width(), d.Height());
    platform::ShowWindow(drawing, platform::SW_SHOW);

    // The contents move by the old position minus the new one, before the new one is stored.
    // Example: scrollX going from 100 to 60 scrolls the contents 40 pixels right.
    platform::ScrollWindowEx(drawing, scrollX - layout.scrollX, scrollY - layout.scrollY);
    StoreScroll(layout.scrollX, layout.scrollY);
    // Fit-to-window has no bars to update, so the whole drawing window is invalidated; otherwise
    // the bars follow the new size and position.
    if (options.fitToWindow) {
        platform::InvalidateRect(drawing, nullptr, false);
    } else {
        UpdateScrollBars();
    }
    platform::UpdateWindow(drawing);
}

void ViewerWindows::UpdateScrollBars() {
    if (scrollWindow == platform::kNoWindow) {
        return;
    }
    // The bar's maximum is inclusive: with 0..imageW - 1 and a page of viewW the thumb
    // can go exactly as far as the view can scroll, and an image that fits exactly
    // leaves the bar disabled instead of offering one pixel of travel.
    platform::ScrollInfo info;
    info.mask = platform::SIF_RANGE | platform::SIF_PAGE | platform::SIF_POS |
                platform::SIF_DISABLENOSCROLL;
    info.min = 0;
    // Example: imageW 1000 and viewW 800 give a range of 0..999 with a page of 800, so the thumb
    // stops at 200, the same limit ScrollBy keeps. The max with 0 covers an image of width 0.
    info.max = std::max(imageW - 1, 0);
    info.page = static_cast<std::uint32_t>(std::max(viewW, 0));
    info.pos = scrollX;
    platform::SetScrollInfo(scrollWindow, platform::SB_HORZ, info, true);
    info.max = std::max(imageH - 1, 0);
    info.page = static_cast<std::uint32_t>(std::max(viewH, 0));
    info.pos = scrollY;
    platform::SetScrollInfo(scrollWindow, platform::SB_VERT, info, true);
}

bool ViewerWindows::ScrollBy(int dx, int dy) {
    // Each step is clamped so the position stays within 0..image - view. Example: scrollX 150,
    // imageW 1000 and viewW 800 turn a dx of 100 into 50. When the image is narrower than the view
    // at position 0, every step becomes 0.
    dx = std::max(-scrollX, std::min(dx, imageW - viewW - scrollX));
    dy = std::max(-scrollY, std::min(dy, imageH - viewH - scrollY));
    if (dx == 0 && dy == 0) {
        return false;
    }
    StoreScroll(scrollX + dx, scrollY + dy);
    const Window drawing = drawingWindow;
    // The contents move opposite to the view: moving the view right by dx moves the pixels left by
    // dx.
    platform::ScrollWindowEx(drawing, -dx, -dy);
    UpdateScrollBars();
    platform::UpdateWindow(drawing);
    return true;
}

LResult ViewerWindows::OnScrollMessage(Window window, MessageId message, WParam wParam,
                                       LParam lParam) {
    if (message != platform::WM_HSCROLL && message != platform::WM_VSCROLL) {
        return platform::DefWindowProc(window, message, wParam, lParam);
    }
    const bool horizontal = message == platform::WM_HSCROLL;
    const int view = horizontal ? viewW : viewH;
    const int position = horizontal ? scrollX : scrollY;
    int delta = 0;
    // Arrows move 2 pixels and page clicks a quarter of the view (200 for a view 800 pixels high).
    // Thumb messages carry an absolute position in the high word, which is turned into a step from
    // the current position.
    switch (platform::LoWord(wParam)) {
        case platform::SB_LINEUP:
            delta = -2;
            break;
        case platform::SB_LINEDOWN:
            delta = 2;
            break;
        case platform::SB_PAGEUP:
            delta = -view / 4;
            break;
        case platform::SB_PAGEDOWN:
            delta = view / 4;
            break;
        case platform::SB_THUMBPOSITION:
        case platform::SB_THUMBTRACK:
            delta = platform::HiWord(wParam) - position;
            break;
        default:
            break;
    }
    // In fit-to-window mode the message is taken without scrolling. Otherwise ScrollBy clamps the
    // step, so paging past the end stops at the end.
    if (!options.fitToWindow) {
        if (horizontal) {
            ScrollBy(delta, 0);
        } else {
            ScrollBy(0, delta);
        }
    }
    return 0;
}
